/*
 * Tests the transfer logic of CQzChannel without a network: a subclass stands in for the
 * transport, records the size and the two waits of each transfer and answers with scripted codes.
 * The fixture sets the process-wide internal bound to 777, so a wait of 777 in a record comes from
 * that bound and 1500 from the channel's own time-out. The tests read those records to check
 * chunking, time-outs and which failures drop the connection.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/QzTestUtil.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzChannel.h"

namespace {

// A channel whose transfers are recorded and answered from a script of codes: what the block
// protocol asks of its transport, call by call.
class CRecordingChannel : public CQzChannel {
public:
    struct Call {
        int nCount;
        int nFirst;
        int nNext;
    };

    // Starts out connected, as Open does nothing here. The chunk size of 4096 is what the expected
    // call counts rest on.
    CRecordingChannel() : CQzChannel(nullptr, "svc", 0, 0, FALSE, 4096) { m_bConnected = TRUE; }

    long Open(int, int) override { return qzSuccess; }
    long Close() override
    {
        ++m_nCloses;
        m_bConnected = FALSE;
        return qzSuccess;
    }
    long SetMode(int) override { return qzSuccess; }
    long ReadBlock(char** pp, int n, int nFirst, int nNext) override { return Move(pp, n, nFirst, nNext); }
    long WriteBlock(char** pp, int n, int nFirst, int nNext) override { return Move(pp, n, nFirst, nNext); }
    long GetType(CQzString& s) override
    {
        s = "Recording";
        return qzSuccess;
    }
    CQzString GetLocalHostName() override { return CQzString(); }
    CQzString GetLocalAddress() override { return CQzString(); }
    // Only counts and leaves m_bConnected as it is, so a channel found closed after an abort was
    // closed by a further step of the base class.
    long Abort() override
    {
        ++m_nAborts;
        return qzSuccess;
    }

    // Writes the field directly, since SetTimeout keeps the old value when given a negative one.
    void StoreTimeout(int n) { m_nTimeout = n; }

    // The code of each call in turn (success once the list is used up); nPartial bytes move
    // before a failing call returns.
    std::vector<long> m_codes;
    int m_nPartial = 0;
    std::vector<Call> m_calls;
    int m_nCloses = 0;
    int m_nAborts = 0;

private:
    // Serves reads and writes alike and touches no memory: it only advances the caller's pointer.
    // The distance moved is how the base class tells a time-out before the first byte from one
    // inside a transfer.
    long Move(char** pp, int n, int nFirst, int nNext)
    {
        m_calls.push_back({n, nFirst, nNext});
        // The call just recorded picks its own code, so clearing m_calls also starts the script
        // again.
        size_t i = m_calls.size() - 1;
        long r = i < m_codes.size() ? m_codes[i] : qzSuccess;
        *pp += r == qzSuccess ? n : m_nPartial;
        return r;
    }
};

// Runs with the internal bound lowered, so its value is told apart from the time-out.
class QzChannelTest : public ::testing::Test {
protected:
    // The setter returns the old bound, kept for TearDown; otherwise 777 would stay in force for
    // later tests of the process.
    void SetUp() override { m_nSaved = QzSetInternalTimeout(777); }
    void TearDown() override { QzSetInternalTimeout(m_nSaved); }
    int m_nSaved = 0;
};

}  // namespace

TEST_F(QzChannelTest, InternalTimeoutIsOneProcessWideSetting)
{
    EXPECT_EQ(QzGetInternalTimeout(), 777);
    // Zero selects the default bound and does not mean a wait of nothing.
    EXPECT_EQ(QzSetInternalTimeout(0), 777);
    EXPECT_EQ(QzGetInternalTimeout(), QZ_INTERNAL_TIMEOUT);
}

TEST_F(QzChannelTest, SettingsAndTheirChecks)
{
    CRecordingChannel c;
    EXPECT_STREQ(c.GetHost(), "");
    EXPECT_STREQ(c.GetService(), "svc");
    EXPECT_STREQ(c.GetProxyAddress(), "");
    c.SetProxyPort("8080");
    c.SetHost(nullptr);
    EXPECT_STREQ(c.GetHost(), "");
    EXPECT_STREQ(c.GetProxyPort(), "8080");
    EXPECT_EQ(c.SetTimeout(1500), 0);
    // A negative value is refused: the call returns the current 1500 and leaves it set.
    EXPECT_EQ(c.SetTimeout(-1), 1500);
    EXPECT_EQ(c.GetTimeout(), 1500);
    EXPECT_EQ(c.SetChunkSize(4095), qzInvalidSize);
    EXPECT_EQ(c.GetChunkSize(), 4096);
    EXPECT_EQ(c.SetChunkSize(8192), qzSuccess);
    EXPECT_EQ(c.GetChunkSize(), 8192);
    EXPECT_EQ(c.GetMaxBlockSize(), QZ_DEFAULT_MAX_BLOCK);
    EXPECT_TRUE(c.IsFramed());
    c.SetRaw(TRUE);
    EXPECT_FALSE(c.IsFramed());
    EXPECT_TRUE(c.IsStreaming());
}

TEST_F(QzChannelTest, CopyTakesSettingsButNotTheText)
{
    CRecordingChannel a;
    a.SetHost("h");
    a.SetProxyAddress("p");
    a.SetTimeout(42);
    a.SetMaxBlockSize(512);
    a.SetText("last error");
    CRecordingChannel b(a);
    EXPECT_STREQ(b.GetHost(), "h");
    EXPECT_STREQ(b.GetProxyAddress(), "p");
    EXPECT_EQ(b.GetTimeout(), 42);
    EXPECT_EQ(b.GetMaxBlockSize(), 512);
    EXPECT_STREQ(b.GetText(), "");
    // The copy has its own strings, so a later change to the source must not reach it.
    a.SetHost("changed");
    EXPECT_STREQ(b.GetHost(), "h");
    // A second name for a, which makes the next line a self-assignment. It must keep the host and
    // even the text, which copy construction drops.
    CQzChannel& self = a;
    a = static_cast<const CRecordingChannel&>(self);
    EXPECT_STREQ(a.GetHost(), "changed");
    EXPECT_STREQ(a.GetText(), "last error");
}

TEST_F(QzChannelTest, ReadsAndWritesGoInChunksUnderTwoTimeouts)
{
    CRecordingChannel c;
    c.SetTimeout(1500);
    CQzBuffer buff;
    // 10000 bytes make 4096, 4096 and 1808. Only the first call waits 1500 for its first byte;
    // once data has begun to flow, 777 applies.
    long n = 10000;
    ASSERT_EQ(c.ReadBuff(buff, &n), qzSuccess);
    EXPECT_EQ(buff.GetLength(), 10000);
    ASSERT_EQ(c.m_calls.size(), 3u);
    EXPECT_EQ(c.m_calls[0].nCount, 4096);
    EXPECT_EQ(c.m_calls[0].nFirst, 1500);
    EXPECT_EQ(c.m_calls[1].nCount, 4096);
    EXPECT_EQ(c.m_calls[1].nFirst, 777);
    EXPECT_EQ(c.m_calls[2].nCount, 1808);
    EXPECT_EQ(c.m_calls[2].nFirst, 777);
    for (const auto& call : c.m_calls)
        EXPECT_EQ(call.nNext, 777);
    EXPECT_EQ(c.GetBytesRead(), 10000);

    c.m_calls.clear();
    long nWritten = -1;
    ASSERT_EQ(c.WriteBuff(buff, &nWritten), qzSuccess);
    EXPECT_EQ(nWritten, 10000);
    EXPECT_EQ(c.m_calls.size(), 3u);
    EXPECT_EQ(c.GetBytesWritten(), 10000);

    c.m_calls.clear();
    // Zero is a valid length that empties the buffer without a transfer, while -1 is an error.
    n = 0;
    EXPECT_EQ(c.ReadBuff(buff, &n), qzSuccess);
    EXPECT_EQ(buff.GetLength(), 0);
    EXPECT_TRUE(c.m_calls.empty());
    n = -1;
    EXPECT_EQ(c.ReadBuff(buff, &n), qzInvalidSize);
}

TEST_F(QzChannelTest, NegativeTimeoutCountsAsZero)
{
    CRecordingChannel c;
    c.StoreTimeout(-5);  // the setter refuses it; Open stores what it is given
    CQzBuffer buff(nullptr, 3);
    ASSERT_EQ(c.WriteBuff(buff, nullptr), qzSuccess);
    EXPECT_EQ(c.m_calls[0].nFirst, 0);
    EXPECT_EQ(c.GetTimeout(), 0);
}

TEST_F(QzChannelTest, BufferInErrorIsNotWritten)
{
    CRecordingChannel c;
    CQzBuffer bad(nullptr, -1);
    // Preset to 7 so that the 0 below must come from the refused call.
    long nWritten = 7;
    EXPECT_EQ(c.WriteBuff(bad, &nWritten), qzBuffError);
    EXPECT_EQ(nWritten, 0);
    EXPECT_EQ(c.PutBuff(bad, 1), qzBuffError);
    EXPECT_TRUE(c.m_calls.empty());
    EXPECT_TRUE(c.IsConnected());
}

TEST_F(QzChannelTest, TimeoutBeforeATransferKeepsTheChannelAndOneInsideBreaksIt)
{
    struct {
        std::vector<long> codes;
        int nPartial;
        long nExpected;
        bool bOpen;
    } cases[] = {
        {{qzTimeout}, 0, qzTimeout, true},                     // nothing moved yet
        {{qzTimeout}, 2, qzInternalTimeout, false},            // stalled inside the first chunk
        {{qzSuccess, qzTimeout}, 0, qzInternalTimeout, false},  // stalled after a whole chunk
        {{qzChannelBroken}, 0, qzChannelBroken, true},          // the transport's own code, unchanged
    };
    for (const auto& t : cases) {
        CRecordingChannel c;
        c.m_codes = t.codes;
        c.m_nPartial = t.nPartial;
        CQzBuffer buff;
        // 5000 bytes take calls of 4096 and 904, so the third case times out in the second call
        // with 4096 bytes already read.
        long n = 5000;
        EXPECT_EQ(c.ReadBuff(buff, &n), t.nExpected);
        EXPECT_EQ(c.IsConnected() != 0, t.bOpen);
        EXPECT_EQ(c.m_nAborts, t.bOpen ? 0 : 1);
    }
}

TEST_F(QzChannelTest, ServerSideOperationAndBaseAbortAreRefused)
{
    struct CBaseAbort : CRecordingChannel {
        long Abort() override { return CQzChannel::Abort(); }
    } c;
    QzDebugLines lines;
    // Preset to a real channel, so the null below shows that Accept clears it on failure.
    CQzChannel* pAccepted = &c;
    EXPECT_EQ(c.Accept(&pAccepted), qzGenericError);
    EXPECT_EQ(pAccepted, nullptr);
    EXPECT_EQ(c.Abort(), qzGenericError);
#ifndef NDEBUG
    EXPECT_EQ(lines.Lines().size(), 2u);
#endif
}

TEST_F(QzChannelTest, WriteLongRefusesValuesBeyond32Bits)
{
    QZ_SKIP_UNLESS_LONG_HOLDS_64_BITS();
    CRecordingChannel c;
    // 0x80000000 is 2147483648, one above the largest signed 32-bit value.
    EXPECT_EQ(c.WriteLong(QzTestLong(0x80000000)), qzInvalidParameter);
    EXPECT_TRUE(c.m_calls.empty());
    EXPECT_EQ(c.WriteLong(-1), qzSuccess);
    EXPECT_EQ(c.m_calls.size(), 1u);
}

TEST_F(QzChannelTest, BlockSentUnderTheTimeoutUntilItsFirstByteAndUnderTheBoundAfter)
{
    struct {
        int nPartial;
        long nExpected;
        bool bOpen;
        // The channel's time-out after the call: the lowered bound stays in place once the block
        // has broken off.
        long nTimeoutAfter;
    } cases[] = {
        {0, qzTimeout, true, 1500},           // nothing of the block left: the channel stays
        {3, qzInternalTimeout, false, 777},   // stalled inside the header
        {60, qzInternalTimeout, false, 777},  // stalled inside the payload
    };
    for (const auto& t : cases) {
        CRecordingChannel c;
        c.SetTimeout(1500);
        c.m_codes = {qzTimeout};
        c.m_nPartial = t.nPartial;
        CQzBuffer payload(nullptr, 100);
        EXPECT_EQ(c.PutBuff(payload, 1), t.nExpected);
        EXPECT_EQ(c.IsConnected() != 0, t.bOpen);
        EXPECT_EQ(c.GetTimeout(), t.nTimeoutAfter);
        ASSERT_FALSE(c.m_calls.empty());
        EXPECT_EQ(c.m_calls[0].nFirst, 1500);
        EXPECT_EQ(c.m_calls[0].nNext, 777);
    }
}
