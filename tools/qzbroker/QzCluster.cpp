#include "qzbroker/QzCluster.h"

#include <nats/nats.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "qzbroker/QzBrokerLog.h"
#include "qzbroker/QzMessageStore.h"
#include "qzbroker/QzSessionRegistry.h"
#include "qzkernel/QzByteOrder.h"
#include "qzkernel/QzReturnCode.h"

const char QZ_CLUSTER_STREAM[] = "QZ_MESSAGES";
const char QZ_CLUSTER_SUBJECTS[] = "qz.msg.*";
const char QZ_CLUSTER_BUCKET[] = "qz_names";

namespace {

const char kSubjectPrefix[] = "qz.msg.";
const char kHex[] = "0123456789abcdef";
const int64_t kNanosPerMilli = 1000000;
// A delivery not acknowledged within this time is made again: one lost with the connection to
// a server that died comes back, and one that waits for a slow endpoint only replaces the
// delivery its copy is acknowledged with.
const int64_t kAckWaitMillis = 10 * 1000;
const size_t kAckedKept = 1 << 18;
// How long a claim waits for the messages already kept for the name to reach the local store.
const int kBacklogWaitMillis = 3000;
// How long a claim retries while the consumer of a node that died is still known.
const int kConsumerRetryMillis = 10000;
const int64_t kRequestMillis = 5000;
// A publish is tried for this long in all, each try waiting this long for its answer.
const int kPublishMillis = 15000;
const int64_t kPublishTryMillis = 2000;

std::string StatusText(natsStatus s, jsErrCode nJsError = static_cast<jsErrCode>(0))
{
    std::string text = natsStatus_GetText(s);
    const char* pszLast = nats_GetLastError(nullptr);
    if (pszLast && *pszLast)
        text += std::string(" (") + pszLast + ")";
    if (nJsError != 0)
        text += " [JetStream error " + std::to_string(static_cast<int>(nJsError)) + "]";
    return text;
}

std::vector<std::string> SplitUrls(const std::string& text)
{
    std::vector<std::string> urls;
    size_t nPos = 0;
    while (nPos <= text.size()) {
        size_t nComma = text.find(',', nPos);
        if (nComma == std::string::npos)
            nComma = text.size();
        std::string url = text.substr(nPos, nComma - nPos);
        if (!url.empty())
            urls.push_back(url);
        nPos = nComma + 1;
    }
    return urls;
}

void AppendCounted(std::string* pOut, const std::string& text)
{
    unsigned char length[4];
    QzPutLE32(length, static_cast<uint32_t>(text.size()));
    pOut->append(reinterpret_cast<const char*>(length), 4);
    pOut->append(text);
}

bool ReadCounted(const char** pp, size_t* pnLeft, std::string* pText)
{
    if (*pnLeft < 4)
        return false;
    uint32_t n = QzGetLE32(reinterpret_cast<const unsigned char*>(*pp));
    if (n > *pnLeft - 4)
        return false;
    pText->assign(*pp + 4, n);
    *pp += 4 + n;
    *pnLeft -= 4 + n;
    return true;
}

std::string DefaultNode(const SQzBrokerSettings& settings)
{
    char szHost[256] = {0};
    if (gethostname(szHost, sizeof(szHost) - 1) != 0)
        szHost[0] = 0;
    return std::string(*szHost ? szHost : "node") + ":" + std::to_string(settings.nPort);
}

}  // namespace

std::string QzClusterToken(const std::string& name)
{
    std::string token;
    token.reserve(name.size() * 2);
    for (char ch : name) {
        unsigned char c = static_cast<unsigned char>(ch);
        token += kHex[c >> 4];
        token += kHex[c & 15];
    }
    return token;
}

bool QzClusterName(const std::string& token, std::string* pName)
{
    if (token.empty() || token.size() % 2 != 0)
        return false;
    std::string name;
    for (size_t i = 0; i < token.size(); i += 2) {
        const char* pHigh = std::strchr(kHex, token[i]);
        const char* pLow = std::strchr(kHex, token[i + 1]);
        if (!pHigh || !pLow || !*pHigh || !*pLow)
            return false;
        name += static_cast<char>((pHigh - kHex) * 16 + (pLow - kHex));
    }
    *pName = name;
    return true;
}

std::string QzClusterPayload(const std::string& sender, const std::string& messageId, const std::string& body)
{
    std::string payload;
    payload.reserve(8 + sender.size() + messageId.size() + body.size());
    AppendCounted(&payload, sender);
    AppendCounted(&payload, messageId);
    payload.append(body);
    return payload;
}

bool QzClusterUnpack(const char* p, size_t n, std::string* pSender, std::string* pMessageId, std::string* pBody)
{
    if (!ReadCounted(&p, &n, pSender) || !ReadCounted(&p, &n, pMessageId) || n == 0)
        return false;
    pBody->assign(p, n);
    return true;
}

std::string QzClusterShownUrls(const std::string& urls)
{
    std::string shown;
    for (const std::string& url : SplitUrls(urls)) {
        std::string one = url;
        size_t nScheme = one.find("://");
        size_t nStart = nScheme == std::string::npos ? 0 : nScheme + 3;
        size_t nAt = one.find('@', nStart);
        if (nAt != std::string::npos && one.find('/', nStart) > nAt)
            one = one.substr(0, nStart) + "***" + one.substr(nAt);
        shown += (shown.empty() ? "" : ",") + one;
    }
    return shown;
}

CQzCluster::CQzCluster(const SQzBrokerSettings& settings, CQzBrokerLog& log, CQzMessageStore& store,
                       CQzSessionRegistry& registry)
    : m_settings(settings), m_log(log), m_store(store), m_registry(registry),
      m_strNode(settings.strNode.empty() ? DefaultNode(settings) : settings.strNode),
      m_strShownUrls(QzClusterShownUrls(settings.strCluster)),
      m_strInstance(m_strNode + "-" + std::to_string(getpid()) + "-" +
                    std::to_string(std::chrono::system_clock::now().time_since_epoch().count()))
{
}

CQzCluster::~CQzCluster()
{
    Stop();
}

int CQzCluster::Start(std::string* pstrError)
{
    std::vector<std::string> urls = SplitUrls(m_settings.strCluster);
    std::vector<const char*> servers;
    for (const std::string& url : urls)
        servers.push_back(url.c_str());
    natsOptions* pOpts = nullptr;
    natsStatus s = natsOptions_Create(&pOpts);
    if (s == NATS_OK)
        s = natsOptions_SetServers(pOpts, servers.data(), static_cast<int>(servers.size()));
    if (s == NATS_OK)
        s = natsOptions_SetName(pOpts, ("qzbroker " + m_strNode).c_str());
    // Reconnects for ever, to whichever server of the list answers; messages published
    // meanwhile wait in the client's buffer or fail with their code.
    if (s == NATS_OK)
        s = natsOptions_SetMaxReconnect(pOpts, -1);
    if (s == NATS_OK)
        s = natsOptions_SetReconnectWait(pOpts, 250);
    if (s == NATS_OK)
        s = natsOptions_SetTimeout(pOpts, 2000);
    if (s == NATS_OK)
        s = natsOptions_UseGlobalMessageDelivery(pOpts, true);
    if (s == NATS_OK)
        s = natsConnection_Connect(&m_pConn, pOpts);
    natsOptions_Destroy(pOpts);
    if (s != NATS_OK) {
        *pstrError = "cluster " + m_strShownUrls + " cannot be reached: " + StatusText(s);
        return 2;
    }
    jsOptions jsOpts;
    jsOptions_Init(&jsOpts);
    jsOpts.Wait = kRequestMillis;
    s = natsConnection_JetStream(&m_pJs, m_pConn, &jsOpts);
    if (s != NATS_OK) {
        *pstrError = "cluster " + m_strShownUrls + ": no JetStream: " + StatusText(s);
        return 2;
    }
    int r = Bind(pstrError);
    if (r != 0)
        return r;
    m_store.SetRemovalHook([this](int64_t nId) { OnRemoved(nId); });
    m_renewer = std::thread([this] { RenewLoop(); });
    m_log.Info("cluster node " + m_strNode + " joined through " + m_strShownUrls + " (" +
               std::to_string(m_settings.nClusterReplicas) + " replicas, names free " +
               std::to_string(m_settings.nClusterNameTtl) + " s after their node stops renewing them)");
    return 0;
}

// The stream and the bucket, made by the first node and found by the others. A cluster that
// has just started needs a moment to elect their leaders, so failures are retried.
int CQzCluster::Bind(std::string* pstrError)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(m_settings.nClusterStartWait);
    const char* subjects[] = {QZ_CLUSTER_SUBJECTS};
    std::string last;
    while (std::chrono::steady_clock::now() < deadline) {
        jsStreamConfig stream;
        jsStreamConfig_Init(&stream);
        stream.Name = QZ_CLUSTER_STREAM;
        stream.Subjects = subjects;
        stream.SubjectsLen = 1;
        stream.Retention = js_WorkQueuePolicy;
        stream.Storage = js_FileStorage;
        stream.Replicas = m_settings.nClusterReplicas;
        // A recipient's queue is bounded as on one broker: past it a message is refused.
        stream.MaxMsgsPerSubject = m_settings.nQueueLimit;
        stream.Discard = js_DiscardNew;
        stream.DiscardNewPerSubject = true;
        jsErrCode nJsError = static_cast<jsErrCode>(0);
        jsStreamInfo* pInfo = nullptr;
        natsStatus s = js_AddStream(&pInfo, m_pJs, &stream, nullptr, &nJsError);
        jsStreamInfo_Destroy(pInfo);
        if (s != NATS_OK && nJsError == JSStreamNameExistErr)
            s = NATS_OK;  // made by another node
        if (s == NATS_OK && !m_pKv) {
            kvConfig bucket;
            kvConfig_Init(&bucket);
            bucket.Bucket = QZ_CLUSTER_BUCKET;
            bucket.History = 1;
            bucket.TTL = m_settings.nClusterNameTtl * 1000 * kNanosPerMilli;
            bucket.StorageType = js_FileStorage;
            bucket.Replicas = static_cast<int>(m_settings.nClusterReplicas);
            s = js_CreateKeyValue(&m_pKv, m_pJs, &bucket);
            if (s != NATS_OK)
                s = js_KeyValue(&m_pKv, m_pJs, QZ_CLUSTER_BUCKET);
        }
        if (s == NATS_OK)
            return 0;
        last = StatusText(s, nJsError);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    *pstrError = "cluster " + m_strShownUrls + ": JetStream did not make the message stream and the names' bucket within " +
                 std::to_string(m_settings.nClusterStartWait) + " s: " + last;
    return 2;
}

void CQzCluster::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bStopping = true;
    }
    m_stopWait.notify_all();
    if (m_renewer.joinable())
        m_renewer.join();
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& held : m_held)
            names.push_back(held.first);
    }
    for (const std::string& name : names)
        ReleaseName(name);
    m_store.SetRemovalHook(nullptr);
    if (m_pKv)
        kvStore_Destroy(m_pKv);
    m_pKv = nullptr;
    if (m_pJs)
        jsCtx_Destroy(m_pJs);
    m_pJs = nullptr;
    if (m_pConn) {
        natsConnection_Close(m_pConn);
        natsConnection_Destroy(m_pConn);
    }
    m_pConn = nullptr;
    m_orphans.clear();
}

bool CQzCluster::Connected() const
{
    return m_pConn && natsConnection_Status(m_pConn) == NATS_CONN_STATUS_CONNECTED;
}

size_t CQzCluster::NamesHere() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_held.size();
}

long CQzCluster::ClaimName(const std::string& name)
{
    if (!m_pKv)
        return qzNotConnected;
    const std::string key = QzClusterToken(name);
    uint64_t nRevision = 0;
    natsStatus s = kvStore_CreateString(&nRevision, m_pKv, key.c_str(), m_strNode.c_str());
    if (s != NATS_OK) {
        // The create fails on a key that exists; anything else is the cluster's fault.
        if (IsHeld(name))
            return qzConnectionAlreadyExists;
        m_log.Warn("cluster: name " + name + " not registered: " + StatusText(s));
        return qzNotConnected;
    }
    SHeld held;
    held.nRevision = nRevision;
    long r = Subscribe(name, &held);
    if (r != qzSuccess) {
        kvStore_Delete(m_pKv, key.c_str());
        return r;
    }
    WaitDelivered(held.pSub, *held.pConsumer);
    std::lock_guard<std::mutex> guard(m_lock);
    m_held.emplace(name, std::move(held));
    return qzSuccess;
}

// The consumer of the name's subject: every message kept for it, in order, acknowledged one by
// one. The work queue allows one consumer per subject: while the stream still knows that of a
// node that died, the claim tries again.
long CQzCluster::Subscribe(const std::string& name, SHeld* pHeld)
{
    const std::string subject = kSubjectPrefix + QzClusterToken(name);
    pHeld->pConsumer = std::make_unique<SConsumer>();
    pHeld->pConsumer->pCluster = this;
    pHeld->pConsumer->strName = name;
    jsSubOptions sub;
    jsSubOptions_Init(&sub);
    sub.Stream = QZ_CLUSTER_STREAM;
    sub.ManualAck = true;
    sub.Config.AckPolicy = js_AckExplicit;
    sub.Config.DeliverPolicy = js_DeliverAll;
    sub.Config.AckWait = kAckWaitMillis * kNanosPerMilli;
    sub.Config.MaxAckPending = std::min<long>(m_settings.nQueueLimit, 10000);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConsumerRetryMillis);
    for (;;) {
        jsErrCode nJsError = static_cast<jsErrCode>(0);
        natsStatus s = js_Subscribe(&pHeld->pSub, m_pJs, subject.c_str(), &CQzCluster::OnMessage,
                                    pHeld->pConsumer.get(), nullptr, &sub, &nJsError);
        if (s == NATS_OK)
            return qzSuccess;
        if (nJsError != JSConsumerWQConsumerNotUniqueErr || std::chrono::steady_clock::now() > deadline) {
            m_log.Warn("cluster: no delivery for " + name + ": " + StatusText(s, nJsError));
            return qzNotConnected;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// A login sees the messages kept for it at once, as on a single broker: the claim returns once
// those the stream had are in the local store (or after a bounded wait).
bool CQzCluster::WaitDelivered(natsSubscription* pSub, SConsumer& consumer)
{
    uint64_t nBefore = consumer.nCallbacks.load();
    jsConsumerInfo* pInfo = nullptr;
    jsErrCode nJsError = static_cast<jsErrCode>(0);
    if (natsSubscription_GetConsumerInfo(&pInfo, pSub, nullptr, &nJsError) != NATS_OK)
        return false;
    uint64_t nTarget = pInfo->Delivered.Consumer + pInfo->NumPending;
    jsConsumerInfo_Destroy(pInfo);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBacklogWaitMillis);
    while (consumer.nCallbacks.load() < nTarget && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return consumer.nCallbacks.load() != nBefore;
}

bool CQzCluster::AwaitKept(const std::string& name)
{
    natsSubscription* pSub = nullptr;
    SConsumer* pConsumer = nullptr;
    {
        // The name's own session (or exchange) asks, so the name stays held meanwhile.
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_held.find(name);
        if (it == m_held.end())
            return false;
        pSub = it->second.pSub;
        pConsumer = it->second.pConsumer.get();
    }
    return WaitDelivered(pSub, *pConsumer);
}

void CQzCluster::ReleaseName(const std::string& name)
{
    SHeld held;
    std::vector<int64_t> copies;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_held.find(name);
        if (it == m_held.end())
            return;
        held = std::move(it->second);
        m_held.erase(it);
        held.pConsumer->bReleased = true;
        // The copies not acknowledged stay kept in the stream for the next login.
        for (auto copy = m_copies.begin(); copy != m_copies.end();) {
            if (copy->second.strName != name) {
                ++copy;
                continue;
            }
            copies.push_back(copy->first);
            m_bySequence.erase(copy->second.nSequence);
            natsMsg_Destroy(copy->second.pMsg);
            copy = m_copies.erase(copy);
        }
    }
    // Cut off from the servers, nothing is waited for: the name expires by itself.
    bool bConnected = Connected();
    Unsubscribe(held, bConnected);
    for (int64_t nId : copies)
        m_store.Remove(nId);
    if (m_pKv && bConnected)
        kvStore_Delete(m_pKv, QzClusterToken(name).c_str());
}

// The consumer goes with its subscription, so that the next login (here or on another node)
// can make its own; no callback runs once the drain is complete.
void CQzCluster::Unsubscribe(SHeld& held, bool bConnected)
{
    if (!held.pSub)
        return;
    bool bDrained = natsSubscription_Drain(held.pSub) == NATS_OK &&
                    natsSubscription_WaitForDrainCompletion(held.pSub, bConnected ? kRequestMillis : 100) == NATS_OK;
    natsSubscription_Destroy(held.pSub);
    held.pSub = nullptr;
    // A callback may still be on its way: its consumer lives until the connection is gone.
    if (!bDrained) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_orphans.push_back(std::move(held.pConsumer));
    }
}

void CQzCluster::OnMessage(natsConnection*, natsSubscription*, natsMsg* pMsg, void* pClosure)
{
    SConsumer* pConsumer = static_cast<SConsumer*>(pClosure);
    pConsumer->pCluster->Deliver(*pConsumer, pMsg);
    pConsumer->nCallbacks++;
}

void CQzCluster::Deliver(SConsumer& consumer, natsMsg* pMsg)
{
    std::string sender, messageId, body;
    jsMsgMetaData* pMeta = nullptr;
    if (natsMsg_GetMetaData(&pMeta, pMsg) != NATS_OK) {
        natsMsg_Destroy(pMsg);
        return;
    }
    uint64_t nSequence = pMeta->Sequence.Stream;
    jsMsgMetaData_Destroy(pMeta);
    if (!QzClusterUnpack(natsMsg_GetData(pMsg), static_cast<size_t>(natsMsg_GetDataLength(pMsg)), &sender, &messageId,
                         &body)) {
        m_log.Error("cluster: message " + std::to_string(nSequence) + " for " + consumer.strName +
                    " has no sender and frame: removed");
        natsMsg_Term(pMsg, nullptr);
        natsMsg_Destroy(pMsg);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (consumer.bReleased) {
            natsMsg_Destroy(pMsg);
            return;
        }
        if (m_acked.count(nSequence) > 0) {
            natsMsg_Ack(pMsg, nullptr);
            natsMsg_Destroy(pMsg);
            return;
        }
        auto known = m_bySequence.find(nSequence);
        if (known != m_bySequence.end()) {
            // Delivered again: the copy already waits; this delivery is the one to acknowledge.
            SCopy& copy = m_copies[known->second];
            natsMsg_Destroy(copy.pMsg);
            copy.pMsg = pMsg;
            return;
        }
        QzCommitTicket ticket = 0;
        std::vector<int64_t> ids;
        long r = m_store.StorePending({consumer.strName}, sender, messageId, body, &ticket, &ids);
        if (r != qzSuccess || ids.empty()) {
            // The local queue is full: the stream offers it again a moment later.
            natsMsg_NakWithDelay(pMsg, 1000, nullptr);
            natsMsg_Destroy(pMsg);
            return;
        }
        m_copies[ids[0]] = SCopy{pMsg, consumer.strName, nSequence};
        m_bySequence[nSequence] = ids[0];
    }
    m_nDelivered++;
    m_registry.Wake(consumer.strName);
}

// The endpoint acknowledged the copy (or it was removed or set aside): the stream lets it go.
void CQzCluster::OnRemoved(int64_t nId)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_copies.find(nId);
    if (it == m_copies.end())
        return;
    natsMsg_Ack(it->second.pMsg, nullptr);
    natsMsg_Destroy(it->second.pMsg);
    m_bySequence.erase(it->second.nSequence);
    NoteAcked(it->second.nSequence);
    m_copies.erase(it);
}

// Under m_lock. A delivery made again while the acknowledgement was on its way arrives within
// moments of it: the last acknowledgement wait's sequences (at most kAckedKept) are kept.
void CQzCluster::NoteAcked(uint64_t nSequence)
{
    auto now = std::chrono::steady_clock::now();
    const auto keep = std::chrono::milliseconds(kAckWaitMillis);
    while (!m_ackOrder.empty() && (now - m_ackOrder.front().first > keep || m_ackOrder.size() >= kAckedKept)) {
        m_acked.erase(m_ackOrder.front().second);
        m_ackOrder.pop_front();
    }
    m_ackOrder.emplace_back(now, nSequence);
    m_acked.insert(nSequence);
}

bool CQzCluster::IsHeld(const std::string& name)
{
    if (!m_pKv)
        return false;
    kvEntry* pEntry = nullptr;
    natsStatus s = kvStore_Get(&pEntry, m_pKv, QzClusterToken(name).c_str());
    bool bHeld = s == NATS_OK && kvEntry_Operation(pEntry) == kvOp_Put;
    kvEntry_Destroy(pEntry);
    return bHeld;
}

std::vector<std::string> CQzCluster::HeldNames()
{
    std::vector<std::string> names;
    if (!m_pKv)
        return names;
    kvKeysList keys;
    std::memset(&keys, 0, sizeof(keys));
    if (kvStore_Keys(&keys, m_pKv, nullptr) != NATS_OK)
        return names;
    for (int i = 0; i < keys.Count; ++i) {
        std::string name;
        if (QzClusterName(keys.Keys[i], &name))
            names.push_back(name);
    }
    kvKeysList_Destroy(&keys);
    std::sort(names.begin(), names.end());
    return names;
}

// A publish whose answer is lost (a server killed, a stream leader moving) is sent again
// under the same message identifier, which the stream keeps once: a sender sees a failover as
// a slower answer, and the message is kept once.
long CQzCluster::Keep(const std::string& recipient, const std::string& sender, const std::string& messageId,
                      const std::string& body)
{
    if (!m_pJs)
        return qzQZSQLDatabaseError;
    const std::string subject = kSubjectPrefix + QzClusterToken(recipient);
    const std::string payload = QzClusterPayload(sender, messageId, body);
    const std::string id = m_strInstance + "-" + std::to_string(++m_nPublished);
    jsPubOptions options;
    jsPubOptions_Init(&options);
    options.MsgId = id.c_str();
    options.MaxWait = kPublishTryMillis;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPublishMillis);
    for (;;) {
        jsPubAck* pAck = nullptr;
        jsErrCode nJsError = static_cast<jsErrCode>(0);
        natsStatus s = js_Publish(&pAck, m_pJs, subject.c_str(), payload.data(), static_cast<int>(payload.size()),
                                  &options, &nJsError);
        jsPubAck_Destroy(pAck);
        if (s == NATS_OK) {
            m_nKept++;
            return qzSuccess;
        }
        // The stream's own refusal (a full queue, a message too large) stays the same.
        bool bRefused = nJsError == JSStreamStoreFailedErr || nJsError == JSStreamMessageExceedsMaximumErr ||
                        s == NATS_MAX_PAYLOAD;
        if (bRefused || std::chrono::steady_clock::now() > deadline) {
            m_log.Warn("cluster: message from " + sender + " for " + recipient + " not kept: " + StatusText(s, nJsError));
            return nJsError == JSStreamStoreFailedErr ? qzWriteBufferFull : qzQZSQLDatabaseError;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void CQzCluster::RenewLoop()
{
    // Three renewals fit in the names' lifetime, so one lost renewal loses no name.
    const auto period = std::chrono::milliseconds(m_settings.nClusterNameTtl * 1000 / 3);
    std::unique_lock<std::mutex> guard(m_lock);
    while (!m_stopWait.wait_for(guard, period, [this] { return m_bStopping; })) {
        guard.unlock();
        Renew();
        guard.lock();
    }
}

void CQzCluster::Renew()
{
    std::vector<std::pair<std::string, uint64_t>> names;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& held : m_held)
            names.emplace_back(held.first, held.second.nRevision);
    }
    for (const auto& name : names) {
        uint64_t nRevision = 0;
        natsStatus s =
            kvStore_UpdateString(&nRevision, m_pKv, QzClusterToken(name.first).c_str(), m_strNode.c_str(), name.second);
        if (s != NATS_OK) {
            m_log.Warn("cluster: lease of " + name.first + " not renewed: " + StatusText(s));
            continue;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_held.find(name.first);
        if (it != m_held.end() && it->second.nRevision == name.second)
            it->second.nRevision = nRevision;
    }
}
