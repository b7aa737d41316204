/*
 * Accepts connections on one thread and serves each on a thread of its own, within a limit that
 * other listeners may share. AcceptLoop takes a place from the limit, has the factory build the
 * connection and lists it in m_connections; when Run returns, the entry is marked done and a later
 * Reap joins it. Each place taken is given back once, either by GiveBack or when no thread could
 * be started. Stop ends the accepting first and the connections after it.
 */
#include "qzbroker/QzServiceListener.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "qzbroker/QzBrokerLog.h"
#include "qzbroker/QzBrokerServer.h"

namespace {

// How often the accepting thread looks at the stop flag.
const int ACCEPT_POLL_MS = 200;
const size_t ACCEPT_STACK_BYTES = 128 * 1024;

}  // namespace

bool CQzConnectionLimit::Take()
{
    long n = m_nCount.load();
    // A failed exchange reloads n, so the bound is tested again on the fresh count and two threads
    // cannot both take the last place.
    while (n < m_nMax) {
        if (m_nCount.compare_exchange_weak(n, n + 1))
            return true;
    }
    return false;
}

CQzServiceListener::CQzServiceListener(const char* pszName, CQzBrokerLog& log, CQzConnectionLimit& limit)
    : m_strName(pszName), m_log(log), m_limit(limit)
{
}

CQzServiceListener::~CQzServiceListener()
{
    Stop();
}

int CQzServiceListener::Start(const std::string& address, uint16_t nPort, Factory factory, std::string* pstrError)
{
    std::string what;
    SQzListener listener;
    int nError = QzListenTcp(address.c_str(), nPort, &listener, &what);
    if (nError != 0) {
        *pstrError = m_strName + " " + address + ":" + std::to_string(nPort) + " " + what + ": " + std::strerror(nError);
        return nError;
    }
    Start(listener, std::move(factory), true);
    m_log.Info("listening on " + m_strName + " " + address + ":" + std::to_string(m_listener.nPort));
    return 0;
}

void CQzServiceListener::Start(const SQzListener& listener, Factory factory, bool bKeepAlive)
{
    // The accepting thread reads these members without a lock, so they are set before it starts.
    m_listener = listener;
    m_factory = std::move(factory);
    m_bKeepAlive = bKeepAlive;
    m_bStarted = true;
    m_acceptThread.Start([this] { AcceptLoop(); }, ACCEPT_STACK_BYTES);
}

void CQzServiceListener::AcceptLoop()
{
    m_bAccepting = true;
    while (!m_bStopping.load()) {
        std::string origin;
        int nFd = QzListenerAccept(m_listener, ACCEPT_POLL_MS, &origin);
        // Runs on every pass, even when nothing was accepted, so places of ended connections come
        // back before the limit is asked below.
        Reap();
        if (nFd == QZ_ACCEPT_FAILED) {
            // Out of descriptors or memory: the pending connection stays queued meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(ACCEPT_POLL_MS));
            continue;
        }
        if (nFd < 0)
            continue;
        if (!m_limit.Take()) {
            m_log.Warn(m_strName + " connection refused: " + std::to_string(m_limit.Max()) + " sessions already");
            // No connection object owns the descriptor yet, so it is closed here.
            QzCloseDescriptor(nFd);
            continue;
        }
        if (m_bKeepAlive)
            QzSocketKeepAlive(nFd);
        StartConnection(nFd, m_strName + " " + origin);
    }
    m_bAccepting = false;
}

void CQzServiceListener::StartConnection(int nFd, const std::string& origin)
{
    auto pEntry = std::make_unique<SEntry>();
    pEntry->pConnection = m_factory(nFd, origin);
    // The thread keeps this plain pointer; moving the unique_ptr into the list leaves the entry at
    // the same address.
    SEntry* p = pEntry.get();
    std::lock_guard<std::mutex> guard(m_lock);
    if (!p->thread.Start(
            [p] {
                p->pConnection->Run();
                // Set last, since Reap may pick the entry for destruction from here on.
                p->bDone = true;
            },
            QZ_SESSION_STACK_BYTES)) {
        m_log.Error(m_strName + " connection refused: no thread for it");
        m_limit.Give();
        return;  // the connection object closes the descriptor
    }
    m_connections.push_back(std::move(pEntry));
}

void CQzServiceListener::Reap()
{
    std::list<std::unique_ptr<SEntry>> ended;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if ((*it)->bDone.load()) {
                ended.push_back(std::move(*it));
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined and destroyed outside the lock; each thread has left Run.
    GiveBack(&ended);
}

// A second call returns at once, so the destructor may follow an explicit Stop. m_bStopping stays
// set, which means a stopped listener cannot accept again.
void CQzServiceListener::Stop()
{
    if (!m_bStarted)
        return;
    m_bStarted = false;
    m_bStopping = true;
    // Joined before the list is emptied, so no connection can be added behind the swap. The loop
    // may first finish an accept wait of up to ACCEPT_POLL_MS.
    m_acceptThread.Join();
    QzListenerClose(&m_listener);
    std::list<std::unique_ptr<SEntry>> all;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto& pEntry : m_connections)
            pEntry->pConnection->Stop();
        all.swap(m_connections);
    }
    // Every connection is cut, so each thread leaves its transfer at once.
    GiveBack(&all);
}

// Places are given back only after the join, so the limit still counts connections whose threads
// are finishing. The size is read first because clear empties the list.
void CQzServiceListener::GiveBack(std::list<std::unique_ptr<SEntry>>* pEntries)
{
    size_t n = pEntries->size();
    pEntries->clear();  // joins the threads
    for (; n > 0; --n)
        m_limit.Give();
}
