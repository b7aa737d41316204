#include "QzTestPeer.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool WaitIn(int fd, int nMilliseconds)
{
    pollfd p{};
    p.fd = fd;
    p.events = POLLIN;
    return poll(&p, 1, nMilliseconds) > 0;
}

long MsLeft(std::chrono::steady_clock::time_point end)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<long>(left.count()) : 0;
}

}  // namespace

int QzBindLoopback(int* pnPort)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    socklen_t nLen = sizeof(sin);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &nLen);
    *pnPort = ntohs(sin.sin_port);
    return fd;
}

int QzClosedLoopbackPort()
{
    int nPort = 0;
    close(QzBindLoopback(&nPort));
    return nPort;
}

QzTestPeer::QzTestPeer(Script script)
{
    m_nListen = QzBindLoopback(&m_nPort);
    fcntl(m_nListen, F_SETFL, fcntl(m_nListen, F_GETFL, 0) | O_NONBLOCK);
    Start(std::move(script));
}

QzTestPeer::QzTestPeer(const std::string& unixPath, Script script) : m_unixPath(unixPath)
{
    m_nListen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    std::strncpy(sun.sun_path, unixPath.c_str(), sizeof(sun.sun_path) - 1);
    unlink(unixPath.c_str());
    bind(m_nListen, reinterpret_cast<sockaddr*>(&sun), sizeof(sun));
    Start(std::move(script));
}

void QzTestPeer::Start(Script script)
{
    listen(m_nListen, 4);
    m_thread = std::thread([this, script]() { Run(script); });
}

void QzTestPeer::Run(Script script)
{
    int fd = -1;
    if (WaitIn(m_nListen, 10000))
        fd = accept(m_nListen, nullptr, nullptr);
    if (fd >= 0) {
        script(*this, fd);
        close(fd);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bDone = true;
    m_cond.notify_all();
}

QzTestPeer::~QzTestPeer()
{
    Release();
    // A connection that never came ends the accept wait early.
    shutdown(m_nListen, SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
    close(m_nListen);
    if (!m_unixPath.empty())
        unlink(m_unixPath.c_str());
}

bool QzTestPeer::Join(int nMilliseconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, std::chrono::milliseconds(nMilliseconds), [this] { return m_bDone; });
}

void QzTestPeer::WaitForRelease(int nMilliseconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait_for(lock, std::chrono::milliseconds(nMilliseconds), [this] { return m_bReleased; });
}

void QzTestPeer::Release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bReleased = true;
    m_cond.notify_all();
}

std::string QzTestPeer::Received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

void QzTestPeer::SetReceived(const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received = bytes;
}

bool QzTestPeer::SendAll(int fd, const std::string& bytes)
{
    size_t nDone = 0;
    while (nDone < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + nDone, bytes.size() - nDone, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        nDone += static_cast<size_t>(n);
    }
    return true;
}

std::string QzTestPeer::RecvExactly(int fd, size_t n, int nMilliseconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMilliseconds);
    std::string out;
    char buf[4096];
    while (out.size() < n && WaitIn(fd, static_cast<int>(MsLeft(end)))) {
        size_t nWant = std::min(sizeof(buf), n - out.size());
        ssize_t nGot = recv(fd, buf, nWant, 0);
        if (nGot <= 0)
            break;
        out.append(buf, static_cast<size_t>(nGot));
    }
    return out;
}

std::string QzTestPeer::RecvUntil(int fd, const std::string& terminator, int nMilliseconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMilliseconds);
    std::string out;
    char c;
    while (WaitIn(fd, static_cast<int>(MsLeft(end))) && recv(fd, &c, 1, 0) == 1) {
        out += c;
        if (out.size() >= terminator.size() &&
            out.compare(out.size() - terminator.size(), terminator.size(), terminator) == 0)
            break;
    }
    return out;
}

std::string QzTestPeer::RecvHttpBody(int fd, std::string* pHead)
{
    *pHead = RecvUntil(fd, "\r\n\r\n");
    size_t nAt = pHead->find("Content-Length: ");
    if (nAt == std::string::npos)
        return "";
    return RecvExactly(fd, std::stoul(pHead->substr(nAt + 16)));
}

std::string QzTestPeer::RecvAll(int fd, int nMilliseconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMilliseconds);
    std::string out;
    char buf[4096];
    while (WaitIn(fd, static_cast<int>(MsLeft(end)))) {
        ssize_t nGot = recv(fd, buf, sizeof(buf), 0);
        if (nGot <= 0)
            break;
        out.append(buf, static_cast<size_t>(nGot));
    }
    return out;
}

std::string QzBlockHeader(int32_t nLength, int nFlag)
{
    uint32_t u = static_cast<uint32_t>(nLength);
    std::string h;
    for (int i = 0; i < 4; ++i)
        h += static_cast<char>((u >> (8 * i)) & 0xFF);
    h += static_cast<char>(nFlag);
    return h;
}
