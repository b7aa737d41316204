/*
 * Stands in for Windows named pipes with Unix stream sockets, one socket file per pipe in a single
 * folder. An open turns the pipe name into a path, checks the file type there, then connects a
 * non-blocking descriptor. Waits, reads, writes and peeks on that descriptor go straight to the
 * plain socket calls, so their results and error numbers are those of the socket layer.
 */
#include "qzlink/platform/QzLocalPipe.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char kPipePrefix[] = "\\\\";
const char kPipeInfix[] = "\\pipe\\";

// Accepts "." or this machine's own name in any letter case; when the local name cannot be read,
// only "." passes.
bool IsLocalHost(const std::string& host)
{
    if (host == ".")
        return true;
    char szLocal[256];
    return QzGetLocalHostName(szLocal, sizeof(szLocal)) && strcasecmp(szLocal, host.c_str()) == 0;
}

// A name that stands for one entry of the pipe folder and nothing else.
bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// ECONNREFUSED counts as not found because a socket file outlives its listener. EAGAIN is what a
// non-blocking Unix connect gives when the listener's queue is full, hence busy.
QzPipeOpenError ErrorFromConnect(int nError)
{
    switch (nError) {
    case ENOENT:
    case ECONNREFUSED:
        return QZ_PIPE_NOT_FOUND;
    case EAGAIN:
        return QZ_PIPE_BUSY;
    case ENOTSOCK:
    case EPROTOTYPE:
        return QZ_PIPE_BAD_PIPE;
    default:
        return QZ_PIPE_OTHER;
    }
}

// Connecting to a path that is no socket reports a refusal; the file type tells them apart.
QzPipeOpenError CheckSocketPath(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? QZ_PIPE_NOT_FOUND : QZ_PIPE_OTHER;
    return S_ISSOCK(st.st_mode) ? QZ_PIPE_OPENED : QZ_PIPE_BAD_PIPE;
}

}  // namespace

std::string QzLocalPipeDirectory()
{
    const char* pszDir = std::getenv("QZ_PIPE_DIR");
    if (pszDir && *pszDir)
        return pszDir;
    return "/tmp/qz-pipes";
}

// With the default folder, "\\.\pipe\abc" has its host "." at offset 2, the infix at 3 and the
// name at 3 + 6 = 9, which gives "/tmp/qz-pipes/abc". The name may hold no slash, so the path
// cannot leave the folder. *pPath is written only on success.
QzPipeOpenError QzLocalPipePath(const char* pszPipeName, std::string* pPath)
{
    std::string full = pszPipeName ? pszPipeName : "";
    if (full.compare(0, sizeof(kPipePrefix) - 1, kPipePrefix) != 0)
        return QZ_PIPE_BAD_NETPATH;
    size_t nHostEnd = full.find(kPipeInfix, sizeof(kPipePrefix) - 1);
    if (nHostEnd == std::string::npos)
        return QZ_PIPE_BAD_NETPATH;
    std::string host = full.substr(sizeof(kPipePrefix) - 1, nHostEnd - (sizeof(kPipePrefix) - 1));
    std::string name = full.substr(nHostEnd + sizeof(kPipeInfix) - 1);
    if (!IsLocalHost(host) || !IsPlainName(name))
        return QZ_PIPE_BAD_NETPATH;
    *pPath = QzLocalPipeDirectory() + "/" + name;
    return QZ_PIPE_OPENED;
}

QzPipeOpenError QzLocalPipeOpen(const char* pszPipeName, long, QZPIPE* pPipe)
{
    *pPipe = QZ_INVALID_PIPE;
    std::string path;
    QzPipeOpenError nResult = QzLocalPipePath(pszPipeName, &path);
    if (nResult != QZ_PIPE_OPENED)
        return nResult;
    sockaddr_un sun{};
    // The path must fit with its terminating zero, so a length equal to the array size is refused
    // too.
    if (path.size() >= sizeof(sun.sun_path))
        return QZ_PIPE_OTHER;
    nResult = CheckSocketPath(path);
    if (nResult != QZ_PIPE_OPENED)
        return nResult;
    sun.sun_family = AF_UNIX;
    std::memcpy(sun.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return QZ_PIPE_OTHER;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sun), sizeof(sun)) != 0) {
        // errno is read before close, which may overwrite it.
        nResult = ErrorFromConnect(errno);
        close(fd);
        return nResult;
    }
    *pPipe = fd;
    return QZ_PIPE_OPENED;
}

QzWaitResult QzLocalPipeWaitReadable(QZPIPE h, long nMilliseconds)
{
    return QzSocketWaitReadable(h, nMilliseconds);
}

QzWaitResult QzLocalPipeWaitWritable(QZPIPE h, long nMilliseconds)
{
    return QzSocketWaitWritable(h, nMilliseconds);
}

long QzLocalPipeRead(QZPIPE h, void* p, size_t n)
{
    return QzSocketRecv(h, p, n);
}

long QzLocalPipeWrite(QZPIPE h, const void* p, size_t n)
{
    return QzSocketSend(h, p, n);
}

long QzLocalPipePeek(QZPIPE h, void* p, size_t n)
{
    return QzSocketPeek(h, p, n);
}

QZPIPE QzLocalPipeDuplicate(QZPIPE h)
{
    if (h == QZ_INVALID_PIPE)
        return QZ_INVALID_PIPE;
    // The duplicate shares the connection and its non-blocking flag but needs a close of its own.
    return fcntl(h, F_DUPFD_CLOEXEC, 0);
}

// Without a shutdown, the connection lives on while a duplicate of the descriptor is open.
bool QzLocalPipeClose(QZPIPE h)
{
    return close(h) == 0;
}

bool QzLocalPipeCloseGracefully(QZPIPE h, long nMilliseconds)
{
    return QzSocketCloseGracefully(h, nMilliseconds);
}

// A stream socket keeps no message boundaries, so message mode is refused; F_GETFD only tests that
// the descriptor is open.
bool QzLocalPipeSetReadMode(QZPIPE h, int nMode)
{
    if (fcntl(h, F_GETFD) < 0)
        return false;
    return (nMode & QZ_PIPE_READMODE_MESSAGE) == 0;
}
