/*
 * Answers read-only HTTP requests about the running broker on a small embedded server. Start binds
 * a listening socket and launches the library's own thread, which calls Answer for each request;
 * Answer checks the method, picks a page by its path and passes the text to Reply. The pages are
 * built anew per request from m_sources, so the registry, the metrics and the store are read from
 * that thread while the broker works. The pointers in m_sources are used unchecked and must be set
 * before Start, whereas its callbacks may be left empty. Stop ends the thread before the sources
 * may go away.
 */
#include "qzbroker/QzMonitorServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>

#include "qzbroker/QzBrokerLog.h"
#include "qzbroker/QzBrokerMetrics.h"
#include "qzbroker/QzMessageStore.h"
#include "qzbroker/QzSessionRegistry.h"

namespace {

// Connections served at once, and how long an idle one stays: the monitoring is for a scraper
// or two, never a way to hold the broker's resources.
const unsigned QZ_MONITOR_CONNECTIONS = 32;
const unsigned QZ_MONITOR_IDLE_SECONDS = 10;

// Wall-clock time, since it is compared with the stored arrival times, which count from 1970 too.
int64_t NowMillis()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Gives the metrics and the JSON the same word for a mode; a number other than 0 or 1 still gets a
// usable label.
const char* ModeName(long nMode)
{
    return nMode == 0 ? "sync" : nMode == 1 ? "async" : "unknown";
}

// Queues one complete answer. MHD_NO, returned when the response cannot be made or queued, tells
// the library to close the connection.
MHD_Result Reply(MHD_Connection* pConnection, unsigned nStatus, const std::string& body, const char* pszType)
{
    // The library sends after this function has returned, when the caller's string may be gone, so
    // it has to take its own copy.
    MHD_Response* pResponse =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!pResponse)
        return MHD_NO;
    MHD_add_response_header(pResponse, MHD_HTTP_HEADER_CONTENT_TYPE, pszType);
    MHD_Result r = MHD_queue_response(pConnection, nStatus, pResponse);
    // Drops only this function's reference; a queued response is kept by the library until it is
    // sent.
    MHD_destroy_response(pResponse);
    return r;
}

MHD_Result Answer(void* pCls, MHD_Connection* pConnection, const char* pszUrl, const char* pszMethod, const char*,
                  const char*, size_t* pnUploadSize, void** ppState)
{
    // The first call only announces the request; the answer comes with the second.
    static int s_nSeen;
    // Only the address of s_nSeen matters, as a non-null mark that this request was announced. The
    // library starts each request with a null state, so one static serves all connections.
    if (*ppState == nullptr) {
        *ppState = &s_nSeen;
        return MHD_YES;
    }
    if (*pnUploadSize != 0)
        return Reply(pConnection, MHD_HTTP_BAD_REQUEST, "no body is taken\n", "text/plain");
    const auto* pServer = static_cast<const CQzMonitorServer*>(pCls);
    std::string method = pszMethod, url = pszUrl;
    // HEAD takes the same path as GET; the library sends the headers and leaves out the body.
    if (method != MHD_HTTP_METHOD_GET && method != MHD_HTTP_METHOD_HEAD)
        return Reply(pConnection, MHD_HTTP_METHOD_NOT_ALLOWED, "GET only\n", "text/plain");
    if (url == "/healthz") {
        std::string body;
        int nStatus = pServer->Health(&body);
        return Reply(pConnection, static_cast<unsigned>(nStatus), body, "text/plain");
    }
    if (url == "/metrics")
        return Reply(pConnection, MHD_HTTP_OK, pServer->Metrics(), "text/plain; version=0.0.4");
    if (url == "/sessions")
        return Reply(pConnection, MHD_HTTP_OK, pServer->SessionsJson(), "application/json");
    if (url == "/queues")
        return Reply(pConnection, MHD_HTTP_OK, pServer->QueuesJson(), "application/json");
    return Reply(pConnection, MHD_HTTP_NOT_FOUND, "not found: /healthz, /metrics, /sessions, /queues\n", "text/plain");
}

}  // namespace

bool CQzMonitorServer::Start(const std::string& address, uint16_t nPort, std::string* pstrError)
{
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    // Only a dotted IPv4 address passes; a host name such as "localhost" is refused here, before a
    // socket is opened.
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        *pstrError = "monitor address " + address + " is no IPv4 address";
        return false;
    }
    // The socket address decides what is bound, port included. The library keeps the pointer to
    // this object for Answer, so the object must stay in place until Stop.
    m_pDaemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, nPort, nullptr, nullptr, &Answer,
                                 this, MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr*>(&addr),
                                 MHD_OPTION_CONNECTION_LIMIT, QZ_MONITOR_CONNECTIONS, MHD_OPTION_CONNECTION_TIMEOUT,
                                 QZ_MONITOR_IDLE_SECONDS, MHD_OPTION_END);
    if (!m_pDaemon) {
        *pstrError = "monitor " + address + ":" + std::to_string(nPort) + " cannot listen";
        return false;
    }
    // With nPort 0 the system picks a free port, so the real one is asked for; the requested
    // number is the fallback.
    const MHD_DaemonInfo* pInfo = MHD_get_daemon_info(m_pDaemon, MHD_DAEMON_INFO_BIND_PORT);
    m_nPort = pInfo ? pInfo->port : nPort;
    return true;
}

// Returns once the library's thread has ended, so no Answer is running afterwards. The null
// pointer makes a second call, or one without a successful Start, harmless.
void CQzMonitorServer::Stop()
{
    if (m_pDaemon)
        MHD_stop_daemon(m_pDaemon);
    m_pDaemon = nullptr;
}

// The status depends on the problems text alone: empty gives 200 and "ok", anything else 503 with
// that text. The details are appended either way and never change the status.
int CQzMonitorServer::Health(std::string* pBody) const
{
    std::string problems = m_sources.problems ? m_sources.problems() : std::string();
    *pBody = problems.empty() ? "ok\n" : problems + "\n";
    if (m_sources.healthDetails)
        *pBody += m_sources.healthDetails();
    return problems.empty() ? MHD_HTTP_OK : MHD_HTTP_SERVICE_UNAVAILABLE;
}

std::string CQzMonitorServer::Metrics() const
{
    const SQzBrokerMetrics& m = *m_sources.pMetrics;
    CQzMessageStore& store = *m_sources.pStore;
    std::string out;
    // Sessions are tallied by mode and channel: two sync and one async on the same channel give
    // two lines, with 2 and 1. A pair without sessions has no line rather than a 0.
    std::map<std::pair<std::string, std::string>, long> sessions;
    for (const SQzSessionSnapshot& s : m_sources.pRegistry->Sessions())
        ++sessions[{ModeName(s.nMode), s.strChannel}];
    // The HELP and TYPE lines may stand only once per metric, so they are written ahead of the
    // loop over the labelled lines.
    out += "# HELP qzbroker_sessions Sessions logged in now, by mode and channel.\n# TYPE qzbroker_sessions gauge\n";
    for (const auto& count : sessions)
        out += "qzbroker_sessions{mode=\"" + count.first.first + "\",channel=\"" +
               QzMetricLabelValue(count.first.second) + "\"} " + std::to_string(count.second) + "\n";
    out += m.loginsRefused.Render("qzbroker_logins_refused_total", "Logins refused, by reason.");
    out += QzMetricLines("qzbroker_frames_in_total", "counter", "Frames received from clients.",
                         static_cast<double>(m.nFramesIn.load()));
    out += QzMetricLines("qzbroker_frames_out_total", "counter", "Frames sent to clients.",
                         static_cast<double>(m.nFramesOut.load()));
    out += QzMetricLines("qzbroker_bytes_in_total", "counter", "Bytes received on the framed channels.",
                         static_cast<double>(m.nBytesIn.load()));
    out += QzMetricLines("qzbroker_bytes_out_total", "counter", "Bytes sent on the framed channels.",
                         static_cast<double>(m.nBytesOut.load()));
    out += QzMetricLines("qzbroker_tls_sessions_total", "counter", "TLS handshakes completed on the TLS listener.",
                         static_cast<double>(m.nTlsSessions.load()));
    out += QzMetricLines("qzbroker_tls_handshake_failures_total", "counter",
                         "TLS handshakes on the TLS listener that failed or timed out.",
                         static_cast<double>(m.nTlsHandshakeFailures.load()));
    out += m.framesRefused.Render("qzbroker_frames_refused_total", "Frames and requests refused, by reason.");
    out += QzMetricLines("qzbroker_stored_messages", "gauge", "Messages stored, all queues together.",
                         static_cast<double>(store.Queued()));
    // Each store figure is fetched by its own call, so the figures of one page may differ by
    // changes made in between.
    out += QzMetricLines("qzbroker_set_aside_messages", "gauge", "Messages set aside for not decoding.",
                         static_cast<double>(store.SetAsideCount()));
    out += QzMetricLines("qzbroker_store_commits_total", "counter", "Store commits that wrote changes.",
                         static_cast<double>(store.Commits()));
    out += store.BatchSizes().Render("qzbroker_store_batch_changes", "Changes written per commit.");
    out += store.CommitSeconds().Render("qzbroker_store_commit_seconds", "Time of a commit, its sync included.");
    out += QzMetricLines("qzbroker_store_disk_full", "gauge", "1 while the disk is full and new messages are refused.",
                         store.DiskFull() ? 1 : 0);
    out += QzMetricLines("qzbroker_store_disk_full_events_total", "counter", "Times the disk was found full.",
                         static_cast<double>(store.DiskFullEvents()));
    // Appended as it comes, so the callback must supply whole lines in the same text format.
    if (m_sources.moreMetrics)
        out += m_sources.moreMetrics();
    return out;
}

std::string CQzMonitorServer::SessionsJson() const
{
    nlohmann::json sessions = nlohmann::json::array();
    for (const SQzSessionSnapshot& s : m_sources.pRegistry->Sessions()) {
        nlohmann::json one = {{"name", s.strName},           {"mode", ModeName(s.nMode)},
                              {"channel", s.strChannel},     {"since", QzUtcSeconds(s.nSinceMillis)},
                              {"frames_in", s.nFramesIn},    {"frames_out", s.nFramesOut}};
        // An empty peer becomes JSON null, so the key is present in every object.
        one["peer"] = s.strPeer.empty() ? nlohmann::json() : nlohmann::json(s.strPeer);
        sessions.push_back(one);
    }
    // Names may hold bytes that are not UTF-8; "replace" substitutes them, where the default would
    // throw out of a callback run by a C library. The -1 keeps the output on one line.
    return sessions.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string CQzMonitorServer::QueuesJson() const
{
    nlohmann::json queues = nlohmann::json::array();
    // Read once, so all ages refer to the same moment.
    int64_t nNow = NowMillis();
    for (const CQzMessageStore::SQueueInfo& q : m_sources.pStore->Queues()) {
        // Dividing as double keeps the fraction: a time of 12500 and an arrival of 10000 give 2.5
        // seconds.
        queues.push_back({{"name", q.strName},
                          {"depth", q.nDepth},
                          {"oldest_age_seconds", static_cast<double>(nNow - q.nOldestArrived) / 1000.0}});
    }
    return queues.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}
