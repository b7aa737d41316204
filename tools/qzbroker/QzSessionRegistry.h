// The names connected to the broker: a name belongs to at most one session at a time, and a
// session is reached through its wake-up to tell it that messages wait for it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

class CQzClusterLink;
class CQzWakeEvent;

// What a session tells the monitoring about itself; owned by the session, registered with its
// name. The counters change on the session's thread while others read them.
struct SQzSessionInfo {
    std::string strName;
    long nMode = -1;
    std::string strChannel;  // "tcp" or "pipe"
    std::string strPeer;     // the fixed peer of the synchronous mode
    int64_t nSinceMillis = 0;  // login, milliseconds since 1970, UTC
    std::atomic<long> nFramesIn{0};
    std::atomic<long> nFramesOut{0};
};

// A copy of a session's info, for the monitoring.
struct SQzSessionSnapshot {
    std::string strName;
    long nMode = -1;
    std::string strChannel;
    std::string strPeer;
    int64_t nSinceMillis = 0;
    long nFramesIn = 0;
    long nFramesOut = 0;
};

class CQzSessionRegistry {
public:
    // How long a login waits for a name that another session still holds.
    static constexpr std::chrono::milliseconds kClaimWait{500};

    // On a node of a cluster names are held across every node: a claim also holds the name in
    // the cluster, and look-ups see the names of every node. Set before any claim.
    void SetCluster(CQzClusterLink* pCluster) { m_pCluster = pCluster; }

    // Registers the name for a session: qzSuccess, or qzConnectionAlreadyExists when another
    // session (on a cluster: of any node, or the cluster cannot tell) still holds it after a short wait. The wait covers a client that logs in again
    // right after its Close, before the old session has noticed the end of its connection.
    long Claim(const std::string& name, long nMode, CQzWakeEvent* pWake, const SQzSessionInfo* pInfo = nullptr);
    // Frees the name when this session holds it.
    void Release(const std::string& name, CQzWakeEvent* pWake);

    // Whether the name is connected here (on a cluster: on any node).
    bool IsConnected(const std::string& name) const;
    // The mode the name logged in with; -1 when it is not connected.
    long ModeOf(const std::string& name) const;
    // The connected names (on a cluster: of every node) matching the pattern ('*': any run), in
    // name order, except the name given as except.
    std::vector<std::string> Match(const std::string& pattern, const std::string& except) const;
    // Signals the session of the name, if one is connected.
    void Wake(const std::string& name) const;
    void WakeAll() const;
    size_t Count() const;
    // The framed sessions connected now (those that registered their info), in name order.
    std::vector<SQzSessionSnapshot> Sessions() const;

private:
    bool Holds(const std::string& name, CQzWakeEvent* pWake) const;
    void Erase(const std::string& name, CQzWakeEvent* pWake);

    struct SEntry {
        long nMode;
        CQzWakeEvent* pWake;
        const SQzSessionInfo* pInfo;
    };
    // Shared for lookups and wake-ups (many sessions at once), exclusive for changes; never held
    // during a transfer. A wake-up signals under the shared lock, so its session cannot release
    // the name and go meanwhile.
    mutable std::shared_mutex m_lock;
    std::condition_variable_any m_released;
    std::map<std::string, SEntry> m_names;
    CQzClusterLink* m_pCluster = nullptr;
};
