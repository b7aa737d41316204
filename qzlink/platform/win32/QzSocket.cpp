#include "qzlink/platform/QzSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <cstring>

#include "qzkernel/platform/QzClock.h"

static_assert(sizeof(QZSOCKET) == sizeof(SOCKET) && QZ_INVALID_SOCKET == INVALID_SOCKET,
              "the socket type differs from the system's");

namespace {

// One transfer moves at most this many bytes (the calls take an int).
const size_t kMaxTransfer = INT_MAX;

int Clamp(size_t n)
{
    return static_cast<int>(n < kMaxTransfer ? n : kMaxTransfer);
}

// WSAPoll takes an int of milliseconds; longer waits are cut into pieces of this size.
const long kMaxPollSlice = INT_MAX / 2;

QzWaitResult WaitFor(QZSOCKET s, short nEvents, long nMilliseconds)
{
    SQzWaitTime wait = QzConvertTimeout(nMilliseconds);
    long nTotal = wait.nSeconds * 1000 + wait.nMicroseconds / 1000;
    DWORD nStart = QzGetTickCount();
    long nLeft = nTotal;
    for (;;) {
        WSAPOLLFD fd{};
        fd.fd = static_cast<SOCKET>(s);
        fd.events = nEvents;
        int nSlice = static_cast<int>(nLeft < kMaxPollSlice ? nLeft : kMaxPollSlice);
        int n = WSAPoll(&fd, 1, nSlice);
        if (n > 0) {
            if (fd.revents & POLLNVAL) {
                WSASetLastError(WSAENOTSOCK);
                return QZ_WAIT_FAILED;
            }
            return QZ_WAIT_READY;
        }
        if (n < 0)
            return QZ_WAIT_FAILED;
        long nElapsed = static_cast<long>(static_cast<DWORD>(QzGetTickCount() - nStart));
        if (nElapsed >= nTotal)
            return QZ_WAIT_TIMEOUT;
        nLeft = nTotal - nElapsed;
    }
}

}  // namespace

bool QzSocketLayerReady()
{
    // Started once for the life of the process: the library may be used from static objects
    // until the very end, so the matching WSACleanup is left to the process exit.
    static const bool s_bReady = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return s_bReady;
}

int QzSocketLastError()
{
    return WSAGetLastError();
}

bool QzSocketWouldBlock(int nError)
{
    return nError == WSAEWOULDBLOCK || nError == WSAEINTR || nError == WSAEINPROGRESS;
}

QZSOCKET QzSocketCreate()
{
    if (!QzSocketLayerReady())
        return QZ_INVALID_SOCKET;
    // WSA_FLAG_NO_HANDLE_INHERIT: the counterpart of close-on-exec.
    return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

bool QzSocketSetNonBlocking(QZSOCKET s)
{
    u_long nOn = 1;
    // The command's bit pattern does not fit the long the call takes; it is meant as it stands.
    return ioctlsocket(static_cast<SOCKET>(s), static_cast<long>(FIONBIO), &nOn) == 0;
}

void QzSocketSetNoDelay(QZSOCKET s)
{
    BOOL bOn = TRUE;
    setsockopt(static_cast<SOCKET>(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&bOn),
               sizeof(bOn));
}

QzWaitResult QzSocketWaitReadable(QZSOCKET s, long nMilliseconds)
{
    return WaitFor(s, POLLRDNORM, nMilliseconds);
}

QzWaitResult QzSocketWaitWritable(QZSOCKET s, long nMilliseconds)
{
    return WaitFor(s, POLLWRNORM, nMilliseconds);
}

long QzSocketRecv(QZSOCKET s, void* p, size_t n)
{
    return recv(static_cast<SOCKET>(s), static_cast<char*>(p), Clamp(n), 0);
}

long QzSocketSend(QZSOCKET s, const void* p, size_t n)
{
    // A closed peer is an error code here; the system raises no signal.
    return send(static_cast<SOCKET>(s), static_cast<const char*>(p), Clamp(n), 0);
}

long QzSocketPeek(QZSOCKET s, void* p, size_t n)
{
    // No flag makes one receive non-blocking, so readiness is asked first.
    if (WaitFor(s, POLLRDNORM, 0) != QZ_WAIT_READY)
        return 0;
    int k = recv(static_cast<SOCKET>(s), static_cast<char*>(p), Clamp(n), MSG_PEEK);
    if (k < 0 && QzSocketWouldBlock(WSAGetLastError()))
        return 0;
    return k;
}

bool QzSocketPeerClosed(QZSOCKET s)
{
    if (WaitFor(s, POLLRDNORM, 0) != QZ_WAIT_READY)
        return false;
    char c;
    int n = recv(static_cast<SOCKET>(s), &c, 1, MSG_PEEK);
    return n == 0 || (n < 0 && !QzSocketWouldBlock(WSAGetLastError()));
}

QzConnectResult QzSocketConnect(QZSOCKET s, const SQzSocketAddress& address)
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = address.nPort;
    sin.sin_addr.s_addr = address.nAddress;
    if (connect(static_cast<SOCKET>(s), reinterpret_cast<const sockaddr*>(&sin), sizeof(sin)) == 0)
        return QZ_CONNECT_DONE;
    return QzSocketWouldBlock(WSAGetLastError()) ? QZ_CONNECT_PENDING : QZ_CONNECT_FAILED;
}

int QzSocketPendingError(QZSOCKET s)
{
    int nError = 0;
    int nLen = sizeof(nError);
    if (getsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&nError), &nLen) != 0)
        return WSAGetLastError();
    return nError;
}

bool QzSocketClose(QZSOCKET s)
{
    shutdown(static_cast<SOCKET>(s), SD_BOTH);
    return closesocket(static_cast<SOCKET>(s)) == 0;
}

void QzSocketShutdownSend(QZSOCKET s)
{
    shutdown(static_cast<SOCKET>(s), SD_SEND);
}

bool QzParseIPv4(const char* pszText, uint32_t* pnAddress)
{
    in_addr addr{};
    if (!pszText || inet_pton(AF_INET, pszText, &addr) != 1)
        return false;
    *pnAddress = addr.s_addr;
    return true;
}

void QzFormatIPv4(uint32_t nAddress, char* pszOut, size_t nOut)
{
    in_addr addr{};
    addr.s_addr = nAddress;
    if (!inet_ntop(AF_INET, &addr, pszOut, nOut) && nOut > 0)
        pszOut[0] = '\0';
}

