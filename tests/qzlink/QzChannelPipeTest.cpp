/*
 * Runs the client end of the pipe channel against small scripted peers and checks names, return
 * codes, block framing, copying and closing. A peer listens at an entry of a fresh folder, and the
 * fixture points QZ_PIPE_DIR at that folder, so a client opened for host "." and the entry's name
 * reaches it. In the exchange tests the peer is started before the client opens, and what the peer
 * recorded is compared byte for byte with what the client should have sent.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "common/platform/QzTestPlatform.h"
#include "common/platform/QzTestSocket.h"
#include "QzTestPeer.h"
#include "common/QzTestUtil.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzChannelPipeClient.h"

namespace {

// Copies by length and not up to a terminator, so zero bytes inside a block take part in the
// comparison.
std::string BufferBytes(const CQzBuffer& buff)
{
    return std::string(buff.GetData(), static_cast<size_t>(buff.GetLength()));
}

// The pipe channel itself, for what does not depend on the client's Open.
class CPlainPipe : public CQzChannelPipe {
public:
    using CQzChannelPipe::CQzChannelPipe;
    long Open(int, int) override { return qzNotSupported; }
};

// Pipe tests with the pipe folder in a fresh directory and the bound inside blocks lowered.
class QzChannelPipeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QzTestSetEnv("QZ_PIPE_DIR", m_dir.Path().c_str());
        // The call hands back the former bound. TearDown puts it back, because the setting
        // outlives the test.
        m_nSaved = QzSetInternalTimeout(300);
    }
    void TearDown() override
    {
        QzSetInternalTimeout(m_nSaved);
        QzTestUnsetEnv("QZ_PIPE_DIR");
    }

    QzTempDir m_dir;
    int m_nSaved = 0;
};

}  // namespace

TEST_F(QzChannelPipeTest, PipeNameIsComposedFromHostAndService)
{
    CQzChannelPipeClient a("H", "");
    // An empty service is replaced by the default broker name, and GetService reports the
    // replacement too.
    EXPECT_STREQ(a.GetPipeName(), "\\\\H\\pipe\\Default^Broker^QZ");
    EXPECT_STREQ(a.GetService(), "Default^Broker^QZ");
    CQzChannelPipeClient b(".", "Mine");
    EXPECT_STREQ(b.GetPipeName(), "\\\\.\\pipe\\Mine");
    CQzChannelPipeClient c("", "Mine");
    // Without a host no name is composed, and Open passes on the code of ComposePipeName.
    EXPECT_STREQ(c.GetPipeName(), "");
    EXPECT_EQ(c.ComposePipeName(), qzInvalidBroker);
    EXPECT_EQ(c.Open(0, 1000), qzInvalidBroker);
    EXPECT_FALSE(c.IsConnected());
    CPlainPipe server("far-away", "S", 1, 4096);
    // The plain pipe drops the host it was given and keeps ".".
    EXPECT_STREQ(server.GetHost(), ".");
    EXPECT_STREQ(server.GetPipeName(), "\\\\.\\pipe\\S");
    CQzString type;
    EXPECT_EQ(server.GetType(type), qzSuccess);
    EXPECT_STREQ(type, "Pipe");
    EXPECT_TRUE(server.GetLocalHostName().IsEmpty());
    EXPECT_TRUE(server.GetLocalAddress().IsEmpty());
}

TEST_F(QzChannelPipeTest, OpenFailuresAreMappedToCodes)
{
    QzWriteFileBytes(m_dir.File("file"), "x");
    // A well-formed name without a pipe behind it gives qzBrokerNotResponding. Another machine,
    // ".." and "a/b" give qzInvalidBroker, and an ordinary file in the pipe's place gives
    // qzChannelBadState.
    struct {
        const char* pszHost;
        const char* pszService;
        long nExpected;
    } cases[] = {
        {".", "", qzBrokerNotResponding},      // the default broker pipe does not exist
        {".", "absent", qzBrokerNotResponding},
        {"other-machine", "absent", qzInvalidBroker},
        {".", "..", qzInvalidBroker},
        {".", "a/b", qzInvalidBroker},
        {".", "file", qzChannelBadState},
    };
    for (const auto& t : cases) {
        CQzChannelPipeClient c(t.pszHost, t.pszService);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.Open(0, 60000), t.nExpected) << t.pszHost << " " << t.pszService;
        // Opening never waits for a broker, whatever the time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_FALSE(c.IsConnected());
    }
}

TEST_F(QzChannelPipeTest, BusyPipeIsReportedAtOnce)
{
    // A socket nobody accepts on, whose queue the clients fill.
    int fd = QzTestListenUnix(m_dir.File("busy"));
    if (fd < 0)
        GTEST_SKIP() << "a pipe is a Unix-domain socket only on POSIX; a busy Windows pipe waits for an instance";
    ASSERT_TRUE(QzTestListen(fd, 0));
    // The clients stay in the vector because a destroyed one would give up its connection, and the
    // queue might not fill.
    std::vector<std::unique_ptr<CQzChannelPipeClient>> clients;
    long r = qzSuccess;
    // How many connections fit with a backlog of 0 is up to the system, so the loop runs to the
    // first refusal, with 64 as its bound.
    for (int i = 0; i < 64 && r == qzSuccess; ++i) {
        clients.emplace_back(new CQzChannelPipeClient(".", "busy"));
        r = clients.back()->Open(0, 1000);
    }
    EXPECT_EQ(r, qzChannelBusy);
    clients.clear();
    QzTestCloseSocket(fd);
}

TEST_F(QzChannelPipeTest, BlocksTravelBothWays)
{
    QzTestPeer broker(m_dir.File("Default^Broker^QZ"), [](QzTestPeer& p, int fd) {
        // A block starts with a header of 5 bytes, here followed by the 4 of "ping".
        std::string request = QzTestPeer::RecvExactly(fd, 5 + 4);
        p.SetReceived(request);
        std::string answer = QzBlockHeader(6, 1) + "answer";
        // The 5 header bytes and the 6 of "answer" make 11 sends, so even the header arrives
        // split.
        for (char c : answer) {  // in pieces, to be put together again
            QzTestPeer::SendAll(fd, std::string(1, c));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Keeps the connection up while the client checks its state and modes.
        p.WaitForRelease();
    });
    CQzChannelPipeClient c(".", "");
    ASSERT_EQ(c.Open(0, 3000), qzSuccess);
    EXPECT_TRUE(c.IsConnected());
    EXPECT_EQ(c.GetTimeout(), 3000);
    CQzBuffer request("ping", 4);
    ASSERT_EQ(c.PutBuff(request, 1), qzSuccess);
    CQzBuffer buff;
    int bLast = 0;
    ASSERT_EQ(c.GetBuff(buff, &bLast), qzSuccess);
    EXPECT_EQ(BufferBytes(buff), "answer");
    EXPECT_EQ(bLast, 1);
    // The peer recorded the request before it sent its answer, so it is there once GetBuff has
    // returned.
    EXPECT_EQ(broker.Received(), QzBlockHeader(4, 1) + "ping");
    EXPECT_EQ(c.SetMode(QZ_PIPE_READMODE_BYTE), TRUE);
    // Byte mode is accepted and message mode refused; after Close byte mode is refused as well.
    EXPECT_EQ(c.SetMode(QZ_PIPE_READMODE_MESSAGE), FALSE);
    EXPECT_EQ(c.Close(), qzSuccess);
    EXPECT_FALSE(c.IsConnected());
    EXPECT_EQ(c.SetMode(QZ_PIPE_READMODE_BYTE), FALSE);
}

TEST_F(QzChannelPipeTest, SilenceIsATimeoutAndAStallOrACloseBreaksThePipe)
{
    // Silence before a block uses up the time-out given to Open and leaves the pipe open. A block
    // that announces 50 bytes and stops after 4 ends the pipe, with a code that tells a stall from
    // a close. An announced length of 9999 breaks the pipe although the peer stays connected.
    struct {
        std::string sent;
        bool bCloseAfter;
        long nExpected;
        bool bOpen;
    } cases[] = {
        {"", false, qzTimeout, true},
        {QzBlockHeader(50, 0) + "part", false, qzInternalTimeout, false},
        {QzBlockHeader(50, 0) + "part", true, qzChannelBroken, false},
        {QzBlockHeader(9999, 0), false, qzChannelBroken, false},
    };
    for (const auto& t : cases) {
        QzTestPeer broker(m_dir.File("B"), [&](QzTestPeer& p, int fd) {
            QzTestPeer::SendAll(fd, t.sent);
            // Without this wait the end of the script would close the connection, and the client
            // would see a close instead of silence.
            if (!t.bCloseAfter)
                p.WaitForRelease();
        });
        CQzChannelPipeClient c(".", "B");
        ASSERT_EQ(c.Open(0, 100), qzSuccess);
        CQzBuffer buff;
        EXPECT_EQ(c.GetBuff(buff, nullptr), t.nExpected);
        EXPECT_EQ(c.IsConnected() != 0, t.bOpen);
    }
}

TEST_F(QzChannelPipeTest, CopyUsesTheSamePipeAndEachClosesItsOwn)
{
    QzTestPeer broker(m_dir.File("B"), [](QzTestPeer& p, int fd) {
        // Two longs of 4 bytes, one from the source and one from the copy.
        p.SetReceived(QzTestPeer::RecvExactly(fd, 8));
        p.WaitForRelease();
    });
    auto pSource = std::make_unique<CQzChannelPipeClient>(".", "B");
    ASSERT_EQ(pSource->Open(0, 1000), qzSuccess);
    pSource->SetText("kept in the source");
    CQzChannelPipeClient copy(*pSource);
    EXPECT_TRUE(copy.IsConnected());
    EXPECT_STREQ(copy.GetPipeName(), "\\\\.\\pipe\\B");
    // The connection and the name are copied, the text is not.
    EXPECT_STREQ(copy.GetText(), "");
    EXPECT_EQ(pSource->WriteLong(1), qzSuccess);
    pSource.reset();  // closes its own descriptor only
    EXPECT_EQ(copy.WriteLong(2), qzSuccess);
    EXPECT_EQ(copy.Close(), qzSuccess);
    broker.Release();
    ASSERT_TRUE(broker.Join());
    // The longs travel with their low byte first. The length is spelled out because the literal
    // contains zeros.
    EXPECT_EQ(broker.Received(), std::string("\x01\0\0\0\x02\0\0\0", 8));
}

TEST_F(QzChannelPipeTest, DetachedPipeIsNoLongerUsed)
{
    QzTestPeer broker(m_dir.File("B"), [](QzTestPeer& p, int) { p.WaitForRelease(); });
    CQzChannelPipeClient c(".", "B");
    ASSERT_EQ(c.Open(0, 1000), qzSuccess);
    c.DetachHandle();
    char b = 0;
    char* p = &b;
    // After DetachHandle a read reports a broken pipe, while Close still succeeds.
    EXPECT_EQ(c.ReadBlock(&p, 1, 10, 10), qzChannelBroken);
    EXPECT_EQ(c.Close(), qzSuccess);
    EXPECT_FALSE(c.IsConnected());
}

// Close lets the other end read everything written before it, also while that end is writing
// to a client that never reads: the connection ends in order instead of with a reset.
TEST_F(QzChannelPipeTest, CloseEndsThePipeInOrderWhileTheOtherEndWrites)
{
    QzTestPeer broker(m_dir.File("B"), [](QzTestPeer& p, int fd) { p.SetReceived(QzTestPeer::PushUntilTheEnd(fd)); });
    CQzChannelPipeClient c(".", "B");
    ASSERT_EQ(c.Open(0, 1000), qzSuccess);
    EXPECT_EQ(c.WriteLong(7), qzSuccess);
    char b = 0;
    char* p = &b;
    // This byte proves that the peer has started writing before the client closes.
    ASSERT_EQ(c.ReadBlock(&p, 1, 5000, 5000), qzSuccess);  // more of the other end's bytes wait unread
    EXPECT_EQ(c.Close(), qzSuccess);
    ASSERT_TRUE(broker.Join());
    EXPECT_EQ(broker.Received(), std::string("\x07\0\0\0|end", 8));
}
