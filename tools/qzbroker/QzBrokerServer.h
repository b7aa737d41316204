// The broker process's core: the store, the credentials, the listeners with their accepting
// threads, and one thread per session. Start, then Stop (or destroy) from the same thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "qzbroker/QzBrokerConfig.h"
#include "qzbroker/QzBrokerHttpService.h"
#include "qzbroker/QzBrokerMailService.h"
#include "qzbroker/QzByteBudget.h"
#include "qzbroker/QzBrokerSession.h"
#include "qzbroker/QzBrokerTls.h"
#include "qzbroker/QzCluster.h"
#include "qzbroker/QzCredentials.h"
#include "qzbroker/QzPasswordCheckPool.h"
#include "qzbroker/QzMessageStore.h"
#include "qzbroker/QzBrokerMetrics.h"
#include "qzbroker/QzMonitorServer.h"
#include "qzbroker/QzServiceListener.h"
#include "qzbroker/QzSessionRegistry.h"
#include "qzbroker/platform/QzListenSocket.h"

class CQzBrokerLog;

// Stack of every session thread. Frames are decoded on it, one call level per nesting level
// (at most 256); everything large is on the heap. AddressSanitizer makes each level about ten
// times larger.
#if defined(__SANITIZE_ADDRESS__)
const size_t QZ_SESSION_STACK_BYTES = 4 * 1024 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const size_t QZ_SESSION_STACK_BYTES = 4 * 1024 * 1024;
#else
const size_t QZ_SESSION_STACK_BYTES = 512 * 1024;
#endif
#else
const size_t QZ_SESSION_STACK_BYTES = 512 * 1024;
#endif

class CQzBrokerServer {
public:
    CQzBrokerServer(const SQzBrokerSettings& settings, CQzBrokerLog& log);
    ~CQzBrokerServer();
    CQzBrokerServer(const CQzBrokerServer&) = delete;
    CQzBrokerServer& operator=(const CQzBrokerServer&) = delete;

    // Opens the store and the credentials and starts listening. Returns 0, or the exit status
    // (2) with *pstrError.
    int Start(std::string* pstrError);
    // Stops accepting, ends every session and waits for their threads.
    void Stop();

    // Reads the TLS listener's certificate and key again (SIGHUP); the loaded ones stay in use
    // when that fails.
    void ReloadTls();

    // The bound TCP port (0 when TCP is off), and the pipe's socket file ("" when off).
    uint16_t TcpPort() const { return m_tcp.nPort; }
    // The bound port of the TLS listener (0 when off).
    uint16_t TlsPort() const { return m_tls.nPort; }
    const std::string& PipePath() const { return m_pipe.strPath; }
    // The bound ports of the HTTP and mail services (0 when off).
    uint16_t HttpPort() const { return m_pHttp ? m_pHttp->Port() : 0; }
    uint16_t MailPort() const { return m_pMail ? m_pMail->Port() : 0; }
    // The bound port of the monitoring (0 when off).
    uint16_t MonitorPort() const { return m_pMonitor ? m_pMonitor->Port() : 0; }
    size_t SessionCount();

private:
    bool OpenScratch(std::string* pstrError);
    // On a node of a cluster: the local store is only where delivered messages wait for their
    // acknowledgement, made anew at every start; the cluster keeps them.
    int OpenStore(std::string* pstrError);
    int JoinCluster(std::string* pstrError);
    std::string ClusterHealth() const;
    std::string ClusterMetrics() const;
    // Everything of Start after the store and the scratch folder.
    int StartServing(std::string* pstrError);
    int OpenListeners(std::string* pstrError);
    int StartServices(std::string* pstrError);
    void StopServices();
    // What keeps the broker from working now, for /healthz ("" when nothing does).
    std::string Problems() const;
    enum class EListener { TCP, TLS, PIPE };
    // Makes the session of an accepted connection of a listener of the framed sessions.
    CQzServiceListener::Factory SessionFactory(EListener kind);
    // Binds the TCP or TLS listener to the port.
    int ListenTcp(const char* pszName, uint16_t nPort, SQzListener* pListener, std::string* pstrError);
    void CloseListeners();

    SQzBrokerSettings m_settings;
    CQzBrokerLog& m_log;
    CQzMessageStore m_store;
    CQzCredentials m_credentials;
    std::unique_ptr<CQzPasswordCheckPool> m_pPasswordChecks;  // with a credentials file
    CQzSessionRegistry m_registry;
    CQzByteBudget m_frameBudget;
    CQzByteBudget m_decodeBudget;  // what decoded frames of all sessions hold at once
    SQzBrokerContext m_context;
    std::string m_strScratchRoot;  // holds this process's scratch folder, m_context.strScratch
    std::atomic<bool> m_bStopping{false};
    SQzListener m_tcp;   // as bound; the session listener owns the descriptor once started
    SQzListener m_pipe;
    SQzListener m_tls;
    CQzBrokerTls m_tlsFiles;
    CQzConnectionLimit m_sessionLimit;  // shared by the TCP and pipe sessions
    CQzConnectionLimit m_pendingLogins; // sessions that have not logged in yet
    CQzServiceListener m_tcpSessions;
    CQzServiceListener m_pipeSessions;
    CQzServiceListener m_tlsSessions;
    std::unique_ptr<CQzBrokerHttpService> m_pHttp;
    std::unique_ptr<CQzBrokerMailService> m_pMail;
    SQzBrokerMetrics m_metrics;
    std::unique_ptr<CQzMonitorServer> m_pMonitor;
    std::unique_ptr<CQzCluster> m_pCluster;
    std::atomic<uint64_t> m_nNextId{1};
    std::atomic<bool> m_bStarted{false};  // read by the monitoring thread
};
