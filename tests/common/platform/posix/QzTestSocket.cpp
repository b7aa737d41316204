/*
 * Wraps the POSIX socket calls for the test peers. A peer binds first, then calls QzTestListen,
 * waits with QzTestWaitReadable and accepts; failures come back as -1 or false with errno left for
 * the error checks at the end.
 */
#include "common/platform/QzTestSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

int QzTestBindLoopback(int* pnPort)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in sin is still 0, so the system picks a free one, and getsockname reads back
    // which.
    bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    socklen_t nLen = sizeof(sin);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &nLen);
    *pnPort = ntohs(sin.sin_port);
    return fd;
}

int QzTestListenUnix(const std::string& path)
{
    // Only bound here: clients can connect once QzTestListen has been called.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    std::strncpy(sun.sun_path, path.c_str(), sizeof(sun.sun_path) - 1);
    // bind fails when the path already exists, even if it is a leftover socket nobody serves.
    unlink(path.c_str());
    bind(fd, reinterpret_cast<sockaddr*>(&sun), sizeof(sun));
    return fd;
}

int QzTestConnectLoopback(int nPort)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(nPort));
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

bool QzTestListen(int fd, int nBacklog)
{
    // The flags already set are kept. Non-blocking makes QzTestAccept return -1 at once when no
    // client waits.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    return listen(fd, nBacklog) == 0;
}

bool QzTestWaitReadable(int fd, int nMilliseconds)
{
    pollfd p{};
    p.fd = fd;
    p.events = POLLIN;
    // A hang-up or error also counts as ready, so the following receive reports it; a timeout
    // gives 0 and a failed poll -1, both false.
    return poll(&p, 1, nMilliseconds) > 0;
}

int QzTestAccept(int fd)
{
    return accept(fd, nullptr, nullptr);
}

long QzTestSend(int fd, const void* p, size_t n)
{
    // Without MSG_NOSIGNAL, a send to a closed peer would raise SIGPIPE, which by default ends the
    // test program.
    return static_cast<long>(send(fd, p, n, MSG_NOSIGNAL));
}

long QzTestRecv(int fd, void* p, size_t n)
{
    return static_cast<long>(recv(fd, p, n, 0));
}

long QzTestPeek(int fd, void* p, size_t n)
{
    return static_cast<long>(recv(fd, p, n, MSG_PEEK));
}

int QzTestDuplicateSocket(int fd)
{
    return dup(fd);
}

void QzTestShutdownSocket(int fd)
{
    // Unlike close, this ends the connection for every duplicate of the descriptor too.
    shutdown(fd, SHUT_RDWR);
}

void QzTestEndSending(int fd)
{
    shutdown(fd, SHUT_WR);
}

void QzTestCloseSocket(int fd)
{
    close(fd);
}

void QzTestRemovePath(const std::string& path)
{
    unlink(path.c_str());
}

int QzTestDuplicateSocketTo(int fd, int nTarget)
{
    // dup2 first closes whatever nTarget had open.
    return dup2(fd, nTarget);
}

bool QzTestIsRefusedError(int nError)
{
    return nError == ECONNREFUSED;
}

bool QzTestIsClosedPeerError(int nError)
{
    return nError == EPIPE || nError == ECONNRESET;
}
