// A listener of the broker: one accepting thread, one thread per connection up to a bound
// (which several listeners may share), and a stop that cuts every connection and joins every
// thread. It serves the framed channels (TCP, pipe) and the HTTP and mail services alike.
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

// One accepted connection, served on its own thread.
class CQzServiceConnection {
public:
    virtual ~CQzServiceConnection() = default;
    // The whole life of the connection; returns when it has ended.
    virtual void Run() = 0;
    // From any thread: ends the connection as soon as possible, so that Run returns.
    virtual void Stop() = 0;
};

// The most connections at once, counted over the listeners that share it.
class CQzConnectionLimit {
public:
    explicit CQzConnectionLimit(long nMax) : m_nMax(nMax) {}
    CQzConnectionLimit(const CQzConnectionLimit&) = delete;
    CQzConnectionLimit& operator=(const CQzConnectionLimit&) = delete;

    // Takes a place; FALSE when all are taken.
    bool Take();
    void Give() { m_nCount.fetch_sub(1); }
    long Count() const { return m_nCount.load(); }
    long Max() const { return m_nMax; }

private:
    const long m_nMax;
    std::atomic<long> m_nCount{0};
};

class CQzServiceListener {
public:
    // Makes the connection object for an accepted descriptor (which it then owns).
    using Factory = std::function<std::unique_ptr<CQzServiceConnection>(int nFd, const std::string& origin)>;

    // pszName names the listener in log lines and origins ("tcp", "http"...); limit outlives it.
    CQzServiceListener(const char* pszName, CQzBrokerLog& log, CQzConnectionLimit& limit);
    ~CQzServiceListener();
    CQzServiceListener(const CQzServiceListener&) = delete;
    CQzServiceListener& operator=(const CQzServiceListener&) = delete;

    // Binds address:port (0 picks a free port) and starts accepting. Returns 0, or the errno
    // value with *pstrError.
    int Start(const std::string& address, uint16_t nPort, Factory factory, std::string* pstrError);
    // Starts accepting on a listener already bound, which it then owns. Accepted TCP
    // connections get keep-alive when asked for.
    void Start(const SQzListener& listener, Factory factory, bool bKeepAlive);
    void Stop();
    uint16_t Port() const { return m_listener.nPort; }
    // Whether its accepting thread runs.
    bool Accepting() const { return m_bAccepting.load(); }
    const std::string& Path() const { return m_listener.strPath; }

private:
    struct SEntry {
        std::unique_ptr<CQzServiceConnection> pConnection;
        CQzThread thread;
        std::atomic<bool> bDone{false};
    };
    void AcceptLoop();
    void StartConnection(int nFd, const std::string& origin);
    // Joins the threads of the connections that have ended and gives their places back.
    void Reap();
    // Joins the threads of the entries, destroys them and gives their places back.
    void GiveBack(std::list<std::unique_ptr<SEntry>>* pEntries);

    std::string m_strName;
    CQzBrokerLog& m_log;
    CQzConnectionLimit& m_limit;
    Factory m_factory;
    bool m_bKeepAlive = true;
    SQzListener m_listener;
    CQzThread m_acceptThread;
    std::atomic<bool> m_bStopping{false};
    std::atomic<bool> m_bAccepting{false};
    std::mutex m_lock;  // guards the connection list
    std::list<std::unique_ptr<SEntry>> m_connections;
    bool m_bStarted = false;
};
