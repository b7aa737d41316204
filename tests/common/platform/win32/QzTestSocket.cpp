/*
 * Wraps Winsock for tests that hold sockets as int descriptors, with -1 for none. Sock and Fd
 * convert at each call, and the functions that open a new TCP socket go through Started first, so
 * Winsock is running before a descriptor exists. Listening on a Unix path and duplicating onto a
 * chosen descriptor just return -1 here.
 */
#include "common/platform/QzTestSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>

namespace {

SOCKET Sock(int fd)
{
    // Going through unsigned avoids sign extension where SOCKET is 64 bits wide: a handle
    // 0xFFFFFFFE is held as -2 and comes back as 0xFFFFFFFE.
    return static_cast<SOCKET>(static_cast<unsigned>(fd));
}

int Fd(SOCKET s)
{
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

int Clamp(size_t n)
{
    // Winsock takes an int length, so a larger size is cut to INT_MAX instead of turning negative;
    // a call may then move fewer than n bytes.
    return static_cast<int>(n < INT_MAX ? n : INT_MAX);
}

bool Started()
{
    // The static initialiser runs WSAStartup once, even if threads arrive together, and a failure
    // is remembered rather than retried.
    static const bool s_bStarted = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return s_bStarted;
}

}  // namespace

int QzTestBindLoopback(int* pnPort)
{
    if (!Started())
        return -1;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    int nLen = sizeof(sin);
    // The port was left at 0, which asks the system to choose a free one; the choice is read back
    // here.
    getsockname(s, reinterpret_cast<sockaddr*>(&sin), &nLen);
    *pnPort = ntohs(sin.sin_port);
    return Fd(s);
}

int QzTestListenUnix(const std::string&)
{
    return -1;
}

int QzTestConnectLoopback(int nPort)
{
    if (!Started())
        return -1;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<u_short>(nPort));
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s != INVALID_SOCKET && connect(s, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) == 0)
        return Fd(s);
    if (s != INVALID_SOCKET)
        closesocket(s);
    return -1;
}

bool QzTestListen(int fd, int nBacklog)
{
    // With a non-blocking listener, QzTestAccept returns -1 at once when no connection is waiting.
    u_long nOn = 1;
    ioctlsocket(Sock(fd), FIONBIO, &nOn);
    return listen(Sock(fd), nBacklog) == 0;
}

bool QzTestWaitReadable(int fd, int nMilliseconds)
{
    WSAPOLLFD p{};
    p.fd = Sock(fd);
    p.events = POLLRDNORM;
    // An error or hang-up reported for the socket also counts as readable; a timeout (0) or a
    // failed poll (-1) does not.
    return WSAPoll(&p, 1, nMilliseconds) > 0;
}

int QzTestAccept(int fd)
{
    SOCKET s = accept(Sock(fd), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
        // An accepted socket inherits non-blocking mode; the scripts' receives wait first.
        u_long nOff = 0;
        ioctlsocket(s, FIONBIO, &nOff);
    }
    return Fd(s);
}

long QzTestSend(int fd, const void* p, size_t n)
{
    return send(Sock(fd), static_cast<const char*>(p), Clamp(n), 0);
}

long QzTestRecv(int fd, void* p, size_t n)
{
    return recv(Sock(fd), static_cast<char*>(p), Clamp(n), 0);
}

long QzTestPeek(int fd, void* p, size_t n)
{
    // MSG_PEEK leaves the bytes queued, so a later QzTestRecv gets them again.
    return recv(Sock(fd), static_cast<char*>(p), Clamp(n), MSG_PEEK);
}

int QzTestDuplicateSocket(int fd)
{
    WSAPROTOCOL_INFOW info;
    if (WSADuplicateSocketW(Sock(fd), GetCurrentProcessId(), &info) != 0)
        return -1;
    return Fd(WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0, 0));
}

void QzTestShutdownSocket(int fd)
{
    shutdown(Sock(fd), SD_BOTH);
}

void QzTestEndSending(int fd)
{
    shutdown(Sock(fd), SD_SEND);
}

void QzTestCloseSocket(int fd)
{
    closesocket(Sock(fd));
}

void QzTestRemovePath(const std::string& path)
{
    DeleteFileA(path.c_str());
}

int QzTestDuplicateSocketTo(int, int)
{
    return -1;
}

bool QzTestIsRefusedError(int nError)
{
    return nError == WSAECONNREFUSED;
}

bool QzTestIsClosedPeerError(int nError)
{
    return nError == WSAECONNRESET || nError == WSAECONNABORTED || nError == WSAESHUTDOWN;
}
