// This broker as one node of a cluster joined through NATS with JetStream. Names live in a
// key-value bucket: a name is created there when a session logs in (the create fails when any
// node holds it), renewed by this node while the session lives, deleted at its end, and gone
// by itself once the bucket's age limit passes without renewal (a node that died). Messages
// for a name are published to its own subject of a work-queue stream (file storage, replicated);
// the node where the name logs in consumes that subject, copies each message into its local
// store for the session to push, and acknowledges it to the stream (which removes it) only once
// the endpoint has acknowledged it, that is once the local copy is removed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qzbroker/QzBrokerConfig.h"
#include "qzbroker/QzClusterLink.h"

class CQzBrokerLog;
class CQzMessageStore;
class CQzSessionRegistry;
struct __natsConnection;
struct __natsMsg;
struct __natsSubscription;
struct __jsCtx;
struct __kvStore;

// The stream that keeps the messages, the subjects of its recipients and the names' bucket.
extern const char QZ_CLUSTER_STREAM[];
extern const char QZ_CLUSTER_SUBJECTS[];
extern const char QZ_CLUSTER_BUCKET[];

// A name as a token of a subject and a key of the bucket (both allow only a few characters).
std::string QzClusterToken(const std::string& name);
// The name back from its token; FALSE when it is no token of a name.
bool QzClusterName(const std::string& token, std::string* pName);
// A kept message's payload: sender and message identifier before the frame's stream, each
// with its length (4 bytes, little-endian).
std::string QzClusterPayload(const std::string& sender, const std::string& messageId, const std::string& body);
bool QzClusterUnpack(const char* p, size_t n, std::string* pSender, std::string* pMessageId, std::string* pBody);
// The servers' URLs as the log and the monitoring show them: a user and password in a URL
// ("nats://user:secret@host:4222") become "***".
std::string QzClusterShownUrls(const std::string& urls);

class CQzCluster : public CQzClusterLink {
public:
    // All outlive the cluster; the store's removals are reported to it from Start to Stop.
    CQzCluster(const SQzBrokerSettings& settings, CQzBrokerLog& log, CQzMessageStore& store,
               CQzSessionRegistry& registry);
    ~CQzCluster() override;
    CQzCluster(const CQzCluster&) = delete;
    CQzCluster& operator=(const CQzCluster&) = delete;

    // Connects to the servers and makes (or finds) the stream and the bucket, waiting up to
    // the start wait for JetStream: 0, or 2 with *pstrError.
    int Start(std::string* pstrError);
    // Lets every name go and closes the connection.
    void Stop();

    long ClaimName(const std::string& name) override;
    void ReleaseName(const std::string& name) override;
    bool AwaitKept(const std::string& name) override;
    bool IsHeld(const std::string& name) override;
    std::vector<std::string> HeldNames() override;
    long Keep(const std::string& recipient, const std::string& sender, const std::string& messageId,
              const std::string& body) override;

    // For the monitoring: whether the connection is up now, the names this node holds, the
    // messages kept through it and delivered here.
    bool Connected() const;
    size_t NamesHere() const;
    long KeptCount() const { return m_nKept.load(); }
    long DeliveredCount() const { return m_nDelivered.load(); }
    const std::string& Node() const { return m_strNode; }
    const std::string& Servers() const { return m_strShownUrls; }

private:
    // The subscription of one name held here, and what its callback needs.
    struct SConsumer {
        CQzCluster* pCluster = nullptr;
        std::string strName;
        std::atomic<bool> bReleased{false};
        std::atomic<uint64_t> nCallbacks{0};  // every delivery, repeated ones too
    };
    struct SHeld {
        uint64_t nRevision = 0;
        __natsSubscription* pSub = nullptr;
        std::unique_ptr<SConsumer> pConsumer;
    };
    // A message copied into the local store, acknowledged to the stream when the copy goes.
    struct SCopy {
        __natsMsg* pMsg = nullptr;
        std::string strName;
        uint64_t nSequence = 0;
    };

    int Bind(std::string* pstrError);
    long Subscribe(const std::string& name, SHeld* pHeld);
    // Waits until the consumer's callbacks have seen every message its stream holds now.
    bool WaitDelivered(__natsSubscription* pSub, SConsumer& consumer);
    void Unsubscribe(SHeld& held, bool bConnected);
    static void OnMessage(__natsConnection* pConn, __natsSubscription* pSub, __natsMsg* pMsg, void* pClosure);
    void Deliver(SConsumer& consumer, __natsMsg* pMsg);
    void OnRemoved(int64_t nId);
    void NoteAcked(uint64_t nSequence);
    void RenewLoop();
    void Renew();

    const SQzBrokerSettings& m_settings;
    CQzBrokerLog& m_log;
    CQzMessageStore& m_store;
    CQzSessionRegistry& m_registry;
    std::string m_strNode;
    std::string m_strShownUrls;
    std::string m_strInstance;  // this process, in the identifiers of its publishes
    std::atomic<uint64_t> m_nPublished{0};
    __natsConnection* m_pConn = nullptr;
    __jsCtx* m_pJs = nullptr;
    __kvStore* m_pKv = nullptr;
    mutable std::mutex m_lock;  // guards what follows; taken before the store's own lock
    std::map<std::string, SHeld> m_held;
    std::map<int64_t, SCopy> m_copies;        // by the local store's number
    std::map<uint64_t, int64_t> m_bySequence;  // the stream's sequence to the local number
    // Sequences acknowledged lately, oldest first: a delivery made again before the stream saw
    // the acknowledgement is acknowledged again, not delivered twice.
    std::deque<std::pair<std::chrono::steady_clock::time_point, uint64_t>> m_ackOrder;
    std::set<uint64_t> m_acked;
    std::vector<std::unique_ptr<SConsumer>> m_orphans;  // of subscriptions whose drain did not end
    std::condition_variable m_stopWait;
    bool m_bStopping = false;
    std::thread m_renewer;
    std::atomic<long> m_nKept{0};
    std::atomic<long> m_nDelivered{0};
};
