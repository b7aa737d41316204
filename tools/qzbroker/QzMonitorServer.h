// The broker's monitoring over HTTP (off unless a port is given): GET /healthz, /metrics in the
// Prometheus text format, /sessions and /queues as JSON. It reads the broker's parts and never
// changes them; requests are served by libmicrohttpd on a thread of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CQzMessageStore;
class CQzSessionRegistry;
struct SQzBrokerMetrics;
struct MHD_Daemon;

// What the monitoring reads; every part outlives the server.
struct SQzMonitorSources {
    const CQzSessionRegistry* pRegistry = nullptr;
    CQzMessageStore* pStore = nullptr;
    const SQzBrokerMetrics* pMetrics = nullptr;
    // What keeps the broker from working now ("" when nothing does).
    std::function<std::string()> problems;
    // Lines that /healthz adds after its verdict, and metric lines /metrics adds (on a node of
    // a cluster: its connection and names); may be empty.
    std::function<std::string()> healthDetails;
    std::function<std::string()> moreMetrics;
};

class CQzMonitorServer {
public:
    explicit CQzMonitorServer(SQzMonitorSources sources) : m_sources(std::move(sources)) {}
    ~CQzMonitorServer() { Stop(); }
    CQzMonitorServer(const CQzMonitorServer&) = delete;
    CQzMonitorServer& operator=(const CQzMonitorServer&) = delete;

    // Listens on address:port (an IPv4 address; port 0 picks a free one); FALSE with *pstrError.
    bool Start(const std::string& address, uint16_t nPort, std::string* pstrError);
    void Stop();
    uint16_t Port() const { return m_nPort; }

    // The bodies of the answers: status 200 or 503 for /healthz, with its text.
    int Health(std::string* pBody) const;
    std::string Metrics() const;
    std::string SessionsJson() const;
    std::string QueuesJson() const;

private:
    SQzMonitorSources m_sources;
    MHD_Daemon* m_pDaemon = nullptr;
    uint16_t m_nPort = 0;
};
