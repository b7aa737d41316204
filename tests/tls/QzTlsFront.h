// A TLS front for the tests and benchmarks: it listens on a free port of 127.0.0.1, takes TLS
// connections with the kit's server role (optionally asking for a client certificate) and
// relays what they carry to a plain TCP port on 127.0.0.1, both ways, until either side ends.
// Without a certificate it relays plain connections the same way, as a baseline. It records
// the outcome of each handshake for the test to check.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qzlink/platform/QzTlsSession.h"

class QzTlsFront {
public:
    // TLS with the settings, to the target port; a handshake must end within nHandshakeMs.
    QzTlsFront(const SQzTlsServerSettings& settings, int nTargetPort, long nHandshakeMs = 5000);
    // A plain relay to the target port.
    explicit QzTlsFront(int nTargetPort);
    ~QzTlsFront();
    QzTlsFront(const QzTlsFront&) = delete;
    QzTlsFront& operator=(const QzTlsFront&) = delete;

    // FALSE when the certificate could not be loaded or nothing listens; Error() says why.
    bool Ready() const { return m_nPort > 0; }
    const std::string& Error() const { return m_strError; }
    int Port() const { return m_nPort; }
    std::string PortText() const { return std::to_string(m_nPort); }

    // The outcome of the handshakes so far, in order: "ok <subject>" or "failed <code>: <text>".
    std::vector<std::string> Handshakes() const;
    // Waits (bounded) until nCount handshakes have ended; their outcomes.
    std::vector<std::string> WaitForHandshakes(size_t nCount, int nMilliseconds = 10000) const;

private:
    void Listen();
    void AcceptLoop();
    void Serve(int fd);
    void Relay(int fdClient, CQzTlsSession* pTls, int fdTarget);
    void Record(const std::string& outcome);

    CQzTlsServerContext m_context;
    bool m_bTls;
    int m_nTargetPort;
    long m_nHandshakeMs;
    int m_nListen = -1;
    int m_nPort = 0;
    std::string m_strError;
    std::atomic<bool> m_bStop{false};
    std::thread m_acceptor;
    std::mutex m_workersMutex;
    std::vector<std::thread> m_workers;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cond;
    std::vector<std::string> m_handshakes;
};
