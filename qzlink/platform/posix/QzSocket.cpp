/*
 * Implements the socket layer on the POSIX calls, leaving error numbers in errno. A new socket
 * starts out blocking; for a connect that does not wait, switch it to non-blocking first, connect,
 * wait for writability, then read the pending error. Both readiness waits and the peer-closed test
 * run through one poll loop.
 */
#include "qzlink/platform/QzSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "qzkernel/platform/QzClock.h"

bool QzSocketLayerReady()
{
    return true;
}

int QzSocketLastError()
{
    return errno;
}

// EINTR is included because an interrupted call moved nothing and can simply be repeated.
bool QzSocketWouldBlock(int nError)
{
    return nError == EAGAIN || nError == EWOULDBLOCK || nError == EINTR;
}

QZSOCKET QzSocketCreate()
{
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

bool QzSocketSetNonBlocking(QZSOCKET s)
{
    // The current flags are read first so that setting O_NONBLOCK keeps the others.
    int nFlags = fcntl(s, F_GETFL, 0);
    if (nFlags < 0)
        return false;
    return fcntl(s, F_SETFL, nFlags | O_NONBLOCK) == 0;
}

void QzSocketSetNoDelay(QZSOCKET s)
{
    int nOn = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn));
}

namespace {

// poll takes an int of milliseconds; longer waits are cut into pieces of this size.
const long kMaxPollSlice = INT_MAX / 2;

// Polls in slices until the socket is ready or the total has passed; 2500 ms becomes 2 s and
// 500000 us, then 2500 again. Time left is worked out from the start tick each round, so
// interruptions do not lengthen the wait.
QzWaitResult WaitFor(QZSOCKET s, short nEvents, long nMilliseconds)
{
    SQzWaitTime wait = QzConvertTimeout(nMilliseconds);
    long nTotal = wait.nSeconds * 1000 + wait.nMicroseconds / 1000;
    DWORD nStart = QzGetTickCount();
    long nLeft = nTotal;
    for (;;) {
        pollfd fd{};
        fd.fd = s;
        fd.events = nEvents;
        int nSlice = static_cast<int>(nLeft < kMaxPollSlice ? nLeft : kMaxPollSlice);
        int n = poll(&fd, 1, nSlice);
        if (n > 0) {
            if (fd.revents & POLLNVAL) {
                errno = EBADF;
                return QZ_WAIT_FAILED;
            }
            // A hang-up or socket error also counts as ready, although not asked for; the next
            // receive or send reports it.
            return QZ_WAIT_READY;
        }
        if (n < 0 && errno != EINTR)
            return QZ_WAIT_FAILED;
        // The unsigned difference stays right when the tick counter wraps during the wait.
        long nElapsed = static_cast<long>(static_cast<DWORD>(QzGetTickCount() - nStart));
        if (nElapsed >= nTotal)
            return QZ_WAIT_TIMEOUT;
        nLeft = nTotal - nElapsed;
    }
}

}  // namespace

QzWaitResult QzSocketWaitReadable(QZSOCKET s, long nMilliseconds)
{
    return WaitFor(s, POLLIN, nMilliseconds);
}

QzWaitResult QzSocketWaitWritable(QZSOCKET s, long nMilliseconds)
{
    return WaitFor(s, POLLOUT, nMilliseconds);
}

long QzSocketRecv(QZSOCKET s, void* p, size_t n)
{
    return static_cast<long>(recv(s, p, n, 0));
}

long QzSocketSend(QZSOCKET s, const void* p, size_t n)
{
    return static_cast<long>(send(s, p, n, MSG_NOSIGNAL));
}

long QzSocketPeek(QZSOCKET s, void* p, size_t n)
{
    ssize_t k = recv(s, p, n, MSG_PEEK | MSG_DONTWAIT);
    if (k < 0 && QzSocketWouldBlock(errno))
        return 0;
    return static_cast<long>(k);
}

// Peeks one byte: a waiting byte gives 1 and so FALSE, which means a close stays hidden until the
// data before it is read.
bool QzSocketPeerClosed(QZSOCKET s)
{
    if (WaitFor(s, POLLIN, 0) != QZ_WAIT_READY)
        return false;
    char c;
    ssize_t n = recv(s, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && !QzSocketWouldBlock(errno));
}

QzConnectResult QzSocketConnect(QZSOCKET s, const SQzSocketAddress& address)
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = address.nPort;
    sin.sin_addr.s_addr = address.nAddress;
    if (connect(s, reinterpret_cast<const sockaddr*>(&sin), sizeof(sin)) == 0)
        return QZ_CONNECT_DONE;
    // An interrupted connect goes on in the background, so it is pending, not failed.
    if (errno == EINPROGRESS || errno == EINTR || errno == EAGAIN)
        return QZ_CONNECT_PENDING;
    return QZ_CONNECT_FAILED;
}

// Reading SO_ERROR also clears it, so a second call may give 0 after a failed connect.
int QzSocketPendingError(QZSOCKET s)
{
    int nError = 0;
    socklen_t nLen = sizeof(nError);
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &nError, &nLen) != 0)
        return errno;
    return nError;
}

bool QzSocketClose(QZSOCKET s)
{
    // Shutdown ends the connection even for duplicated descriptors; its own failure, as on an
    // unconnected socket, is ignored.
    shutdown(s, SHUT_RDWR);
    return close(s) == 0;
}

void QzSocketShutdownSend(QZSOCKET s)
{
    shutdown(s, SHUT_WR);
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
    // A buffer too small for the text gets an empty string.
    if (!inet_ntop(AF_INET, &addr, pszOut, static_cast<socklen_t>(nOut)) && nOut > 0)
        pszOut[0] = '\0';
}

