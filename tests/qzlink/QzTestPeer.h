// A scripted peer for channel tests: a listening socket on 127.0.0.1 (port 0, read back) or at
// a Unix-domain path, and a thread that accepts one connection and runs a script on it. Every
// wait of the peer is bounded, and the destructor releases a script that stalls on purpose.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/QzBlockHeader.h"

class QzTestPipeListener;

class QzTestPeer {
public:
    using Script = std::function<void(QzTestPeer& peer, int fd)>;

    // Listens on 127.0.0.1 on a free port.
    explicit QzTestPeer(Script script);
    // Listens for the clients of the pipe at this path in the pipe folder (a Unix-domain
    // socket there, made and removed again; on Windows the real named pipe of that name).
    QzTestPeer(const std::string& pipePath, Script script);
    ~QzTestPeer();
    QzTestPeer(const QzTestPeer&) = delete;
    QzTestPeer& operator=(const QzTestPeer&) = delete;

    int Port() const { return m_nPort; }
    std::string PortText() const { return std::to_string(m_nPort); }
    // Waits for the script to end (bounded); TRUE when it did.
    bool Join(int nMilliseconds = 10000);

    // For scripts: whole sends and bounded receives.
    static bool SendAll(int fd, const std::string& bytes);
    static std::string RecvExactly(int fd, size_t n, int nMilliseconds = 5000);
    static std::string RecvUntil(int fd, const std::string& terminator, int nMilliseconds = 5000);
    // An HTTP request or response: the head up to its blank line into *pHead, then as many body
    // bytes as its "Content-Length: " line announces (none without one).
    static std::string RecvHttpBody(int fd, std::string* pHead);
    // Everything until the other end closes (bounded).
    static std::string RecvAll(int fd, int nMilliseconds = 5000);
    // Writes to the other end without a pause, reading what it sends in between, until its end
    // arrives: what was read, then "|end" for an orderly end, "|reset" when a read or a write
    // failed, or "|none" when nothing ended within the time.
    static std::string PushUntilTheEnd(int fd, int nMilliseconds = 5000);
    // Blocks the script until the test ends or releases it.
    void WaitForRelease(int nMilliseconds = 20000);
    void Release();

    // Everything the script stored for the test to check.
    std::string Received() const;
    void SetReceived(const std::string& bytes);

private:
    void Start(Script script);
    void Run(Script script);

    int m_nListen = -1;
    int m_nPort = 0;
    std::unique_ptr<QzTestPipeListener> m_pPipe;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bReleased = false;
    bool m_bDone = false;
    std::string m_received;
};

// A TCP socket bound to 127.0.0.1 on a free port (not listening); *pnPort tells the port.
int QzBindLoopback(int* pnPort);
// A port of 127.0.0.1 that nobody listens on: bound, read back and closed again.
int QzClosedLoopbackPort();
