/*
 * Plays the remote end of a connection for one test. The constructor binds and listens, then a
 * thread accepts a single connection, hands its descriptor to the script and closes it afterwards.
 * The test and the script meet through two flags under one mutex and condition variable: Release
 * lets a waiting script go on, and Join waits for the end of the run. The static helpers send and
 * receive on a raw descriptor, with the receiving ones held to a deadline.
 */
#include "QzTestPeer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/platform/QzTestPipeListener.h"
#include "common/platform/QzTestSocket.h"

namespace {

bool WaitIn(int fd, int nMilliseconds)
{
    return QzTestWaitReadable(fd, nMilliseconds);
}

// A deadline already past gives 0, never a negative wait, so the caller still polls once for data
// that is there.
long MsLeft(std::chrono::steady_clock::time_point end)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<long>(left.count()) : 0;
}

}  // namespace

int QzBindLoopback(int* pnPort)
{
    return QzTestBindLoopback(pnPort);
}

int QzClosedLoopbackPort()
{
    int nPort = 0;
    // Binding finds a free port and closing leaves nobody listening on it, so a connect is refused
    // unless another socket takes the port meanwhile.
    QzTestCloseSocket(QzBindLoopback(&nPort));
    return nPort;
}

QzTestPeer::QzTestPeer(Script script)
{
    m_nListen = QzBindLoopback(&m_nPort);
    Start(std::move(script));
}

QzTestPeer::QzTestPeer(const std::string& pipePath, Script script)
    : m_pPipe(std::make_unique<QzTestPipeListener>(pipePath))
{
    m_nListen = m_pPipe->Socket();
    Start(std::move(script));
}

void QzTestPeer::Start(Script script)
{
    // Listening starts before the thread does, so a client may connect as soon as the constructor
    // returns; the connection queues until it is accepted.
    QzTestListen(m_nListen, 4);
    m_thread = std::thread([this, script]() { Run(script); });
}

void QzTestPeer::Run(Script script)
{
    int fd = -1;
    if (WaitIn(m_nListen, 10000))
        fd = QzTestAccept(m_nListen);
    if (fd >= 0) {
        script(*this, fd);
        QzTestCloseSocket(fd);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set even when no connection came, so Join tells that the run is over, not that the script
    // ran.
    m_bDone = true;
    m_cond.notify_all();
}

QzTestPeer::~QzTestPeer()
{
    // The order matters: the release frees a script stuck in WaitForRelease, the join then ends
    // the thread, and the listening socket goes last because the thread still uses it.
    Release();
    // A connection that never came ends the accept wait early.
    QzTestShutdownSocket(m_nListen);
    if (m_thread.joinable())
        m_thread.join();
    if (m_pPipe)
        m_pPipe.reset();
    else
        QzTestCloseSocket(m_nListen);
}

bool QzTestPeer::Join(int nMilliseconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate covers a run that ended before this call as well as spurious wakeups.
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
    // The flag is never reset, so later calls of WaitForRelease return at once.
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
        long n = QzTestSend(fd, bytes.data() + nDone, bytes.size() - nDone);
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
        // Asking for no more than is missing leaves the bytes after the n-th for the next read.
        size_t nWant = std::min(sizeof(buf), n - out.size());
        long nGot = QzTestRecv(fd, buf, nWant);
        if (nGot <= 0)
            break;
        out.append(buf, static_cast<size_t>(nGot));
    }
    return out;
}

std::string QzTestPeer::RecvUntil(int fd, const std::string& terminator, int nMilliseconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMilliseconds);
    // Looks at what has come and takes it up to the end of the terminator, never beyond it:
    // a byte at a time would cost a system call per byte.
    std::string out;
    char buf[4096];
    while (WaitIn(fd, static_cast<int>(MsLeft(end)))) {
        long nSeen = QzTestPeek(fd, buf, sizeof(buf));
        if (nSeen <= 0)
            break;
        size_t nKept = out.size();
        out.append(buf, static_cast<size_t>(nSeen));
        // The terminator may straddle two reads, so the search steps back by its length less one.
        // With 10 bytes kept that end in "\r\n" and "\r\nAB" just seen, it starts at 7, finds the
        // blank line at 8 and takes 8 + 4 - 10 = 2 bytes, leaving "AB" in the socket.
        size_t nFrom = nKept >= terminator.size() ? nKept - terminator.size() + 1 : 0;
        size_t nAt = out.find(terminator, nFrom);
        size_t nTake = nAt == std::string::npos ? static_cast<size_t>(nSeen) : nAt + terminator.size() - nKept;
        // The peeked bytes were added just for the search; the real read below adds them again, up
        // to the terminator.
        out.resize(nKept);
        if (QzTestRecv(fd, buf, nTake) != static_cast<long>(nTake))
            break;
        out.append(buf, nTake);
        if (nAt != std::string::npos)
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
    // 16 is the length of "Content-Length: "; the number ends at the first character that is not a
    // digit.
    return RecvExactly(fd, std::stoul(pHead->substr(nAt + 16)));
}

std::string QzTestPeer::RecvAll(int fd, int nMilliseconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMilliseconds);
    std::string out;
    char buf[4096];
    while (WaitIn(fd, static_cast<int>(MsLeft(end)))) {
        long nGot = QzTestRecv(fd, buf, sizeof(buf));
        if (nGot <= 0)
            break;
        out.append(buf, static_cast<size_t>(nGot));
    }
    return out;
}

std::string QzTestPeer::PushUntilTheEnd(int fd, int nMilliseconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMilliseconds);
    std::string out;
    const std::string push(1024, 'p');
    char buf[4096];
    while (MsLeft(end) > 0) {
        // Incoming bytes go first; with nothing to read, another 1024 bytes are pushed. The suffix
        // tells how it ended: a client that sends "ab" and closes in order gives "ab|end", a
        // failed send or read gives "|reset", and a passed deadline "|none".
        if (!WaitIn(fd, 0)) {
            if (QzTestSend(fd, push.data(), push.size()) < 0)
                return out + "|reset";
            continue;
        }
        long nGot = QzTestRecv(fd, buf, sizeof(buf));
        if (nGot == 0)
            return out + "|end";
        if (nGot < 0)
            return out + "|reset";
        out.append(buf, static_cast<size_t>(nGot));
    }
    return out + "|none";
}

