/*
 * Checks the socket layer from the caller's side: timeout and port conversion, address parsing,
 * readiness waits, and the errors of closed or refused connections. The tests that need a live
 * connection start a QzTestPeer, whose script plays the other end on its own thread, and reach it
 * through ConnectTo. The sockets are non-blocking, so a wait comes before the step that depends on
 * it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "QzTestPeer.h"
#include "common/platform/QzTestSocket.h"
#include "qzlink/platform/QzSocket.h"

namespace {

// Network byte order, built and read byte by byte whatever the host's order.
uint32_t Network32(uint32_t n)
{
    const unsigned char b[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    uint32_t v;
    std::memcpy(&v, b, sizeof v);
    return v;
}

int HostOrder16(uint16_t n)
{
    unsigned char b[2];
    std::memcpy(b, &n, sizeof b);
    return (b[0] << 8) | b[1];
}

const uint32_t kLoopback = Network32(0x7F000001);

// A connected client socket of the layer, non-blocking, to a peer on the loopback.
QZSOCKET ConnectTo(int nPort)
{
    QZSOCKET s = QzSocketCreate();
    EXPECT_NE(s, QZ_INVALID_SOCKET);
    EXPECT_TRUE(QzSocketSetNonBlocking(s));
    SQzSocketAddress address{QzPortFromText(std::to_string(nPort).c_str()), kLoopback};
    // A non-blocking connect that is pending has finished once the socket turns writable; the
    // pending error then tells whether it succeeded.
    if (QzSocketConnect(s, address) == QZ_CONNECT_PENDING) {
        EXPECT_EQ(QzSocketWaitWritable(s, 5000), QZ_WAIT_READY);
    }
    EXPECT_EQ(QzSocketPendingError(s), 0);
    return s;
}

}  // namespace

TEST(QzSocket, TimeoutSplitsIntoSecondsAndMicroseconds)
{
    // 1500 ms is 1 s and 500000 microseconds; a negative time counts as zero.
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
    // 70000 does not fit in 16 bits and must give 0, not the wrapped value 4464.
    struct {
        const char* pszText;
        int nPort;
    } cases[] = {{"23789", 23789}, {"80", 80}, {"abc", 0}, {"", 0}, {"70000", 0}, {nullptr, 0},
                 {" 8080", 8080}, {"+80", 80}, {"-80", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(HostOrder16(QzPortFromText(c.pszText)), c.nPort) << (c.pszText ? c.pszText : "null");
}

TEST(QzSocket, AddressesParseFormatAndResolve)
{
    uint32_t nAddress = 0;
    ASSERT_TRUE(QzParseIPv4("127.0.0.1", &nAddress));
    EXPECT_EQ(nAddress, kLoopback);
    EXPECT_FALSE(QzParseIPv4("localhost", &nAddress));
    EXPECT_FALSE(QzParseIPv4("1.2.3", &nAddress));
    char sz[16];
    QzFormatIPv4(Network32(0x0A000102), sz, sizeof(sz));
    EXPECT_STREQ(sz, "10.0.1.2");
    SQzHostEntry entry{};
    ASSERT_TRUE(QzLookupHost("127.0.0.1", &entry));
    EXPECT_EQ(entry.nAddress, kLoopback);
    EXPECT_FALSE(QzLookupHost("", &entry));
    char szHost[256];
    ASSERT_TRUE(QzGetLocalHostName(szHost, sizeof(szHost)));
    EXPECT_GT(std::string(szHost).size(), 0u);
}

TEST(QzSocket, ReadinessWaitTimesOutOnSilenceAndSeesData)
{
    // The first wait keeps the line silent until Release, so both timeouts below are certain to
    // find nothing to read.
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
    // The error has to be fetched before another socket call can replace it.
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
    // 1500 lies beyond the 1024 descriptors an fd_set commonly holds, so a wait built on select
    // could not serve it.
    int nHigh = QzTestDuplicateSocketTo(static_cast<int>(s), 1500);
    if (nHigh < 0) {
        QzSocketClose(s);
        GTEST_SKIP() << "no chosen descriptor numbers here (and WSAPoll has no 1024 limit)";
    }
    QZSOCKET high = static_cast<QZSOCKET>(nHigh);
    ASSERT_EQ(nHigh, 1500);
    EXPECT_EQ(QzSocketWaitReadable(high, 5000), QZ_WAIT_READY);
    EXPECT_EQ(QzSocketWaitWritable(high, 5000), QZ_WAIT_READY);
    EXPECT_TRUE(QzSocketClose(high));
    // The duplicate has a descriptor of its own, so both need closing.
    EXPECT_TRUE(QzSocketClose(s));
}

TEST(QzSocket, SendToAClosedPeerIsAnErrorNotASignal)
{
    QzTestPeer peer([](QzTestPeer&, int) {});
    QZSOCKET s = ConnectTo(peer.Port());
    // Join returns true after the peer has closed its accepted descriptor, so the sends below meet
    // a closed connection.
    ASSERT_TRUE(peer.Join());
    char buf[1024] = {};
    long n = 0;
    // The first sends may still succeed, because the system takes the bytes before the peer's
    // reset arrives. The loop goes on until one fails, at most 200 times.
    for (int i = 0; i < 200 && n >= 0; ++i) {
        QzSocketWaitWritable(s, 100);
        n = QzSocketSend(s, buf, sizeof(buf));
    }
    EXPECT_EQ(n, -1);
    int nError = QzSocketLastError();
    EXPECT_TRUE(QzTestIsClosedPeerError(nError)) << nError;
    EXPECT_TRUE(QzSocketClose(s));
}

TEST(QzSocket, RefusedConnectShowsAsPendingError)
{
    QZSOCKET s = QzSocketCreate();
    ASSERT_TRUE(QzSocketSetNonBlocking(s));
    SQzSocketAddress address{QzPortFromText(std::to_string(QzClosedLoopbackPort()).c_str()), kLoopback};
    QzConnectResult r = QzSocketConnect(s, address);
    // A refusal may show at once from the connect or later as the pending error, depending on the
    // platform; both are accepted.
    if (r == QZ_CONNECT_PENDING) {
        EXPECT_EQ(QzSocketWaitWritable(s, 5000), QZ_WAIT_READY);
        EXPECT_TRUE(QzTestIsRefusedError(QzSocketPendingError(s)));
    } else {
        EXPECT_EQ(r, QZ_CONNECT_FAILED);
        EXPECT_TRUE(QzTestIsRefusedError(QzSocketLastError()));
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
