/*
 * Opens TCP and Unix-domain listeners, accepts connections from them, and offers small helpers for
 * the accepted descriptors. Both listen functions work in a local descriptor and fill in the
 * SQzListener only after the last call succeeded, so a failure leaves the caller's struct
 * untouched. QzListenerAccept reads that struct, and QzListenerClose undoes it. Failures pass
 * through Fail, which turns errno into the return value, so errno must still hold the cause when
 * it is called.
 */
#include "qzbroker/platform/QzListenSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

const int LISTEN_BACKLOG = 1024;

int Fail(const char* pszWhat, std::string* pstrWhat, int nFd = -1)
{
    // errno is saved first because close may overwrite it. A zero errno becomes EINVAL, since
    // callers read 0 as success.
    int nError = errno;
    if (nFd >= 0)
        close(nFd);
    if (pstrWhat)
        *pstrWhat = pszWhat;
    return nError ? nError : EINVAL;
}

bool FillLocalAddress(const std::string& path, sockaddr_un* pAddr)
{
    std::memset(pAddr, 0, sizeof(*pAddr));
    pAddr->sun_family = AF_UNIX;
    // The terminating zero must fit too: with Linux's 108-byte sun_path, a 107-byte path is
    // accepted and a 108-byte one refused.
    if (path.size() >= sizeof(pAddr->sun_path))
        return false;
    std::memcpy(pAddr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// TRUE when some process still accepts connections on the socket file.
bool LocalSocketServed(const sockaddr_un& addr)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool bServed = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return bServed;
}

int MakeFolder(const std::string& path)
{
    // Only the last folder level is made, so its parent must exist: "/run/qz/a.sock" creates
    // "/run/qz", while "a.sock" and "/a.sock" need no folder.
    size_t nSlash = path.rfind('/');
    if (nSlash == std::string::npos || nSlash == 0)
        return 0;
    std::string folder = path.substr(0, nSlash);
    if (mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST)
        return 0;
    return errno;
}

}  // namespace

int QzListenTcp(const char* pszAddress, uint16_t nPort, SQzListener* pListener, std::string* pstrWhat)
{
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    if (inet_pton(AF_INET, pszAddress, &addr.sin_addr) != 1) {
        errno = EINVAL;
        return Fail("address", pstrWhat);
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Fail("socket", pstrWhat);
    int nOn = 1;
    // Lets a restarted broker bind the port again while connections of the previous run are still
    // in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof(nOn));
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
        return Fail("bind", pstrWhat, fd);
    if (listen(fd, LISTEN_BACKLOG) != 0)
        return Fail("listen", pstrWhat, fd);
    // With port 0 the kernel chose the port at bind, so the real number has to be read back.
    socklen_t nLen = sizeof(addr);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0)
        return Fail("getsockname", pstrWhat, fd);
    // Overwrites the old values without closing them; a listener still open must go through
    // QzListenerClose first.
    pListener->nFd = fd;
    pListener->nPort = ntohs(addr.sin_port);
    pListener->strPath.clear();
    return 0;
}

int QzListenLocal(const std::string& path, SQzListener* pListener, std::string* pstrWhat)
{
    sockaddr_un addr;
    if (!FillLocalAddress(path, &addr)) {
        errno = ENAMETOOLONG;
        return Fail("path", pstrWhat);
    }
    if (int nError = MakeFolder(path)) {
        errno = nError;
        return Fail("mkdir", pstrWhat);
    }
    struct stat st;
    // lstat looks at the path itself, so a symbolic link counts as "not a socket" and is refused
    // rather than followed.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            errno = EEXIST;
            return Fail("not a socket", pstrWhat);
        }
        if (LocalSocketServed(addr)) {
            errno = EADDRINUSE;
            return Fail("served by another process", pstrWhat);
        }
        // bind fails with EADDRINUSE on an existing file, even a leftover one. The file goes only
        // after both checks above, so neither an ordinary file nor a served socket is removed.
        unlink(path.c_str());
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Fail("socket", pstrWhat);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
        return Fail("bind", pstrWhat, fd);
    if (listen(fd, LISTEN_BACKLOG) != 0) {
        // bind has already created the socket file, and no listener will own it now, so it is
        // removed here.
        unlink(path.c_str());
        return Fail("listen", pstrWhat, fd);
    }
    pListener->nFd = fd;
    pListener->nPort = 0;
    pListener->strPath = path;
    return 0;
}

int QzListenerAccept(const SQzListener& listener, int nMilliseconds, std::string* pstrPeer)
{
    pollfd p{listener.nFd, POLLIN, 0};
    // A poll interrupted by a signal also returns as a timeout, which gives the caller's loop the
    // chance to look at its flags.
    if (poll(&p, 1, nMilliseconds) <= 0)
        return QZ_ACCEPT_TIMEOUT;
    sockaddr_storage addr;
    socklen_t nLen = sizeof(addr);
    // The listener is non-blocking, so a connection that vanished between poll and accept4 gives
    // an error here instead of blocking. Accepted sockets don't inherit the listener's flags on
    // Linux, hence both are passed again.
    int fd = accept4(listener.nFd, reinterpret_cast<sockaddr*>(&addr), &nLen, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // These three errors concern a single attempt and say nothing about the listener, so they
    // count as no connection.
    if (fd < 0)
        return errno == EAGAIN || errno == EINTR || errno == ECONNABORTED ? QZ_ACCEPT_TIMEOUT : QZ_ACCEPT_FAILED;
    if (addr.ss_family == AF_INET) {
        const sockaddr_in* pIn = reinterpret_cast<const sockaddr_in*>(&addr);
        char szHost[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &pIn->sin_addr, szHost, sizeof(szHost));
        *pstrPeer = std::string(szHost) + ":" + std::to_string(ntohs(pIn->sin_port));
        // Sends small writes at once instead of holding them until earlier data is acknowledged.
        int nOn = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn));
    } else {
        *pstrPeer = "local";
    }
    return fd;
}

void QzListenerClose(SQzListener* pListener)
{
    // The descriptor and path are both reset below, so a second close does nothing and cannot hit
    // a reused descriptor number.
    if (pListener->nFd >= 0)
        close(pListener->nFd);
    pListener->nFd = -1;
    if (!pListener->strPath.empty())
        unlink(pListener->strPath.c_str());
    pListener->strPath.clear();
}

void QzSocketKeepAlive(int nFd)
{
    int nOn = 1;
    setsockopt(nFd, SOL_SOCKET, SO_KEEPALIVE, &nOn, sizeof(nOn));
    // A silent peer is given up after about 110 seconds: 60 idle, then 5 unanswered probes 10
    // seconds apart.
    int nIdle = 60, nInterval = 10, nCount = 5;
    setsockopt(nFd, IPPROTO_TCP, TCP_KEEPIDLE, &nIdle, sizeof(nIdle));
    setsockopt(nFd, IPPROTO_TCP, TCP_KEEPINTVL, &nInterval, sizeof(nInterval));
    setsockopt(nFd, IPPROTO_TCP, TCP_KEEPCNT, &nCount, sizeof(nCount));
}

void QzCloseDescriptor(int nFd)
{
    if (nFd >= 0)
        close(nFd);
}

void QzShutdownDescriptor(int nFd)
{
    // The descriptor number stays taken until close, so a thread still using it cannot end up on
    // an unrelated file.
    if (nFd >= 0)
        shutdown(nFd, SHUT_RDWR);
}

long QzReceiveWaiting(int nFd, char* p, long n)
{
    ssize_t k;
    do {
        // MSG_DONTWAIT keeps this call from blocking whatever the descriptor's own mode. n must be
        // above 0, because a zero-length read returns 0, which is taken below for the end of the
        // stream.
        k = recv(nFd, p, static_cast<size_t>(n), MSG_DONTWAIT);
    } while (k < 0 && errno == EINTR);
    if (k > 0)
        return static_cast<long>(k);
    // recv's 0 means the peer closed and becomes -1, while "nothing there yet" becomes 0.
    return k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
}
