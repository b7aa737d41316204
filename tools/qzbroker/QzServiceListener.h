// A listener of one of the broker's services beside the framed channels (HTTP, mail): one
// accepting thread, one thread per connection up to a bound, and a stop that cuts every
// connection and joins every thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "qzbroker/platform/QzListenSocket.h"
#include "qzbroker/platform/QzThread.h"

class CQzBrokerLog;

// One accepted connection of a service, served on its own thread.
class CQzServiceConnection {
public:
    virtual ~CQzServiceConnection() = default;
    // The whole life of the connection; returns when it has ended.
    virtual void Run() = 0;
    // From any thread: cuts the connection so that Run returns at once.
    virtual void Stop() = 0;
};

class CQzServiceListener {
public:
    // Makes the connection object for an accepted descriptor (which it then owns).
    using Factory = std::function<std::unique_ptr<CQzServiceConnection>(int nFd, const std::string& origin)>;

    // pszName names the service in log lines ("http", "mail").
    CQzServiceListener(const char* pszName, CQzBrokerLog& log, long nMaxConnections);
    ~CQzServiceListener();
    CQzServiceListener(const CQzServiceListener&) = delete;
    CQzServiceListener& operator=(const CQzServiceListener&) = delete;

    // Binds address:port (0 picks a free port) and starts accepting. Returns 0, or the errno
    // value with *pstrError.
    int Start(const std::string& address, uint16_t nPort, Factory factory, std::string* pstrError);
    void Stop();
    uint16_t Port() const { return m_listener.nPort; }
    size_t ConnectionCount();

private:
    struct SEntry {
        std::unique_ptr<CQzServiceConnection> pConnection;
        CQzThread thread;
        std::atomic<bool> bDone{false};
    };
    void AcceptLoop();
    void StartConnection(int nFd, const std::string& origin);
    void Reap();

    std::string m_strName;
    CQzBrokerLog& m_log;
    long m_nMaxConnections;
    Factory m_factory;
    SQzListener m_listener;
    CQzThread m_acceptThread;
    std::atomic<bool> m_bStopping{false};
    std::mutex m_lock;  // guards the connection list
    std::list<std::unique_ptr<SEntry>> m_connections;
    bool m_bStarted = false;
};
