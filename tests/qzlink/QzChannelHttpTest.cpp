/*
 * Runs the client's HTTP transport against a scripted peer on the local machine, once as the
 * broker itself and once as a proxy. An exchange goes Open, InitSend, PutBuff, InitRecv, GetBuff:
 * direct traffic travels in pieces of 512 bytes, while a proxy gets each frame whole and announces
 * the length of its answer. The scripts record what they received, and a test reads that only
 * after Join.
 */
#include <gtest/gtest.h>

#include "QzChannelTestUtil.h"
#include "QzTestPeer.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzChannelSocketClient.h"

namespace {

const char kDirectHead[] =
    "POST /E_P_0_0_qz_client_kit.html HTTP/1.0\r\nPragma: no-cache\r\nConnection: Keep-Alive\r\n"
    "Content-Length: 100\r\n\r\n";

// Byte i is i * 13 + nSeed, cut to 8 bits: seed 5 starts 5, 18, 31. Since 13 is odd, 256 bytes run
// through all values, zero included, so code that treats the data as text would show up.
std::string Payload(size_t n, int nSeed = 0)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 13 + static_cast<size_t>(nSeed));
    return s;
}

std::string BufferBytes(const CQzBuffer& buff)
{
    return std::string(buff.GetData(), static_cast<size_t>(buff.GetLength()));
}

// Sends bytes as the block writer hands them over: pieces of at most 512 bytes.
long SendPieces(CQzChannelSocketClient& c, const std::string& bytes)
{
    // Stops at the first failure and returns it. With 700 bytes, the piece at 0 has 512 bytes and
    // the last flag 0; the piece at 512 has 188 bytes and the flag 1.
    long r = c.InitSend();
    for (size_t i = 0; r == qzSuccess && i < bytes.size(); i += 512) {
        std::string piece = bytes.substr(i, 512);
        CQzBuffer buff(piece.data(), static_cast<long>(piece.size()));
        r = c.PutBuff(buff, i + 512 >= bytes.size());
    }
    return r;
}

// Runs with the bound inside exchanges lowered so that a broken peer shows quickly.
class QzChannelHttpTest : public ::testing::Test {
protected:
    // The call hands back the former bound, which TearDown restores so that other tests are not
    // affected.
    void SetUp() override { m_nSaved = QzSetInternalTimeout(2000); }
    void TearDown() override { QzSetInternalTimeout(m_nSaved); }
    int m_nSaved = 0;
};

}  // namespace

TEST_F(QzChannelHttpTest, DirectExchangeTravelsIn512BytePieces)
{
    std::string frame = Payload(700), answer = Payload(512, 5);
    QzTestPeer peer([&](QzTestPeer& p, int fd) {
        std::string head = QzTestPeer::RecvUntil(fd, "\r\n\r\n");
        // The 700 bytes arrive as two full pieces, hence 1024. Reading them all before answering
        // keeps the exchange in step.
        p.SetReceived(head + QzTestPeer::RecvExactly(fd, 1024));
        QzTestPeer::SendAll(fd, "HTTP/1.0 200 OK\r\nServer: broker\r\n\r\n" + answer);
        p.WaitForRelease();
    });
    CQzChannelSocketClient c("127.0.0.1", peer.PortText().c_str());
    QzSetUpHttpClient(c);
    ASSERT_EQ(c.Open(0, 2000), qzSuccess);
    EXPECT_TRUE(c.IsStreaming());
    ASSERT_EQ(SendPieces(c, frame), qzSuccess);
    ASSERT_EQ(c.InitRecv(), qzSuccess);
    CQzBuffer buff;
    int bLast = -1;
    ASSERT_EQ(c.GetBuff(buff, &bLast), qzSuccess);
    EXPECT_EQ(BufferBytes(buff), answer);
    // A full piece from a direct exchange does not mark the end of the frame.
    EXPECT_EQ(bLast, 0);
    // The script waits for this, so Join has to come after it.
    peer.Release();
    ASSERT_TRUE(peer.Join());
    std::string wire = peer.Received();
    // sizeof counts the literal's terminating zero, which is not sent. The 324 bytes of padding
    // are counted here, but their content is not checked.
    ASSERT_EQ(wire.size(), sizeof(kDirectHead) - 1 + 1024);
    EXPECT_EQ(wire.substr(0, sizeof(kDirectHead) - 1), kDirectHead);
    EXPECT_EQ(wire.substr(sizeof(kDirectHead) - 1, 700), frame);
}

TEST_F(QzChannelHttpTest, ThroughAProxyFramesTravelWholeWithTheirLength)
{
    std::string frame = Payload(700), answer = Payload(300, 9), second = Payload(20, 1);
    QzTestPeer proxy([&](QzTestPeer& p, int fd) {
        std::string wire;
        // Both rounds use one connection, so the second shows that the client read exactly the
        // announced length of the first answer and left nothing over.
        for (const std::string* body : {&answer, &second}) {
            std::string head;
            std::string request = QzTestPeer::RecvHttpBody(fd, &head);
            wire += head + request;
            QzTestPeer::SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body->size()) +
                                        "\r\nConnection: Keep-Alive\r\n\r\n" + *body);
        }
        p.SetReceived(wire);
    });
    // The broker's name appears only in the request line; the connection itself goes to the proxy
    // on 127.0.0.1.
    CQzChannelSocketClient c("broker.example", "8080");
    QzSetUpHttpClient(c, "127.0.0.1", proxy.PortText().c_str());
    c.SetMaxBlockSize(4096);  // the whole envelope is one block through a proxy
    ASSERT_EQ(c.Open(0, 2000), qzSuccess);
    EXPECT_TRUE(c.IsViaProxy());
    EXPECT_FALSE(c.IsStreaming());
    CQzBuffer buff;
    for (const std::string* expected : {&answer, &second}) {
        CQzBuffer out(frame.data(), static_cast<long>(frame.size()));
        ASSERT_EQ(c.InitSend(), qzSuccess);
        ASSERT_EQ(c.PutBuff(out, 1), qzSuccess);
        ASSERT_EQ(c.InitRecv(), qzSuccess);
        ASSERT_EQ(c.GetBuff(buff, nullptr), qzSuccess);
        EXPECT_EQ(BufferBytes(buff), *expected);
    }
    ASSERT_TRUE(proxy.Join());
    std::string head =
        "POST http://broker.example:8080/E_P_0_0_qz_client_kit_via_proxy.html HTTP/1.0\r\n"
        "Pragma: no-cache\r\nConnection: Keep-Alive\r\nContent-Length: 700\r\n\r\n";
    EXPECT_EQ(proxy.Received(), head + frame + head + frame);
}

TEST_F(QzChannelHttpTest, ProxyWithoutPortIsReachedOnTheBrokerPort)
{
    QzTestPeer proxy([](QzTestPeer& p, int fd) { p.SetReceived(QzTestPeer::RecvUntil(fd, "\r\n")); });
    // The peer's port is given as the broker port and the proxy port stays empty, so reaching the
    // peer at all proves the fallback.
    CQzChannelSocketClient c("broker.example", proxy.PortText().c_str());
    QzSetUpHttpClient(c, "127.0.0.1", "");
    ASSERT_EQ(c.Open(0, 2000), qzSuccess);
    ASSERT_EQ(c.InitSend(), qzSuccess);
    ASSERT_TRUE(proxy.Join());
    EXPECT_EQ(proxy.Received(), "POST http://broker.example:" + proxy.PortText() +
                                    "/E_P_0_0_qz_client_kit_via_proxy.html HTTP/1.0\r\n");
}

TEST_F(QzChannelHttpTest, ResponseOtherThan200BreaksTheChannel)
{
    // The status must be exactly "200", so "2000" fails as well. The error text carries the reason
    // and not the code, and ends at the equals sign when the status line has no reason.
    struct {
        std::string head;
        std::string text;
    } cases[] = {
        {"HTTP/1.0 404 Not Found\r\n\r\n", "Error during HTTPInitRecv: HTTP error string=Not Found"},
        {"garbage\r\n\r\n", "Error during HTTPInitRecv: HTTP error string="},
        {"HTTP/1.0 2000 OK\r\n\r\n", "Error during HTTPInitRecv: HTTP error string=OK"},
    };
    for (const auto& t : cases) {
        QzTestPeer peer([&](QzTestPeer& p, int fd) {
            QzTestPeer::SendAll(fd, t.head);
            p.WaitForRelease();
        });
        CQzChannelSocketClient c("127.0.0.1", peer.PortText().c_str());
        QzSetUpHttpClient(c);
        ASSERT_EQ(c.Open(0, 2000), qzSuccess);
        EXPECT_EQ(c.InitRecv(), qzHTTPError);
        EXPECT_STREQ(c.GetText(), t.text.c_str());
        EXPECT_FALSE(c.IsConnected());
    }
}

TEST_F(QzChannelHttpTest, ProxyResponseNeedsASoundLength)
{
    // The lengths are missing, negative, not a number, or too large for 32 bits. 4294967296 is 2
    // to the power of 32, which would turn into a plausible 0 if it were cut to 32 bits.
    const char* lengths[] = {nullptr, "-5", "abc", "99999999999", "4294967296"};
    for (const char* pszLength : lengths) {
        std::string head = "HTTP/1.0 200 OK\r\n";
        if (pszLength)
            head += std::string("Content-Length: ") + pszLength + "\r\n";
        QzTestPeer proxy([&](QzTestPeer& p, int fd) {
            QzTestPeer::SendAll(fd, head + "\r\nbody");
            p.WaitForRelease();
        });
        CQzChannelSocketClient c("broker.example", "80");
        QzSetUpHttpClient(c, "127.0.0.1", proxy.PortText().c_str());
        ASSERT_EQ(c.Open(0, 2000), qzSuccess);
        EXPECT_EQ(c.InitRecv(), qzHTTPError) << (pszLength ? pszLength : "none");
        // A bad length is reported but leaves the channel connected, unlike a status other than
        // 200.
        EXPECT_TRUE(c.IsConnected());
        CQzBuffer buff;
        EXPECT_EQ(c.GetBuff(buff, nullptr), qzSuccess);  // the announced length stays 0
        EXPECT_EQ(buff.GetLength(), 0);
    }
}

TEST_F(QzChannelHttpTest, ProxyLengthIsFoundByItsLineWhateverItsCase)
{
    // Header names are case-insensitive, and a name inside another line's value is no header.
    QzTestPeer proxy([&](QzTestPeer& p, int fd) {
        // A plain search for the name would find 999 inside X-Note. The real header is in lower
        // case with two spaces before its value, and gives the 4 bytes of "body".
        QzTestPeer::SendAll(fd, "HTTP/1.0 200 OK\r\nX-Note: Content-Length: 999\r\ncontent-length:  4\r\n\r\nbody");
        p.WaitForRelease();
    });
    CQzChannelSocketClient c("broker.example", "80");
    QzSetUpHttpClient(c, "127.0.0.1", proxy.PortText().c_str());
    ASSERT_EQ(c.Open(0, 2000), qzSuccess);
    ASSERT_EQ(c.InitRecv(), qzSuccess);
    CQzBuffer buff;
    ASSERT_EQ(c.GetBuff(buff, nullptr), qzSuccess);
    EXPECT_EQ(std::string(buff.GetData(), static_cast<size_t>(buff.GetLength())), "body");
}

TEST_F(QzChannelHttpTest, RequestHeadThatCannotBeSentSafelyIsRefusedWhole)
{
    // Two reasons to refuse: the head is too long, or a part would change its structure. A line
    // break in the peer name would start another header line, and a space in the endpoint name
    // would split the request line.
    struct {
        std::string endpoint;
        std::string peerName;
        bool bProxy;
    } cases[] = {
        {std::string(9000, 'e'), "P", false},
        {std::string(8150, 'e'), "P", false},  // fits the path but not the whole head
        {std::string(8150, 'e'), "P", true},
        {"E", "P\r\nX-Injected: 1", false},
        {"E P", "P", true},
    };
    for (const auto& t : cases) {
        QzTestPeer peer([](QzTestPeer& p, int fd) { p.SetReceived(QzTestPeer::RecvAll(fd)); });
        CQzChannelSocketClient c(t.bProxy ? "broker.example" : "127.0.0.1", peer.PortText().c_str());
        QzSetUpHttpClient(c, t.bProxy ? "127.0.0.1" : "", "");
        c.SetUrlParts(t.endpoint.c_str(), t.peerName.c_str(), "0");
        ASSERT_EQ(c.Open(0, 2000), qzSuccess);
        EXPECT_EQ(c.InitSend(), qzHTTPError);
        // The refusal comes before the first byte, so the peer sees an empty stream and never half
        // a head.
        EXPECT_EQ(c.GetBytesWritten(), 0);
        // The script reads until the connection ends, so closing must come before Join.
        c.Close();
        ASSERT_TRUE(peer.Join());
        EXPECT_EQ(peer.Received(), "");
    }
}

TEST_F(QzChannelHttpTest, DirectPieceLongerThanOneBlockIsRefused)
{
    QzTestPeer peer([](QzTestPeer& p, int) { p.WaitForRelease(); });
    CQzChannelSocketClient c("127.0.0.1", peer.PortText().c_str());
    QzSetUpHttpClient(c);
    ASSERT_EQ(c.Open(0, 2000), qzSuccess);
    // One byte over the 512 of a direct block, and an empty buffer: both are refused before
    // anything is written, and the channel stays usable.
    CQzBuffer tooLong(nullptr, 513), empty;
    EXPECT_EQ(c.PutBuff(tooLong, 1), qzBuffError);
    EXPECT_EQ(c.PutBuff(empty, 1), qzBuffError);
    EXPECT_EQ(c.GetBytesWritten(), 0);
    EXPECT_TRUE(c.IsConnected());
}
