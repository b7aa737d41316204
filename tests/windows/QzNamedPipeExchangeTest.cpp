/*
 * Checks CQzChannelPipeClient over a real pipe: frames sent by one client must reach the other
 * through the relay with text, numbers and bulk bytes intact, and a silent or absent peer must
 * give the matching return code. The fixture connects both clients before its tests run. The last
 * test stands outside the fixture because it needs a pipe name with no relay behind it.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "common/platform/QzTestPipeRelay.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzReturnCode.h"
#include "qzkernel/QzString.h"
#include "qzlink/QzChannelPipeClient.h"

namespace {

// Two pipe clients on one real Windows named pipe, joined by the test's relay.
class QzNamedPipeExchange : public ::testing::Test {
protected:
    // The test's name is part of the pipe name, which keeps the fixture's tests apart. Members are
    // built in declaration order, so m_name must stay declared before the relay and clients that
    // use it.
    QzNamedPipeExchange()
        : m_name("qzkit-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                 "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name()),
          m_relay(m_name), m_first(".", m_name.c_str()), m_second(".", m_name.c_str())
    {
    }

    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so the tests can rely on both clients
        // being open.
        ASSERT_TRUE(m_relay.IsServing());
        ASSERT_EQ(m_first.Open(0, 5000), qzSuccess);
        ASSERT_EQ(m_second.Open(0, 5000), qzSuccess);
    }

    std::string m_name;
    QzTestPipeRelay m_relay;
    CQzChannelPipeClient m_first;
    CQzChannelPipeClient m_second;
};

TEST_F(QzNamedPipeExchange, FramesGoBothWays)
{
    CQzFrame order;
    order.SetString("customer", "Jos\xC3\xA9");
    order.SetLong("lines", 12L);
    ASSERT_EQ(m_first.SendFrame(order), qzSuccess);
    CQzFrame received;
    ASSERT_EQ(m_second.RecvFrame(received), qzSuccess);
    CQzString customer;
    long nLines = 0;
    EXPECT_EQ(received.GetString("customer", &customer), qzSuccess);
    EXPECT_STREQ(customer, "Jos\xC3\xA9");
    EXPECT_EQ(received.GetLong("lines", &nLines), qzSuccess);
    EXPECT_EQ(nLines, 12);

    CQzFrame receipt;
    receipt.SetDouble("total", 4.2);
    ASSERT_EQ(m_second.SendFrame(receipt), qzSuccess);
    CQzFrame back;
    ASSERT_EQ(m_first.RecvFrame(back), qzSuccess);
    double dTotal = 0;
    EXPECT_EQ(back.GetDouble("total", &dTotal), qzSuccess);
    // Exact comparison is intended: 4.2 has no exact binary form, so a value rounded on the way
    // would differ.
    EXPECT_EQ(dTotal, 4.2);
}

// Far more than the pipe buffers hold: the writer waits on full pipes while the reader takes.
TEST_F(QzNamedPipeExchange, ALargeFrameCrossesWhileTheOtherSideReads)
{
    std::string bytes(600 * 1024, '\0');
    // The i / 251 term breaks the 256-byte period of i * 7: byte 0 is 0 but byte 256 is 1, so
    // swapped blocks show up.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    CQzFrame big;
    big.SetBuff("data", CQzBuffer(bytes.data(), static_cast<long>(bytes.size())));
    long nSent = -1;
    std::thread sender([&] { nSent = m_first.SendFrame(big); });
    CQzFrame received;
    long nReceived = m_second.RecvFrame(received);
    // Join before any ASSERT: a fatal failure returns at once, and destroying a joinable thread
    // terminates the process. It also makes nSent readable here.
    sender.join();
    ASSERT_EQ(nSent, qzSuccess);
    ASSERT_EQ(nReceived, qzSuccess);
    CQzBuffer data;
    ASSERT_EQ(received.GetBuff("data", &data), qzSuccess);
    ASSERT_EQ(data.GetLength(), static_cast<long>(bytes.size()));
    EXPECT_EQ(std::string(static_cast<const char*>(data.GetData()), bytes.size()), bytes);
}

TEST_F(QzNamedPipeExchange, AReadWithNothingComingTimesOut)
{
    m_second.SetTimeout(200);
    CQzFrame nothing;
    EXPECT_EQ(m_second.RecvFrame(nothing), qzTimeout);
}

TEST(QzNamedPipeOpen, APipeNobodyServesIsNotResponding)
{
    CQzChannelPipeClient channel(".", "qzkit-test-nobody-serves-this");
    EXPECT_EQ(channel.Open(0, 200), qzBrokerNotResponding);
}

}  // namespace
