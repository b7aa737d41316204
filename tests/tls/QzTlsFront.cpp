/*
 * Runs a loopback listener whose acceptor thread gives each connection a worker thread of its own.
 * The worker does the TLS handshake if there is a context, records its outcome, connects to the
 * target port and copies bytes both ways until one side ends, fails or stalls. All loops poll in
 * short slices and look at m_bStop, which the destructor sets before it joins the threads. The
 * handshake list has its own mutex and condition, so that a test can wait for outcomes while
 * workers add them.
 */
#include "QzTlsFront.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How often the loops look at the stop flag.
const int kPollMs = 50;
const size_t kRelayBytes = 64 * 1024;
// A stalled side is given up after this long without moving a byte.
const int kStallMs = 20000;

// One worker serves both directions, so no call on either socket may block it. Without Nagle's
// delay small writes go out at once.
void MakeNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    int nOn = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn));
}

int ConnectLoopback(int nPort)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    // Made non-blocking only after connect, which therefore succeeds or fails right here.
    MakeNonBlocking(fd);
    return fd;
}

// To be called straight after the failed call, while errno is still its own. An interrupted call
// counts as one to try again.
bool WouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

bool WaitFor(int fd, short nEvents, int nMilliseconds)
{
    pollfd p{fd, nEvents, 0};
    // An error or hang-up on the socket also counts as ready; the next send or receive then
    // reports it.
    return poll(&p, 1, nMilliseconds) > 0;
}

// Moves n bytes to one side, plain or through TLS, waiting while it cannot take them.
bool SendAll(int fd, CQzTlsSession* pTls, const char* p, size_t n)
{
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // would end the test program.
        long k = pTls ? pTls->Send(p, n) : static_cast<long>(send(fd, p, n, MSG_NOSIGNAL));
        if (k > 0) {
            // A send may take only part: of 65536 bytes it may accept 20000, and the loop goes on
            // with the other 45536.
            p += k;
            n -= static_cast<size_t>(k);
            continue;
        }
        bool bBlocked = pTls ? k < 0 && pTls->WouldBlock() : k < 0 && WouldBlock();
        if (!bBlocked)
            return false;
        bool bReady = pTls ? pTls->Wait(true, kStallMs) == QZ_WAIT_READY : WaitFor(fd, POLLOUT, kStallMs);
        if (!bReady)
            return false;
    }
    return true;
}

// One receive from a side: the count, 0 at its end, -1 when nothing is there now, -2 on failure.
long RecvSome(int fd, CQzTlsSession* pTls, char* p, size_t n)
{
    long k = pTls ? pTls->Recv(p, n) : static_cast<long>(recv(fd, p, n, MSG_DONTWAIT));
    if (k >= 0)
        return k;
    bool bBlocked = pTls ? pTls->WouldBlock() : WouldBlock();
    return bBlocked ? -1 : -2;
}

}  // namespace

QzTlsFront::QzTlsFront(const SQzTlsServerSettings& settings, int nTargetPort, long nHandshakeMs)
    : m_bTls(true), m_nTargetPort(nTargetPort), m_nHandshakeMs(nHandshakeMs)
{
    if (m_context.Load(settings) != QZ_TLS_OK) {
        // m_nPort stays 0 on this path, so Ready() is false and no thread is started.
        m_strError = m_context.ErrorText();
        return;
    }
    Listen();
}

QzTlsFront::QzTlsFront(int nTargetPort) : m_bTls(false), m_nTargetPort(nTargetPort), m_nHandshakeMs(0)
{
    Listen();
}

QzTlsFront::~QzTlsFront()
{
    m_bStop = true;
    // The acceptor goes first, as only it adds workers; after that m_workers can be walked without
    // its mutex.
    if (m_acceptor.joinable())
        m_acceptor.join();
    for (auto& t : m_workers)
        t.join();
    if (m_nListen >= 0)
        close(m_nListen);
}

void QzTlsFront::Listen()
{
    m_nListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is left at 0, so the system picks a free one and getsockname reads it back.
    socklen_t nLength = sizeof(addr);
    if (m_nListen < 0 || bind(m_nListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(m_nListen, 64) != 0 || getsockname(m_nListen, reinterpret_cast<sockaddr*>(&addr), &nLength) != 0) {
        m_strError = "the front cannot listen";
        return;
    }
    m_nPort = ntohs(addr.sin_port);
    // Started last, once the socket and the port are set.
    m_acceptor = std::thread([this] { AcceptLoop(); });
}

void QzTlsFront::AcceptLoop()
{
    while (!m_bStop) {
        if (!WaitFor(m_nListen, POLLIN, kPollMs))
            continue;
        int fd = accept4(m_nListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        MakeNonBlocking(fd);
        std::lock_guard<std::mutex> lock(m_workersMutex);
        // Finished workers stay in the list until the destructor joins them.
        m_workers.emplace_back([this, fd] { Serve(fd); });
    }
}

void QzTlsFront::Serve(int fd)
{
    CQzTlsSession tls;
    if (m_bTls) {
        QzTlsFailure nFailure = tls.Accept(fd, m_context, m_nHandshakeMs);
        if (nFailure != QZ_TLS_OK) {
            // Recorded before the target is contacted, so the outcome is there even if the target
            // refuses. A failed handshake never reaches the target.
            Record("failed " + std::to_string(nFailure) + ": " + tls.ErrorText());
            close(fd);
            return;
        }
        Record("ok " + tls.PeerSubject());
    }
    int fdTarget = ConnectLoopback(m_nTargetPort);
    if (fdTarget >= 0) {
        Relay(fd, m_bTls ? &tls : nullptr, fdTarget);
        // What the target still sends is read to its end, so that nothing it wrote is reset.
        QzSocketCloseGracefully(fdTarget, 1000);
    }
    if (m_bTls)
        tls.Shutdown();
    QzSocketCloseGracefully(fd, 1000);
}

void QzTlsFront::Relay(int fdClient, CQzTlsSession* pTls, int fdTarget)
{
    std::vector<char> buffer(kRelayBytes);
    auto lastMove = std::chrono::steady_clock::now();
    while (!m_bStop) {
        bool bMoved = false;
        // Reading comes before polling: a TLS session can already hold decrypted bytes, for which
        // poll would not report the socket as readable.
        long n = RecvSome(fdClient, pTls, buffer.data(), buffer.size());
        if (n == 0 || n == -2 || (n > 0 && !SendAll(fdTarget, nullptr, buffer.data(), static_cast<size_t>(n))))
            return;
        bMoved = n > 0;
        n = RecvSome(fdTarget, nullptr, buffer.data(), buffer.size());
        if (n == 0 || n == -2 || (n > 0 && !SendAll(fdClient, pTls, buffer.data(), static_cast<size_t>(n))))
            return;
        bMoved = bMoved || n > 0;
        auto now = std::chrono::steady_clock::now();
        if (bMoved) {
            lastMove = now;
            // More may be waiting, so both sides are read again before the loop sleeps.
            continue;
        }
        if (now - lastMove > std::chrono::milliseconds(kStallMs))
            return;
        pollfd fds[2] = {{fdClient, POLLIN, 0}, {fdTarget, POLLIN, 0}};
        // Sleeps until a side has data, for at most kPollMs, so that stop and stall are noticed.
        poll(fds, 2, kPollMs);
    }
}

void QzTlsFront::Record(const std::string& outcome)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handshakes.push_back(outcome);
    m_cond.notify_all();
}

std::vector<std::string> QzTlsFront::Handshakes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handshakes;
}

std::vector<std::string> QzTlsFront::WaitForHandshakes(size_t nCount, int nMilliseconds) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // On a timeout the list is returned as it stands, perhaps with fewer than nCount outcomes.
    m_cond.wait_for(lock, std::chrono::milliseconds(nMilliseconds), [&] { return m_handshakes.size() >= nCount; });
    return m_handshakes;
}
