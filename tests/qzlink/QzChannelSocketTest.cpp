/*
 * Drives the socket client over real loopback connections. A test builds a scripted peer whose
 * function plays the remote side, connects a client to the port the peer reports, and then checks
 * return codes, byte counters, error texts and connection state. The recurring question is whether
 * a failure leaves the channel open or closes it: silence before a block or line leaves it usable,
 * while a stall or end inside one breaks it. Where the peer records what it received, the client
 * has to be closed and the peer joined before those bytes are compared.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/platform/QzTestSocket.h"
#include "QzTestPeer.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzChannelSocketClient.h"

namespace {

void Pause(int nMilliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(nMilliseconds));
}

// Fills n bytes from a fixed formula, so both ends can build the same data. The step 31 is odd, so
// the bytes repeat only after 256 positions and a lost or shifted piece shows up in a comparison.
// Index 0 gives 7, index 1 gives 38, and index 231 gives a zero byte.
std::string Payload(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 31 + 7);
    return s;
}

// Passes the length explicitly, because payloads can hold zero bytes that would end a plain C
// string early.
std::string BufferBytes(const CQzBuffer& buff)
{
    return std::string(buff.GetData(), static_cast<size_t>(buff.GetLength()));
}

// Socket client tests against a scripted peer on the loopback, with the bound inside blocks
// lowered so that stalls show quickly.
class QzChannelSocketTest : public ::testing::Test {
protected:
    // The bound is set outside the fixture object, so the value handed back here is kept and
    // restored in TearDown; otherwise the 300 would carry over into later tests.
    void SetUp() override { m_nSaved = QzSetInternalTimeout(300); }
    void TearDown() override { QzSetInternalTimeout(m_nSaved); }

    // Opens a direct client to the peer with the given time-out.
    void Connect(CQzChannelSocketClient& c, int nTimeout = 2000)
    {
        // A fatal assertion leaves just this helper. The calling test continues with the failure
        // recorded, so a failed Open can be followed by further failures there.
        ASSERT_EQ(c.Open(0, nTimeout), qzSuccess);
        ASSERT_TRUE(c.IsConnected());
    }

    int m_nSaved = 0;
};

// The local host name of this channel is a fixed one, so that "." stays on the loopback.
class CLocalhostClient : public CQzChannelSocketClient {
public:
    using CQzChannelSocketClient::CQzChannelSocketClient;
    CQzString GetLocalHostName() override { return CQzString("localhost"); }
    // Gives a test access to the inherited user type, so that it can make Open refuse the channel
    // before any connection matters.
    void SetUserType(int n) { m_nUserType = n; }
};

}  // namespace

TEST_F(QzChannelSocketTest, OpenConnectsAndDescribesTheChannel)
{
    QzTestPeer peer([](QzTestPeer& p, int) { p.WaitForRelease(); });
    CQzChannelSocketClient c("127.0.0.1", peer.PortText().c_str());
    EXPECT_TRUE(c.IsValid());
    Connect(c);
    EXPECT_FALSE(c.IsViaProxy());
    EXPECT_TRUE(c.IsStreaming());
    CQzString type;
    EXPECT_EQ(c.GetType(type), qzSuccess);
    EXPECT_STREQ(type, "Socket");
    EXPECT_EQ(c.GetLocalHostName(), CQzChannelSocket::GetHostName());
    EXPECT_FALSE(CQzChannelSocket::GetHostName().IsEmpty());
    EXPECT_EQ(c.SetMode(5), qzSuccess);
    EXPECT_EQ(c.Abort(), qzSuccess);
    EXPECT_EQ(c.Close(), qzSuccess);
    EXPECT_FALSE(c.IsConnected());
    // Closing a channel that is already closed counts as success, so callers need not track
    // whether they closed it before.
    EXPECT_EQ(c.Close(), qzSuccess);
    char buf[4];
    char* p = buf;
    // After Close both directions report a broken channel instead of waiting out the time-outs
    // passed in.
    EXPECT_EQ(c.ReadBlock(&p, 4, 10, 10), qzChannelBroken);
    EXPECT_EQ(c.WriteBlock(&p, 4, 10, 10), qzChannelBroken);
}

TEST_F(QzChannelSocketTest, DotHostBecomesTheLocalHostName)
{
    QzTestPeer peer([](QzTestPeer& p, int) { p.WaitForRelease(); });
    CLocalhostClient c(".", peer.PortText().c_str());
    Connect(c);
    // Open replaces the "." in the stored host, so GetHost returns the resolved name afterwards
    // and a second Open has to work from that state.
    EXPECT_STREQ(c.GetHost(), "localhost");
    c.Close();
    Connect(c);  // opened again on the same object
    EXPECT_STREQ(c.GetHost(), "localhost");
}

TEST_F(QzChannelSocketTest, OpenFailuresCloseTheSocket)
{
    std::string closed = std::to_string(QzClosedLoopbackPort());
    // Each row names the host, service and proxy settings and the accepted results. Rows with a
    // single valid outcome repeat the same code in both result fields. The proxy port without an
    // address is its own error, and in the last two rows the failure is charged to the proxy
    // although "broker" is the host.
    struct {
        const char* pszHost;
        std::string service;
        const char* pszProxyAddress;
        const char* pszProxyPort;
        long nExpected;
        long nAlternative;  // a refusal may come at once or from the wait
    } cases[] = {
        {"", closed, "", "", qzBrokerNeeded, qzBrokerNeeded},
        {"127.0.0.1", closed, "", "8080", qzProxyNeeded, qzProxyNeeded},
        {"no-such-host.invalid", closed, "", "", qzInvalidBroker, qzInvalidBroker},
        {"127.0.0.1", closed, "", "", qzInvalidBroker, qzBrokerNotResponding},
        {"broker", closed, "no-such-proxy.invalid", "", qzInvalidProxy, qzInvalidProxy},
        {"broker", "80", "127.0.0.1", closed.c_str(), qzInvalidProxy, qzProxyNotResponding},
    };
    for (const auto& t : cases) {
        CQzChannelSocketClient c(t.pszHost, t.service.c_str());
        c.SetProxyAddress(t.pszProxyAddress);
        c.SetProxyPort(t.pszProxyPort);
        long r = c.Open(0, 2000);
        EXPECT_TRUE(r == t.nExpected || r == t.nAlternative) << t.pszHost << " -> " << r;
        EXPECT_FALSE(c.IsConnected());
        char b = 0;
        char* p = &b;
        // With both time-outs at zero, a socket that was still open and silent would not give this
        // code, so qzChannelBroken shows that the failed Open cleaned up.
        EXPECT_EQ(c.ReadBlock(&p, 1, 0, 0), qzChannelBroken);  // no socket is left
    }
    CLocalhostClient server("127.0.0.1", closed.c_str());
    // With the user type set to 1, Open has to answer qzWrongUserType rather than one of the
    // connection errors that the closed port would cause.
    server.SetUserType(1);
    EXPECT_EQ(server.Open(0, 100), qzWrongUserType);
}

TEST_F(QzChannelSocketTest, ConnectThatIsNeverAnsweredTimesOut)
{
    // A listener that never accepts, with its queue filled: further handshakes go unanswered.
    int nPort = 0;
    int fd = QzBindLoopback(&nPort);
    // A backlog of 0 still lets some handshakes complete, and how many depends on the platform.
    // That is why the loop below tries up to 16 clients and stops at the first that fails.
    QzTestListen(fd, 0);
    std::string port = std::to_string(nPort);
    // The connected clients are kept alive so that their connections go on filling the queue while
    // the next one tries.
    std::vector<std::unique_ptr<CQzChannelSocketClient>> clients;
    long r = qzSuccess;
    for (int i = 0; i < 16 && r == qzSuccess; ++i) {
        clients.emplace_back(new CQzChannelSocketClient("127.0.0.1", port.c_str()));
        r = clients.back()->Open(0, 200);
    }
    // If all 16 attempts connected, r would still be qzSuccess and this check would fail. When the
    // loop stops early, the last client in the list is the one that failed.
    EXPECT_EQ(r, qzTimeout);
    EXPECT_FALSE(clients.back()->IsConnected());
    clients.clear();
    QzTestCloseSocket(fd);
}

TEST_F(QzChannelSocketTest, PutBuffWritesHeaderAndPayload)
{
    QzTestPeer peer([](QzTestPeer& p, int fd) { p.SetReceived(QzTestPeer::RecvAll(fd)); });
    CQzChannelSocketClient c("127.0.0.1", peer.PortText().c_str());
    Connect(c);
    std::string small = Payload(1), full = Payload(2048);
    // These cover the edges of the valid block length: 1 and 2048 are accepted, 2049 and the empty
    // buffer are refused.
    CQzBuffer a(small.data(), 1), b(full.data(), 2048), tooLong(nullptr, 2049), empty;
    EXPECT_EQ(c.PutBuff(a, 0), qzSuccess);
    EXPECT_EQ(c.PutBuff(b, 1), qzSuccess);
    EXPECT_EQ(c.PutBuff(tooLong, 1), qzBuffError);
    EXPECT_EQ(c.PutBuff(empty, 1), qzBuffError);
    // A refused block is a caller's error and leaves the connection open. Nothing of it reaches
    // the wire, as the byte count and the received bytes below confirm.
    EXPECT_TRUE(c.IsConnected());
    EXPECT_EQ(c.WriteLong(-2), qzSuccess);
    // A block costs a 5-byte header plus its payload and a long costs 4 bytes: 6 + 2053 + 4 =
    // 2063. The two refused blocks add nothing.
    EXPECT_EQ(c.GetBytesWritten(), 5 + 1 + 5 + 2048 + 4);
    // The peer collects until the connection ends, so Close has to come before Join.
    c.Close();
    ASSERT_TRUE(peer.Join());
    // The long travels with its low byte first, so -2 arrives as FE FF FF FF.
    EXPECT_EQ(peer.Received(), QzBlockHeader(1, 0) + small + QzBlockHeader(2048, 1) + full + "\xFE\xFF\xFF\xFF");
}

TEST_F(QzChannelSocketTest, GetBuffReassemblesABlockSentInPieces)
{
    std::string payload = Payload(2048);
    QzTestPeer peer([&](QzTestPeer&, int fd) {
        // The explicit length 4 keeps the zero bytes of the long; a plain literal would stop after
        // the first byte.
        std::string all = QzBlockHeader(2048, 1) + payload + QzBlockHeader(3, 2) + "abc" + std::string("\x05\x00\x00\x00", 4);
        // The 2065 bytes leave in pieces of 700, 700 and 665. The first block ends at byte 2053,
        // so the last piece carries its tail, the whole second block and the long. The pause of 20
        // ms stays well below the 300 ms bound inside blocks.
        for (size_t i = 0; i < all.size(); i += 700) {
            QzTestPeer::SendAll(fd, all.substr(i, 700));
            Pause(20);
        }
    });
    CQzChannelSocketClient c("127.0.0.1", peer.PortText().c_str());
    Connect(c);
    CQzBuffer buff;
    int bLast = -1;
    ASSERT_EQ(c.GetBuff(buff, &bLast), qzSuccess);
    EXPECT_EQ(BufferBytes(buff), payload);
    EXPECT_EQ(bLast, 1);
    ASSERT_EQ(c.GetBuff(buff, &bLast), qzSuccess);
    EXPECT_EQ(BufferBytes(buff), "abc");
    EXPECT_EQ(bLast, 0);  // a flag of 2 is not the last block
    long n = 0;
    EXPECT_EQ(c.ReadLong(&n), qzSuccess);
    EXPECT_EQ(n, 5);
    // Reading the inside of a block under its own bound must not change the time-out the caller
    // set.
    EXPECT_EQ(c.GetTimeout(), 2000);
    EXPECT_EQ(c.GetBytesRead(), 5 + 2048 + 5 + 3 + 4);
}

TEST_F(QzChannelSocketTest, InvalidBlockSizeBreaksTheChannel)
{
    // Lengths just outside 1 to 2048 on both sides, plus the smallest 32-bit value, which must be
    // printed with its sign intact.
    struct {
        int32_t nLength;
        const char* pszText;
    } cases[] = {{0, "CQzChannel::GetBuff/Invalid block size (0)"},
                 {-1, "CQzChannel::GetBuff/Invalid block size (-1)"},
                 {2049, "CQzChannel::GetBuff/Invalid block size (2049)"},
                 {INT32_MIN, "CQzChannel::GetBuff/Invalid block size (-2147483648)"}};
    for (const auto& t : cases) {
        QzTestPeer peer([&](QzTestPeer& p, int fd) {
            // The 64 extra bytes make sure that the size is what fails, not a lack of data to
            // read.
            QzTestPeer::SendAll(fd, QzBlockHeader(t.nLength, 0) + Payload(64));
            p.WaitForRelease();
        });
        CQzChannelSocketClient c("127.0.0.1", peer.PortText().c_str());
        Connect(c);
        CQzBuffer buff;
        EXPECT_EQ(c.GetBuff(buff, nullptr), qzChannelBroken);
        EXPECT_STREQ(c.GetText(), t.pszText);
        EXPECT_FALSE(c.IsConnected());
    }
}

TEST_F(QzChannelSocketTest, NegativeLongIsReportedWithItsValue)
{
    QzTestPeer peer([](QzTestPeer&, int fd) { QzTestPeer::SendAll(fd, "\xFF\xFF\xFF\xFF"); });
    CQzChannelSocketClient c("127.0.0.1", peer.PortText().c_str());
    Connect(c);
    long n = 0;
    EXPECT_EQ(c.ReadLong(&n), qzInvalidSize);
    // The value is stored even though the call fails, so a caller can tell which negative number
    // came in.
    EXPECT_EQ(n, -1);
}

TEST_F(QzChannelSocketTest, PeerClosingMidBlockBreaksTheChannel)
{
    // The header promises 100 bytes but 40 follow before the connection ends.
    QzTestPeer peer([](QzTestPeer&, int fd) { QzTestPeer::SendAll(fd, QzBlockHeader(100, 0) + Payload(40)); });
    CQzChannelSocketClient c("127.0.0.1", peer.PortText().c_str());
    Connect(c);
    CQzBuffer buff;
    EXPECT_EQ(c.GetBuff(buff, nullptr), qzPeerChannelBroken);
    EXPECT_STREQ(c.GetText(), "ReadBlock/Peer has closed his socket");
    EXPECT_FALSE(c.IsConnected());
    // The first call names the peer as the cause; later calls find the channel already closed and
    // return the general code.
    EXPECT_EQ(c.GetBuff(buff, nullptr), qzChannelBroken);
}

TEST_F(QzChannelSocketTest, WritingToAClosedPeerBreaksTheChannel)
{
    QzTestPeer peer([](QzTestPeer&, int) {});
    CQzChannelSocketClient c("127.0.0.1", peer.PortText().c_str());
    Connect(c);
    // Waits until the peer's function has finished, so that the writes below meet a peer that is
    // done.
    ASSERT_TRUE(peer.Join());
    CQzBuffer block(nullptr, 2048);
    long r = qzSuccess;
    // The first writes can succeed because the system buffers them before the peer's reaction
    // arrives. The loop therefore repeats, up to 200 blocks, until an error surfaces; which of the
    // two codes comes depends on how it surfaces.
    for (int i = 0; i < 200 && r == qzSuccess; ++i)
        r = c.PutBuff(block, 0);
    EXPECT_TRUE(r == qzChannelBroken || r == qzPeerChannelBroken) << r;
    EXPECT_EQ(std::string(c.GetText()).rfind("WriteBlock/", 0), 0u) << c.GetText();
    EXPECT_FALSE(c.IsConnected());
}

TEST_F(QzChannelSocketTest, SilenceBeforeABlockIsATimeoutAndTheChannelStaysUsable)
{
    QzTestPeer peer([](QzTestPeer& p, int fd) {
        // Holds the block back until the test has seen its time-out, which makes the order certain
        // without relying on sleeps.
        p.WaitForRelease();
        QzTestPeer::SendAll(fd, QzBlockHeader(2, 1) + "ok");
        p.WaitForRelease();
    });
    CQzChannelSocketClient c("127.0.0.1", peer.PortText().c_str());
    Connect(c, 100);
    CQzBuffer buff;
    // No byte of a block has arrived, so the stream still stands at a block boundary and a later
    // call can start afresh.
    EXPECT_EQ(c.GetBuff(buff, nullptr), qzTimeout);
    EXPECT_TRUE(c.IsConnected());
    EXPECT_EQ(c.GetTimeout(), 100);
    c.SetTimeout(3000);
    peer.Release();
    ASSERT_EQ(c.GetBuff(buff, nullptr), qzSuccess);
    EXPECT_EQ(BufferBytes(buff), "ok");
}

TEST_F(QzChannelSocketTest, StallInsideABlockBreaksTheChannel)
{
    struct {
        std::string sent;
    } cases[] = {{QzBlockHeader(100, 0) + Payload(30)},  // inside the payload
                 {QzBlockHeader(100, 0).substr(0, 3)}};   // inside the header
    for (const auto& t : cases) {
        QzTestPeer peer([&](QzTestPeer& p, int fd) {
            QzTestPeer::SendAll(fd, t.sent);
            p.WaitForRelease();
        });
        CQzChannelSocketClient c("127.0.0.1", peer.PortText().c_str());
        // The 5000 ms time-out is far above the 300 ms bound, so the qzInternalTimeout below shows
        // that the bound inside a block applies once some of it has arrived.
        Connect(c, 5000);
        CQzBuffer buff;
        EXPECT_EQ(c.GetBuff(buff, nullptr), qzInternalTimeout);
        EXPECT_FALSE(c.IsConnected());
    }
}

TEST_F(QzChannelSocketTest, ReplyLinesAreReadToTheirLineFeed)
{
    std::string longLine = std::string(510, 'x') + "\n";
    QzTestPeer peer([&](QzTestPeer& p, int fd) {
        // In order: two CRLF lines, a line ended by a bare line feed, an empty line, a line of 511
        // bytes with its line feed, and 512 bytes with no line feed at all.
        QzTestPeer::SendAll(fd, "250 OK\r\n250-more\r\n220\n\n" + longLine + std::string(512, 'y'));
        p.WaitForRelease();
    });
    CQzChannelSocketClient c("127.0.0.1", peer.PortText().c_str());
    Connect(c);
    struct {
        long nResult;
        long nCode;
        int nCount;
        std::string line;
    } cases[] = {
        {qzSuccess, 250, 8, "250 OK"},  {qzSuccess, 250, 10, "250-more"}, {qzSuccess, 220, 4, "220"},
        {qzNotEnoughToRead, 0, 1, ""}, {qzSuccess, 0, 511, std::string(510, 'x')},
        {qzSMTPError, 0, 512, ""},
    };
    char line[QZ_LINE_SIZE];
    for (const auto& t : cases) {
        // Starting from -1 makes a result that was never stored visible; the code and text are
        // compared just for successful rows.
        int nCount = -1;
        long nCode = -1;
        EXPECT_EQ(c.ReadLine(line, &nCount, &nCode, 2000), t.nResult);
        EXPECT_EQ(nCount, t.nCount);
        if (t.nResult == qzSuccess) {
            EXPECT_EQ(nCode, t.nCode);
            EXPECT_EQ(std::string(line), t.line);
        }
    }
    EXPECT_TRUE(c.IsConnected());
    EXPECT_EQ(c.GetBytesRead(), 8 + 10 + 4 + 1 + 511 + 512);
    int nCount = 0;
    long nCode = 0;
    // All sent bytes are used up, so this is silence before a line and the channel stays open.
    EXPECT_EQ(c.ReadLine(line, &nCount, &nCode, 50), qzTimeout);
    EXPECT_TRUE(c.IsConnected());
}

TEST_F(QzChannelSocketTest, ReplyLineCutShortBreaksTheChannel)
{
    QzTestPeer peer([](QzTestPeer& p, int fd) {
        QzTestPeer::SendAll(fd, "250 hal");
        p.WaitForRelease();
    });
    CQzChannelSocketClient c("127.0.0.1", peer.PortText().c_str());
    Connect(c);
    char line[QZ_LINE_SIZE];
    int nCount = 0;
    long nCode = 0;
    // Seven bytes arrive without a line feed. As with blocks, a stall after the first byte ends
    // the channel under the short bound, not after the 2000 ms given here.
    EXPECT_EQ(c.ReadLine(line, &nCount, &nCode, 2000), qzInternalTimeout);
    EXPECT_FALSE(c.IsConnected());
}

TEST_F(QzChannelSocketTest, WriteTextSendsEveryByte)
{
    QzTestPeer peer([](QzTestPeer& p, int fd) { p.SetReceived(QzTestPeer::RecvAll(fd)); });
    CQzChannelSocketClient c("127.0.0.1", peer.PortText().c_str());
    Connect(c);
    // The 100006 bytes go far beyond the size of one block and contain zero bytes and line feeds,
    // so the text must be sent by its length and in full.
    std::string text = "QUIT\r\n" + Payload(100000);
    EXPECT_EQ(c.WriteText(text.data(), static_cast<int>(text.size()), 2000), qzSuccess);
    EXPECT_EQ(c.GetBytesWritten(), static_cast<long>(text.size()));
    c.Close();
    ASSERT_TRUE(peer.Join());
    EXPECT_EQ(peer.Received(), text);
}

// Close lets the peer read everything sent before it, also while the peer is writing to a
// client that never reads: the connection ends in order instead of with a reset. A peer that
// never ends the connection holds Close up only for a short bound.
TEST_F(QzChannelSocketTest, CloseEndsTheConnectionInOrderWhileThePeerWrites)
{
    QzTestPeer peer([](QzTestPeer& p, int fd) { p.SetReceived(QzTestPeer::PushUntilTheEnd(fd)); });
    CQzChannelSocketClient c("127.0.0.1", peer.PortText().c_str());
    Connect(c);
    const std::string bytes = Payload(300);
    CQzBuffer block(bytes.data(), 300);
    ASSERT_EQ(c.PutBuff(block, 1), qzSuccess);
    // Waiting until data is readable makes sure that unread bytes are pending when Close runs, the
    // situation in which a plain close could reset the connection.
    ASSERT_EQ(c.SelectRead(5000), qzSuccess);  // the peer's bytes wait unread
    EXPECT_EQ(c.Close(), qzSuccess);
    EXPECT_FALSE(c.IsConnected());
    ASSERT_TRUE(peer.Join());
    EXPECT_EQ(peer.Received(), QzBlockHeader(300, 1) + bytes + "|end");

    QzTestPeer silent([](QzTestPeer& p, int) { p.WaitForRelease(); });
    CQzChannelSocketClient d("127.0.0.1", silent.PortText().c_str());
    Connect(d);
    EXPECT_EQ(d.Close(), qzSuccess);
    // The peer's function is still waiting for its release, so a zero wait finds it unfinished.
    EXPECT_FALSE(silent.Join(0));  // Close did not wait for the peer's end
}
