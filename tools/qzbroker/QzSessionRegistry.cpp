/*
 * Keeps a map from each connected name to its mode, wake-up and optional info. A claim enters the
 * name in this map first and then asks the cluster, if one is set; a release goes the other way,
 * cluster first and map last. Erasing an entry notifies the claims that wait for a name. The
 * wake-up pointer doubles as proof of ownership, so a session must pass the same one to Claim and
 * Release.
 */
#include "qzbroker/QzSessionRegistry.h"

#include "qzbroker/QzClusterLink.h"
#include "qzbroker/platform/QzSqliteDb.h"
#include "qzbroker/platform/QzWakeEvent.h"
#include "qzkernel/QzReturnCode.h"

long CQzSessionRegistry::Claim(const std::string& name, long nMode, CQzWakeEvent* pWake, const SQzSessionInfo* pInfo)
{
    {
        std::unique_lock<std::shared_mutex> guard(m_lock);
        // The wait gives up the lock while it sleeps, so that a release can erase the name, and
        // looks the name up again when notified. It yields false if the name is still taken after
        // kClaimWait, 500 ms.
        bool bFree = m_released.wait_for(guard, kClaimWait, [&] { return m_names.count(name) == 0; });
        if (!bFree)
            return qzConnectionAlreadyExists;
        m_names.emplace(name, SEntry{nMode, pWake, pInfo});
    }
    // Held here first, so that no other session of this node claims it meanwhile.
    if (!m_pCluster || m_pCluster->ClaimName(name) == qzSuccess)
        return qzSuccess;
    // The cluster did not grant the name, so the local entry is taken back; left in place, it
    // would block later claims here.
    Erase(name, pWake);
    return qzConnectionAlreadyExists;
}

void CQzSessionRegistry::Release(const std::string& name, CQzWakeEvent* pWake)
{
    // A caller that does not hold the name stops here, before it could make the cluster drop a
    // name that another session of this node owns.
    if (!Holds(name, pWake))
        return;
    // The cluster lets the name go before this node's claims may take it again.
    if (m_pCluster)
        m_pCluster->ReleaseName(name);
    Erase(name, pWake);
}

bool CQzSessionRegistry::Holds(const std::string& name, CQzWakeEvent* pWake) const
{
    std::shared_lock<std::shared_mutex> guard(m_lock);
    auto it = m_names.find(name);
    return it != m_names.end() && it->second.pWake == pWake;
}

void CQzSessionRegistry::Erase(const std::string& name, CQzWakeEvent* pWake)
{
    std::lock_guard<std::shared_mutex> guard(m_lock);
    auto it = m_names.find(name);
    if (it == m_names.end() || it->second.pWake != pWake)
        return;
    m_names.erase(it);
    // Waiters for different names share one condition: with A and B awaited and B erased,
    // notify_one could wake the waiter for A and leave the one for B asleep.
    m_released.notify_all();
}

bool CQzSessionRegistry::IsConnected(const std::string& name) const
{
    return ModeOf(name) >= 0 || (m_pCluster && m_pCluster->IsHeld(name));
}

long CQzSessionRegistry::ModeOf(const std::string& name) const
{
    std::shared_lock<std::shared_mutex> guard(m_lock);
    auto it = m_names.find(name);
    return it == m_names.end() ? -1 : it->second.nMode;
}

std::vector<std::string> CQzSessionRegistry::Match(const std::string& pattern, const std::string& except) const
{
    std::vector<std::string> names;
    auto add = [&](const std::string& name) {
        if (name != except && QzPatternMatch(pattern.c_str(), name.c_str()))
            names.push_back(name);
    };
    if (m_pCluster) {
        for (const std::string& name : m_pCluster->HeldNames())
            add(name);
        return names;
    }
    std::shared_lock<std::shared_mutex> guard(m_lock);
    for (const auto& entry : m_names)
        add(entry.first);
    return names;
}

void CQzSessionRegistry::Wake(const std::string& name) const
{
    std::shared_lock<std::shared_mutex> guard(m_lock);
    auto it = m_names.find(name);
    if (it != m_names.end() && it->second.pWake)
        it->second.pWake->Signal();
}

void CQzSessionRegistry::WakeAll() const
{
    std::shared_lock<std::shared_mutex> guard(m_lock);
    for (const auto& entry : m_names) {
        if (entry.second.pWake)
            entry.second.pWake->Signal();
    }
}

size_t CQzSessionRegistry::Count() const
{
    std::shared_lock<std::shared_mutex> guard(m_lock);
    return m_names.size();
}

std::vector<SQzSessionSnapshot> CQzSessionRegistry::Sessions() const
{
    // An entry's info lives as long as its name is registered: a session releases the name,
    // under the exclusive lock, before its info goes.
    std::shared_lock<std::shared_mutex> guard(m_lock);
    std::vector<SQzSessionSnapshot> sessions;
    for (const auto& entry : m_names) {
        const SQzSessionInfo* p = entry.second.pInfo;
        // Entries claimed without info are passed over, so the result can be shorter than Count().
        if (!p)
            continue;
        sessions.push_back({p->strName, p->nMode, p->strChannel, p->strPeer, p->nSinceMillis, p->nFramesIn.load(),
                            p->nFramesOut.load()});
    }
    return sessions;
}
