// One client connection of the broker, from its login to its end, on a thread of its own.
// The session thread is the only one that transfers on the connection; other threads reach it
// only through its wake-up (messages stored for it, or the broker stopping).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "qzbroker/QzBrokerConfig.h"
#include "qzbroker/QzBrokerMetrics.h"
#include "qzbroker/QzByteBudget.h"
#include "qzbroker/QzDecodedShare.h"
#include "qzbroker/QzSessionRegistry.h"
#include "qzbroker/QzMessageStore.h"
#include "qzbroker/QzServerChannel.h"
#include "qzbroker/QzServiceListener.h"
#include "qzbroker/QzStreamScan.h"
#include "qzbroker/platform/QzWakeEvent.h"
#include "qzkernel/QzFrame.h"

class CQzBrokerLog;
class CQzBrokerTls;
class CQzCredentials;
class CQzPasswordCheckPool;
class CQzSessionRegistry;

// What every session shares; owned by the server, alive longer than any session.
// How every scratch folder of a connection is named, followed by its kind and a unique part.
const char QZ_SCRATCH_PREFIX[] = "qzbroker-";

struct SQzBrokerContext {
    const SQzBrokerSettings* pSettings = nullptr;
    CQzBrokerLog* pLog = nullptr;
    CQzMessageStore* pStore = nullptr;
    CQzSessionRegistry* pRegistry = nullptr;
    const CQzCredentials* pCredentials = nullptr;  // null: every password is accepted
    const std::atomic<bool>* pStopping = nullptr;
    CQzConnectionLimit* pPendingLogins = nullptr;  // null: not bounded
    CQzByteBudget* pDecodeBudget = nullptr;        // what decoded frames hold together; null: not bounded
    CQzPasswordCheckPool* pPasswordChecks = nullptr;  // with pCredentials: where checks run
    SQzBrokerMetrics* pMetrics = nullptr;
    const CQzBrokerTls* pTls = nullptr;  // the TLS listener's certificate; null: no TLS listener
    CQzClusterLink* pCluster = nullptr;  // on a node of a cluster: where messages are kept
    std::string strScratch;  // where connections make their scratch folders ("": the system's)
};

class CQzBrokerSession : public CQzServiceConnection {
public:
    // With bTls the connection starts with the TLS handshake, within the login time-out.
    CQzBrokerSession(const SQzBrokerContext& context, uint64_t nId, std::unique_ptr<CQzServerChannelBase> pChannel,
                     const std::string& origin, bool bTls = false);
    ~CQzBrokerSession() override;
    CQzBrokerSession(const CQzBrokerSession&) = delete;
    CQzBrokerSession& operator=(const CQzBrokerSession&) = delete;

    // The whole life of the session; returns when it has ended.
    void Run() override;
    // From any thread: ends the session as soon as possible (wakes it, cuts its connection).
    void Stop() override;

private:
    long Login();
    long AcceptTls();
    // What is left of the login time-out, counted from the connection's start (at least 1 ms).
    long LoginTimeLeft() const;
    long ReceiveLogin();
    long RecvLoginFrame(CQzFrame& login);
    void GivePendingPlace();
    long CheckLogin(CQzFrame& login);
    long CheckPassword(const std::string& name, const std::string& password);
    long Refuse(long nCode, const char* pszWhat);
    long Serve();
    long OnMarker(int nMarker);
    long ReadMarker(int* pnMarker);
    // The session's one blocking wait: for the client's bytes or news from other threads.
    // *pbNoInputSeen tells that the wait saw no input; FALSE when the wait itself failed.
    bool WaitForInputOrNews(int nFd, SQzWaitOutcome* pOutcome, bool* pbNoInputSeen);
    long ReceiveSyncFrame();
    // Receives a data frame and stores it for the targets (as its bytes when it refers to no
    // file); *pnStored tells the store's answer, the return the transfer's.
    long ReceiveAndStore(const std::vector<std::string>& targets, bool bDurable, const std::string& otherId,
                         long* pnStored);
    // Reads a request frame and its "1*peer"; *pbValid tells whether the peer name is usable.
    long ReadRequest(CQzFrame& request, std::string* pPeer, bool* pbValid);
    // One warn line for a refused request.
    void Refused(const char* pszWhat, long nCode);
    long AsyncSend();
    long AsyncReceive();
    long Deliver(const std::string& peer, bool bLeave);
    long RemoveStored(const std::string& peer, CQzFrame& request);
    long PushNext();
    bool PushWindowHasRoom() const;
    // Whether a push could start now: synchronous mode, room in the window, a message waiting.
    bool WantsPush();
    // After a push failed: whether the session goes on reading what the client sent before its end.
    bool ReadsOnAfterFailedPush();
    long OnReceived();
    long RemoveDelivered(int64_t nId);

    // Frame transfers: the first wait bounded by nTimeout, every later one by the kit's bound.
    long Recv(CQzFrame& frame, long nTimeout);
    long RecvStream(std::string* pStream, long nTimeout, bool bDropOversize = false);
    void NoteFrameBytes(size_t nBytes);
    void TrimIfDue();
    long Scan(const std::string& stream, const SQzStreamLimits& limits, SQzStreamShape* pShape);
    long DecodeEnvelope(const std::string& stream, CQzFrame& frame);
    // Counts what decoding a walked stream will build against the frame's bound and the budget
    // shared by all sessions; held until ReleaseDecoded, once the decoded frames are gone.
    long TakeDecodedShare(const SQzStreamShape& shape, size_t nStreamBytes);
    void ReleaseDecoded();
    // Frames on their way out, as the bytes of their blocks, for one write.
    struct SQzWireBatch {
        std::string wire;
        long nFrames = 0;
    };
    // Whether a stored message leaves as its bytes (no file to place, nothing to log).
    bool RelaysAsBytes(bool bFileRefs) const;
    long AppendWire(const std::string& body, SQzWireBatch* pBatch);
    long Flush(SQzWireBatch* pBatch);
    // A stored message, sent as its bytes when it refers to no file.
    long SendStored(const SQzStoredMessage& message, bool bFileRefs);
    // Receives the frame's bytes whole, walks them within the limits, then decodes them.
    long RecvScanned(CQzFrame& frame, long nTimeout, const SQzStreamLimits& limits, SQzStreamShape* pShape);
    long Send(CQzFrame& frame);
    long SendReply(long nCode, const char* pszPeer = nullptr, const std::vector<std::string>* pPeers = nullptr);
    // Stores for the recipients and wakes those that are connected; durable: once on disk.
    long StoreFor(const std::vector<std::string>& recipients, CQzFrame& data, const std::string& messageId,
                  bool bDurable = true);
    void DebugFrame(const char* pszWhat, CQzFrame& frame);
    std::string Tag() const;
    void CountFramesIn(long n);
    void CountFramesOut(long n);
    void CountRefusedFrame(const char* pszReason);
    // Adds the channel's bytes since the last call to the broker's counts.
    void CountBytes();

    SQzBrokerContext m_context;
    uint64_t m_nId;
    std::unique_ptr<CQzServerChannelBase> m_pChannel;
    CQzChannel& m_channel;
    std::string m_strOrigin;
    bool m_bTls;
    std::string m_strTlsSubject;  // of the client's certificate, once the TLS handshake is done
    std::chrono::steady_clock::time_point m_loginStart;
    CQzWakeEvent m_wake;
    std::string m_strScratch;     // files carried by frames land here
    std::string m_strName;        // empty until the login is accepted
    long m_nMode = -1;
    bool m_bPendingPlace = false;  // holds a place among the connections not logged in yet
    std::string m_strPeer;        // the fixed peer of the synchronous mode
    // Stored messages pushed and not yet acknowledged, oldest first (number, stored bytes).
    std::deque<std::pair<int64_t, size_t>> m_pushed;
    size_t m_nPushedBytes = 0;
    // Whether messages may wait beyond those pushed: cleared when the store has none, set again
    // by every wake-up, so an idle session does not ask the store on each turn of its loop.
    bool m_bMayHaveMore = true;
    bool m_bPushFailed = false;  // a push met the client's end; only its last frames are read
    QzCommitTicket m_nLastTicket = 0;  // the last batch holding a change of this session
    // A frame above QZ_TRIM_AFTER_BYTES passed through: once it is released, free memory goes back.
    bool m_bTrimDue = false;
    CQzDecodedShare m_decoded;  // of the shared decoded budget, for frames of the exchange under way
    SQzSessionInfo m_info;  // frames in and out, and what the monitoring shows of the session
    long m_nBytesInSeen = 0;   // of the channel's counts, already added to the broker's
    long m_nBytesOutSeen = 0;
    std::string m_strEndReason;
};
