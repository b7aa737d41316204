#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "QzTestPeer.h"
#include "qzlink/platform/QzSocket.h"

namespace {

// A connected client socket of the layer, non-blocking, to a peer on the loopback.
QZSOCKET ConnectTo(int nPort)
{
    QZSOCKET s = QzSocketCreate();
    EXPECT_NE(s, QZ_INVALID_SOCKET);
    EXPECT_TRUE(QzSocketSetNonBlocking(s));
    SQzSocketAddress address{QzPortFromText(std::to_string(nPort).c_str()), htonl(INADDR_LOOPBACK)};
    if (QzSocketConnect(s, address) == QZ_CONNECT_PENDING) {
        EXPECT_EQ(QzSocketWaitWritable(s, 5000), QZ_WAIT_READY);
    }
    EXPECT_EQ(QzSocketPendingError(s), 0);
    return s;
}

}  // namespace

TEST(QzSocket, TimeoutSplitsIntoSecondsAndMicroseconds)
{
    struct {
        long nMs;
        long nSeconds;
        long nMicroseconds;
    } cases[] = {{1500, 1, 500000}, {-5, 0, 0}, {0, 0, 0}, {999, 0, 999000}, {60000, 60, 0}};
    for (const auto& c : cases) {
        SQzWaitTime wait = QzConvertTimeout(c.nMs);
        EXPECT_EQ(wait.nSeconds, c.nSeconds) << c.nMs;
        EXPECT_EQ(wait.nMicroseconds, c.nMicroseconds) << c.nMs;
    }
}

TEST(QzSocket, PortTextIsDecimalAndAnythingElseIsZero)
{
    struct {
        const char* pszText;
        int nPort;
    } cases[] = {{"23789", 23789}, {"80", 80}, {"abc", 0}, {"", 0}, {"70000", 0}, {nullptr, 0},
                 {" 8080", 8080}, {"+80", 80}, {"-80", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ntohs(QzPortFromText(c.pszText)), c.nPort) << (c.pszText ? c.pszText : "null");
}

TEST(QzSocket, AddressesParseFormatAndResolve)
{
    uint32_t nAddress = 0;
    ASSERT_TRUE(QzParseIPv4("127.0.0.1", &nAddress));
    EXPECT_EQ(nAddress, htonl(INADDR_LOOPBACK));
    EXPECT_FALSE(QzParseIPv4("localhost", &nAddress));
    EXPECT_FALSE(QzParseIPv4("1.2.3", &nAddress));
    char sz[16];
    QzFormatIPv4(htonl(0x0A000102), sz, sizeof(sz));
    EXPECT_STREQ(sz, "10.0.1.2");
    SQzHostEntry entry{};
    ASSERT_TRUE(QzLookupHost("127.0.0.1", &entry));
    EXPECT_EQ(entry.nAddress, htonl(INADDR_LOOPBACK));
    EXPECT_FALSE(QzLookupHost("", &entry));
    char szHost[256];
    ASSERT_TRUE(QzGetLocalHostName(szHost, sizeof(szHost)));
    EXPECT_GT(std::string(szHost).size(), 0u);
}

TEST(QzSocket, ReadinessWaitTimesOutOnSilenceAndSeesData)
{
    QzTestPeer peer([](QzTestPeer& p, int fd) {
        p.WaitForRelease();
        QzTestPeer::SendAll(fd, "x");
        p.WaitForRelease();
    });
    QZSOCKET s = ConnectTo(peer.Port());
    EXPECT_EQ(QzSocketWaitReadable(s, 0), QZ_WAIT_TIMEOUT);
    EXPECT_EQ(QzSocketWaitReadable(s, 50), QZ_WAIT_TIMEOUT);
    char c = 0;
    EXPECT_EQ(QzSocketRecv(s, &c, 1), -1);
    EXPECT_TRUE(QzSocketWouldBlock(QzSocketLastError()));
    peer.Release();
    EXPECT_EQ(QzSocketWaitReadable(s, 5000), QZ_WAIT_READY);
    EXPECT_EQ(QzSocketRecv(s, &c, 1), 1);
    EXPECT_EQ(c, 'x');
    EXPECT_TRUE(QzSocketClose(s));
}

TEST(QzSocket, WaitsWorkOnDescriptorsAbove1023)
{
    QzTestPeer peer([](QzTestPeer&, int fd) { QzTestPeer::SendAll(fd, "y"); });
    QZSOCKET s = ConnectTo(peer.Port());
    QZSOCKET high = dup2(s, 1500);
    ASSERT_EQ(high, 1500);
    EXPECT_EQ(QzSocketWaitReadable(high, 5000), QZ_WAIT_READY);
    EXPECT_EQ(QzSocketWaitWritable(high, 5000), QZ_WAIT_READY);
    EXPECT_TRUE(QzSocketClose(high));
    EXPECT_TRUE(QzSocketClose(s));
}

TEST(QzSocket, SendToAClosedPeerIsAnErrorNotASignal)
{
    QzTestPeer peer([](QzTestPeer&, int) {});
    QZSOCKET s = ConnectTo(peer.Port());
    ASSERT_TRUE(peer.Join());
    char buf[1024] = {};
    long n = 0;
    for (int i = 0; i < 200 && n >= 0; ++i) {
        QzSocketWaitWritable(s, 100);
        n = QzSocketSend(s, buf, sizeof(buf));
    }
    EXPECT_EQ(n, -1);
    int nError = QzSocketLastError();
    EXPECT_TRUE(nError == EPIPE || nError == ECONNRESET) << nError;
    EXPECT_TRUE(QzSocketClose(s));
}

TEST(QzSocket, RefusedConnectShowsAsPendingError)
{
    QZSOCKET s = QzSocketCreate();
    ASSERT_TRUE(QzSocketSetNonBlocking(s));
    SQzSocketAddress address{htons(static_cast<uint16_t>(QzClosedLoopbackPort())), htonl(INADDR_LOOPBACK)};
    QzConnectResult r = QzSocketConnect(s, address);
    if (r == QZ_CONNECT_PENDING) {
        EXPECT_EQ(QzSocketWaitWritable(s, 5000), QZ_WAIT_READY);
        EXPECT_EQ(QzSocketPendingError(s), ECONNREFUSED);
    } else {
        EXPECT_EQ(r, QZ_CONNECT_FAILED);
        EXPECT_EQ(QzSocketLastError(), ECONNREFUSED);
    }
    EXPECT_TRUE(QzSocketClose(s));
}

TEST(QzSocket, WaitOnAClosedDescriptorFails)
{
    QZSOCKET s = QzSocketCreate();
    ASSERT_TRUE(QzSocketClose(s));
    EXPECT_EQ(QzSocketWaitReadable(s, 10), QZ_WAIT_FAILED);
    EXPECT_FALSE(QzSocketClose(s));
}
