/*
 * Builds the broker from its parts and takes it down again. Start checks the settings, loads the
 * TLS files, opens the store and scratch folder, joins a cluster if one is set, then opens the
 * listeners and services; Stop runs roughly the other way, connections first and store near the
 * end. The parts find each other through m_context, a set of pointers to this object's members, so
 * the server must outlive whatever it hands the context to. Frame bytes of the pipe, TCP, TLS,
 * HTTP and mail connections are counted against one shared budget, m_frameBudget.
 */
#include "qzbroker/QzBrokerServer.h"

#include <cstdio>
#include <cstring>

#include "qzbroker/QzBrokerLog.h"
#include "qzbroker/platform/QzProcessLimits.h"
#include "qzbroker/platform/QzTextFile.h"
#include "qzlink/platform/QzLocalPipe.h"

namespace {

std::string ErrorText(const std::string& what, int nError)
{
    return what + ": " + std::strerror(nError);
}

}  // namespace

CQzBrokerServer::CQzBrokerServer(const SQzBrokerSettings& settings, CQzBrokerLog& log)
    : m_settings(settings), m_log(log), m_frameBudget(settings.nMaxTotalFrameBytes),
      m_decodeBudget(settings.nMaxTotalDecodedBytes),
      m_sessionLimit(settings.nMaxSessions), m_pendingLogins(settings.nMaxPendingLogins), m_tcpSessions("tcp", log, m_sessionLimit),
      m_pipeSessions("pipe", log, m_sessionLimit), m_tlsSessions("tls", log, m_sessionLimit)
{
    // These pointers hold for the server's whole life. pCredentials, pPasswordChecks and pCluster
    // are filled in only during Start, and a service that copies the context, as the mail service
    // does, keeps the values of that moment.
    m_context.pSettings = &m_settings;
    m_context.pLog = &m_log;
    m_context.pStore = &m_store;
    m_context.pRegistry = &m_registry;
    m_context.pStopping = &m_bStopping;
    m_context.pPendingLogins = &m_pendingLogins;
    m_context.pDecodeBudget = &m_decodeBudget;
    m_context.pMetrics = &m_metrics;
    m_context.pTls = &m_tlsFiles;
}

// Stop returns at once when the broker never started or has been stopped already, so an explicit
// Stop before destruction does no harm.
CQzBrokerServer::~CQzBrokerServer()
{
    Stop();
}

// Returns 0 or 2, with the reason in *pstrError. The order matters: the cluster is given the open
// store, and connections need the store, the scratch folder and the cluster pointer in place.
int CQzBrokerServer::Start(std::string* pstrError)
{
    // The monitor does not count as something to serve, so a broker with monitoring alone is
    // refused.
    if (!m_settings.bTcp && !m_settings.bTls && !m_settings.bPipe && !m_settings.bHttp && !m_settings.bMail) {
        *pstrError = "nothing to serve: the TCP port and the pipe are off, and neither --tls-port, --http nor --mail is on";
        return 2;
    }
    // Before anything is opened: a key others may read is refused outright.
    if (m_settings.bTls && !m_tlsFiles.Load(m_settings, pstrError))
        return 2;
    if (OpenStore(pstrError) != 0)
        return 2;
    if (!OpenScratch(pstrError) || JoinCluster(pstrError) != 0) {
        m_pCluster.reset();
        m_store.Close();
        return 2;
    }
    int r = StartServing(pstrError);
    if (r != 0) {
        m_pCluster.reset();
        QzCloseScratchRoot(m_strScratchRoot, m_context.strScratch);
    }
    return r;
}

int CQzBrokerServer::OpenStore(std::string* pstrError)
{
    std::string path = m_settings.strDatabase;
    // On a cluster the local store is only a cache of messages kept elsewhere, so it starts empty
    // each time. With the database "broker.db" the file is "broker.db.cluster-cache", and
    // "broker.db" itself is left alone. The "-wal" and "-shm" side files go too, because a
    // leftover log belongs to the deleted database. The results of remove are ignored, as the
    // files may not exist.
    if (!m_settings.strCluster.empty()) {
        path += ".cluster-cache";
        for (const char* pszEnd : {"", "-wal", "-shm"})
            std::remove((path + pszEnd).c_str());
    }
    m_store.SetLog(&m_log);
    if (m_store.Open(path, m_settings.nQueueLimit, m_settings.nStoreReserveBytes) != 0) {
        *pstrError = path + ": " + m_store.LastError();
        return 2;
    }
    return 0;
}

int CQzBrokerServer::JoinCluster(std::string* pstrError)
{
    if (m_settings.strCluster.empty())
        return 0;
    m_pCluster = std::make_unique<CQzCluster>(m_settings, m_log, m_store, m_registry);
    int r = m_pCluster->Start(pstrError);
    if (r != 0)
        return r;
    // Only a cluster that has started is made known. From here on pCluster is set, and the router
    // sends every stored message to the cluster instead of the local queues.
    m_registry.SetCluster(m_pCluster.get());
    m_context.pCluster = m_pCluster.get();
    return 0;
}

// Gives an empty string outside a cluster, otherwise one line with its line feed.
std::string CQzBrokerServer::ClusterHealth() const
{
    if (!m_pCluster)
        return std::string();
    return "cluster: node " + m_pCluster->Node() + (m_pCluster->Connected() ? ", connected" : ", not connected") +
           " to " + m_pCluster->Servers() + "; names held here: " + std::to_string(m_pCluster->NamesHere()) + "\n";
}

std::string CQzBrokerServer::ClusterMetrics() const
{
    if (!m_pCluster)
        return std::string();
    return QzMetricLines("qzbroker_cluster_connected", "gauge", "Whether the node is connected to the cluster now.",
                         m_pCluster->Connected() ? 1 : 0) +
           QzMetricLines("qzbroker_cluster_names_held", "gauge", "Names this node holds in the cluster now.",
                         static_cast<double>(m_pCluster->NamesHere())) +
           QzMetricLines("qzbroker_cluster_kept_total", "counter", "Messages this node kept in the cluster's store.",
                         static_cast<double>(m_pCluster->KeptCount())) +
           QzMetricLines("qzbroker_cluster_delivered_total", "counter",
                         "Messages of the cluster's store delivered to this node.",
                         static_cast<double>(m_pCluster->DeliveredCount()));
}

// Loads credentials first, then opens the listeners, then starts the services, and accepts
// sessions last, once the steps that can fail are behind it.
int CQzBrokerServer::StartServing(std::string* pstrError)
{
    if (!m_settings.strCredentials.empty()) {
        if (!m_credentials.Load(m_settings.strCredentials, pstrError))
            return 2;
        // A set pCredentials also changes the services without passwords: QzAdmitWithoutPassword
        // then answers qzInvalidPassword, so the mail service refuses every sender.
        m_context.pCredentials = &m_credentials;
        m_pPasswordChecks = std::make_unique<CQzPasswordCheckPool>(
            [this](const std::string& user, const std::string& password) { return m_credentials.Verify(user, password); },
            static_cast<size_t>(m_settings.nPasswordThreads), static_cast<size_t>(m_settings.nPasswordQueue));
        m_context.pPasswordChecks = m_pPasswordChecks.get();
        m_log.Info("credentials: " + std::to_string(m_credentials.UserCount()) + " users");
    } else {
        m_log.Warn("no credentials file: every password is accepted");
    }
    long nDescriptors = QzRaiseDescriptorLimit();
    // A warning only; the start goes on. With 1000 sessions allowed it appears below 2064
    // descriptors, and a negative result skips the test.
    if (nDescriptors >= 0 && nDescriptors < 2 * m_settings.nMaxSessions + 64)
        m_log.Warn("only " + std::to_string(nDescriptors) + " descriptors: fewer sessions than " +
                   std::to_string(m_settings.nMaxSessions) + " fit");
    int r = OpenListeners(pstrError);
    if (r != 0)
        return r;
    r = StartServices(pstrError);
    if (r != 0) {
        // StartServices may have failed halfway, with some services already running; StopServices
        // copes with those that were never made.
        StopServices();
        CloseListeners();
        return r;
    }
    // The monitor is already answering by now, and until this flag is set Problems tells it that
    // the broker is not serving.
    m_bStarted = true;
    if (m_tcp.nFd >= 0)
        m_tcpSessions.Start(m_tcp, SessionFactory(EListener::TCP), true);
    if (m_tls.nFd >= 0)
        m_tlsSessions.Start(m_tls, SessionFactory(EListener::TLS), true);
    if (m_pipe.nFd >= 0)
        m_pipeSessions.Start(m_pipe, SessionFactory(EListener::PIPE), false);
    return 0;
}

// Serves the failure path of StartServing, where the session listeners have not yet been started
// on these sockets.
void CQzBrokerServer::CloseListeners()
{
    QzListenerClose(&m_tcp);
    QzListenerClose(&m_tls);
    QzListenerClose(&m_pipe);
}

// A failed reload is logged and not returned, so the caller carries on either way. Without TLS the
// call does nothing.
void CQzBrokerServer::ReloadTls()
{
    if (!m_settings.bTls)
        return;
    std::string error;
    if (m_tlsFiles.Reload(&error))
        m_log.Info("TLS certificate and key read again (SIGHUP)");
    else
        m_log.Error(error + "; the TLS listener keeps the certificate it had");
}

int CQzBrokerServer::ListenTcp(const char* pszName, uint16_t nPort, SQzListener* pListener, std::string* pstrError)
{
    std::string what;
    int nError = QzListenTcp(m_settings.strListen.c_str(), nPort, pListener, &what);
    if (nError != 0) {
        *pstrError = ErrorText(std::string(pszName) + " " + m_settings.strListen + ":" + std::to_string(nPort) + " " + what,
                               nError);
        return 2;
    }
    // Logs the port the listener reports, not the one asked for: they differ when port 0 lets the
    // system choose.
    m_log.Info(std::string("listening on ") + pszName + " " + m_settings.strListen + ":" + std::to_string(pListener->nPort));
    return 0;
}

// Connections keep the files of frames in flight in scratch folders below "<database>.scratch",
// one folder per broker process; what a broker that was killed left there goes now.
bool CQzBrokerServer::OpenScratch(std::string* pstrError)
{
    // Built from the configured database name, not from the cache name used on a cluster. The root
    // is kept in a member because closing it later needs both the root and this process's own
    // folder.
    m_strScratchRoot = m_settings.strDatabase + ".scratch";
    int nCleared = 0;
    m_context.strScratch = QzOpenScratchRoot(m_strScratchRoot, QZ_SCRATCH_PREFIX, &nCleared, pstrError);
    // An empty folder name is how a failure shows; *pstrError was handed to the call for the
    // reason.
    if (m_context.strScratch.empty())
        return false;
    if (nCleared > 0)
        m_log.Info("removed " + std::to_string(nCleared) + " scratch folders left by an earlier run");
    return true;
}

int CQzBrokerServer::OpenListeners(std::string* pstrError)
{
    std::string what;
    if (m_settings.bTcp && ListenTcp("tcp", m_settings.nPort, &m_tcp, pstrError) != 0)
        return 2;
    if (m_settings.bTcp)
        m_log.Info(m_settings.bAllowPlainPasswords
                       ? "passwords are accepted over plain tcp from other hosts (--allow-plain-passwords)"
                       : "passwords over plain tcp from other hosts are refused: use TLS (or --allow-plain-passwords)");
    if (m_settings.bTls && ListenTcp("tls", m_settings.nTlsPort, &m_tls, pstrError) != 0) {
        QzListenerClose(&m_tcp);
        return 2;
    }
    if (m_settings.bPipe) {
        std::string path;
        // The setting holds only the last part of the name: "qz" becomes \\.\pipe\qz, the Windows
        // form, which QzLocalPipePath turns into a local path.
        std::string name = "\\\\.\\pipe\\" + m_settings.strPipe;
        if (QzLocalPipePath(name.c_str(), &path) != QZ_PIPE_OPENED) {
            *pstrError = "pipe name \"" + m_settings.strPipe + "\" cannot stand for a local pipe";
            return 2;
        }
        int nError = QzListenLocal(path, &m_pipe, &what);
        if (nError != 0) {
            *pstrError = ErrorText("pipe " + path + " " + what, nError);
            QzListenerClose(&m_tcp);
            QzListenerClose(&m_tls);
            return 2;
        }
        m_log.Info("listening on pipe " + m_settings.strPipe + " (" + path + ")");
    }
    return 0;
}

int CQzBrokerServer::StartServices(std::string* pstrError)
{
    // Made now, so that they see the credentials loaded above.
    if (m_settings.bHttp) {
        m_pHttp = std::make_unique<CQzBrokerHttpService>(m_context, &m_frameBudget);
        // A service that fails to start stays in its pointer, and the caller's StopServices drops
        // it.
        if (m_pHttp->Start(m_settings.strListen, m_settings.nHttpPort, pstrError) != 0)
            return 2;
    }
    if (m_settings.bMail) {
        m_pMail = std::make_unique<CQzBrokerMailService>(m_context, &m_frameBudget);
        if (m_pMail->Start(m_settings.strListen, m_settings.nMailPort, pstrError) != 0)
            return 2;
    }
    if (m_settings.bMonitor) {
        // The sources hold pointers to members and lambdas that capture this, so the monitor must
        // be gone before the cluster is stopped and the store closed.
        SQzMonitorSources sources;
        sources.pRegistry = &m_registry;
        sources.pStore = &m_store;
        sources.pMetrics = &m_metrics;
        sources.problems = [this] { return Problems(); };
        sources.healthDetails = [this] { return ClusterHealth(); };
        sources.moreMetrics = [this] { return ClusterMetrics(); };
        m_pMonitor = std::make_unique<CQzMonitorServer>(sources);
        // Unlike the two services above, which return 0 for success, the monitor's Start returns
        // true.
        if (!m_pMonitor->Start(m_settings.strMonitorListen, m_settings.nMonitorPort, pstrError))
            return 2;
        m_log.Info("monitoring on http " + m_settings.strMonitorListen + ":" + std::to_string(m_pMonitor->Port()));
    }
    return 0;
}

// An empty string means healthy. Only the first problem found is told: with a full disk and a lost
// cluster connection, the answer names the disk. The HTTP and mail services are not looked at.
std::string CQzBrokerServer::Problems() const
{
    if (!m_bStarted || m_bStopping)
        return "the broker is not serving";
    if (m_store.DiskFull())
        return "the disk is full: new messages are refused";
    if (m_pCluster && !m_pCluster->Connected())
        return "the cluster connection is down: reconnecting";
    if (m_settings.bTcp && !m_tcpSessions.Accepting())
        return "the tcp listener has stopped";
    if (m_settings.bTls && !m_tlsSessions.Accepting())
        return "the tls listener has stopped";
    if (m_settings.bPipe && !m_pipeSessions.Accepting())
        return "the pipe listener has stopped";
    return std::string();
}

// Resetting an empty pointer does nothing, so this also works when only some services were made.
// The monitor goes first, as its sources look into the rest of the server.
void CQzBrokerServer::StopServices()
{
    // Each stop cuts the service's connections and joins their threads.
    m_pMonitor.reset();
    m_pHttp.reset();
    m_pMail.reset();
}

// The returned function captures this and reads m_context for each new connection, so the server
// must outlive the listeners that hold it.
CQzServiceListener::Factory CQzBrokerServer::SessionFactory(EListener kind)
{
    return [this, kind](int nFd, const std::string& origin) -> std::unique_ptr<CQzServiceConnection> {
        std::unique_ptr<CQzServerChannelBase> pChannel;
        long nChunk = QZ_MIN_CHUNK_SIZE;
        if (kind == EListener::PIPE)
            pChannel.reset(new CQzServerPipeChannel(nFd, m_settings.nMaxFrameBytes, nChunk, &m_frameBudget));
        else
            pChannel.reset(new CQzServerSocketChannel(nFd, m_settings.nMaxFrameBytes, nChunk, &m_frameBudget));
        // TLS connections use the same socket channel as plain TCP; the last argument is what
        // tells the session that it came in on the TLS listener. One counter numbers the sessions
        // of all three listeners.
        return std::make_unique<CQzBrokerSession>(m_context, m_nNextId++, std::move(pChannel), origin,
                                                  kind == EListener::TLS);
    };
}

size_t CQzBrokerServer::SessionCount()
{
    // The TCP, TLS and pipe listeners share this limit, so the count covers them together. The
    // mail service has a limit of its own and is not included.
    return static_cast<size_t>(m_sessionLimit.Count());
}

void CQzBrokerServer::Stop()
{
    if (!m_bStarted)
        return;
    m_bStarted = false;
    // Set before any connection is cut, so loops that test pStopping, such as the mail dialogue,
    // see it and end instead of taking another command.
    m_bStopping = true;
    // Each listener stops accepting, cuts its connections (so every thread leaves its transfer
    // at once) and joins their threads; then the store can close.
    m_tcpSessions.Stop();
    m_tlsSessions.Stop();
    m_pipeSessions.Stop();
    StopServices();
    // The cluster works on the local store and the registry, so it stops after the connections
    // that use it and before the store closes.
    if (m_pCluster)
        m_pCluster->Stop();
    m_store.Close();
    // Comes after the connections have ended, because they keep their own folders below this one
    // and remove them as they go.
    QzCloseScratchRoot(m_strScratchRoot, m_context.strScratch);
    m_log.Info("stopped");
}
