// The stored messages of the broker: one queue per recipient name, in arrival order, kept in
// memory (what every message is, and the body of each one not yet written) and in one SQLite
// database (WAL journal, synchronous FULL).
//
// Writes go through one writer thread that owns the writing connection: calls hand it inserts
// and removals and return; the writer commits all that has gathered as one transaction (one
// sync), however many sessions added to it, and starts the next batch as soon as a commit ends.
// A caller that must know its change is on disk waits for the commit of the batch that holds it
// (WaitCommitted). A message removed before its insert was written never reaches the disk. So
// what a commit wrote survives a crash of the process; a change not committed yet may be lost
// with it (a message stored without waiting, or a removal, which then delivers again).
// Sender arguments named "pattern" may hold '*' (any run of characters).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "qzbroker/QzBrokerConfig.h"
#include "qzbroker/QzBrokerMetrics.h"
#include "qzbroker/platform/QzSqliteDb.h"

class CQzBrokerLog;

// The space held back by default for removals and checkpoints on a full disk.
const long QZ_STORE_RESERVE_BYTES = 4L * 1024 * 1024;

struct SQzStoredMessage {
    int64_t nId = 0;            // the store's own number, increasing with arrival
    std::string strRecipient;
    std::string strSender;
    std::string strMessageId;   // the application's identifier; empty for none
    int64_t nArrived = 0;       // milliseconds since 1970, UTC
    std::string strBody;        // the serialized frame
};

// The batch that holds a change: WaitCommitted returns once that batch is committed.
using QzCommitTicket = uint64_t;

class CQzMessageStore {
public:
    CQzMessageStore() = default;
    ~CQzMessageStore();
    CQzMessageStore(const CQzMessageStore&) = delete;
    CQzMessageStore& operator=(const CQzMessageStore&) = delete;

    // Opens or lays out the database, reads what it holds and starts the writer; nQueueLimit
    // bounds every recipient's queue. Returns qzSuccess or qzQZSQLOpenDataSourceError (text in
    // LastError()).
    // nReserveBytes are held in "<path>.reserve" and given back when the disk is full, so that
    // removals and a checkpoint still find room; new messages are refused from then on
    // (qzWriteBufferFull) until the reserve can be taken again.
    long Open(const std::string& path, long nQueueLimit, long nReserveBytes = QZ_STORE_RESERVE_BYTES);
    // Where the store tells what the disk does (full, space back); may be null. Before Open.
    void SetLog(CQzBrokerLog* pLog) { m_pLog = pLog; }
    // Told the number of every message removed or set aside, after the store's lock is let
    // go; set while nothing else uses the store.
    void SetRemovalHook(std::function<void(int64_t)> hook) { m_removalHook = std::move(hook); }
    // Writes what is pending, stops the writer and closes the database.
    void Close();

    // Stores one message for each recipient, all or none, and waits for its commit:
    // qzWriteBufferFull when a recipient's queue is full, qzQZSQLDatabaseError on a failure.
    long Store(const std::vector<std::string>& recipients, const std::string& sender,
               const std::string& messageId, const std::string& body, std::vector<int64_t>* pIds = nullptr);
    // The same without waiting: the message can be taken at once, and *pTicket tells the batch
    // that will write it.
    long StorePending(const std::vector<std::string>& recipients, const std::string& sender,
                      const std::string& messageId, const std::string& body, QzCommitTicket* pTicket,
                      std::vector<int64_t>* pIds = nullptr);
    // Waits until the batch of the ticket is committed: qzSuccess, or qzQZSQLDatabaseError when
    // that batch failed (its inserts are then gone from the queues).
    long WaitCommitted(QzCommitTicket ticket);
    // Whether the disk is full now (new messages refused), and how often it has been so.
    bool DiskFull() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_bDiskFull;
    }
    long DiskFullEvents() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_nDiskFullEvents;
    }

    // The oldest message for the recipient whose sender matches the pattern and whose number is
    // above nAfter, left stored: qzSuccess, or qzNoDataInQueue when there is none.
    long Oldest(const std::string& recipient, const std::string& senderPattern, SQzStoredMessage* pMessage,
                int64_t nAfter = 0);
    // Removes one message by the store's number, without waiting for the commit;
    // qzNoDataInQueue when it was not there. *pTicket tells the batch that writes the removal,
    // 0 when there is nothing to write (the message had not reached the disk yet).
    long Remove(int64_t nId, QzCommitTicket* pTicket = nullptr);
    // Removes the recipient's messages from the matching senders: all of them, or only those
    // with the identifier when messageId is not empty, and waits for the commit. *pnRemoved
    // counts them.
    long RemoveMatching(const std::string& recipient, const std::string& senderPattern,
                        const std::string& messageId, long* pnRemoved);
    // Moves a message that cannot be delivered (its frame does not decode) out of its queue into
    // the table set_aside, where it stays for inspection; qzNoDataInQueue when it was not there.
    long SetAside(int64_t nId);
    // Messages waiting for the recipient.
    long Count(const std::string& recipient, long* pnCount);

    const std::string& LastError() const { return m_strError; }

    // For the monitoring: every queue (name, depth, arrival of its oldest message), in name
    // order; the messages queued; those set aside in the file; the commits and their batches.
    struct SQueueInfo {
        std::string strName;
        long nDepth = 0;
        int64_t nOldestArrived = 0;  // milliseconds since 1970, UTC
    };
    std::vector<SQueueInfo> Queues() const;
    long Queued() const;
    long SetAsideCount();
    uint64_t Commits() const { return m_nCommits.load(); }
    const CQzHistogram& BatchSizes() const { return m_batchSizes; }
    const CQzHistogram& CommitSeconds() const { return m_commitSeconds; }

private:
    // What the store knows of one queued message; the body is kept only until it is written.
    struct SEntry {
        std::string strSender;
        std::string strMessageId;
        int64_t nArrived = 0;
        std::shared_ptr<const std::string> pBody;
    };
    // One change handed to the writer.
    struct SChange {
        enum EKind { INSERT, REMOVE, SET_ASIDE, NONE } eKind = NONE;
        int64_t nId = 0;
        std::string strRecipient;
        SEntry entry;
    };
    using Queue = std::map<int64_t, SEntry>;

    long OpenDatabase(const std::string& path);
    long Load();
    enum class EQzWrite { WRITTEN, FAILED, DISK_FULL };
    // What a batch's commit gave its inserts and its removals: qzSuccess or the code.
    struct SBatchResult {
        long nInserts = 0;
        long nRemovals = 0;
    };
    void WriterLoop();
    SBatchResult WriteWithRecovery(const std::vector<SChange>& batch);
    EQzWrite WriteBatch(const std::vector<SChange>& batch, bool bRemovalsOnly);
    // After a failed statement: what it was, and the transaction rolled back.
    EQzWrite Failure();
    void Checkpoint();
    // Counts a commit: its changes written and the time it took.
    void NoteCommit(const std::vector<SChange>& batch, std::chrono::steady_clock::duration took);
    void EnterDiskFull();
    void TryEndDiskFull();
    void Log(QzLogLevel nLevel, const std::string& text);
    // Under m_lock: a failed batch and its code, for the callers still waiting on it.
    static void Remember(std::map<QzCommitTicket, long>* pFailed, QzCommitTicket nBatch, long nCode);
    // Under m_lock: the removals of a failed batch go into the next one.
    void RequeueRemovals(const std::vector<SChange>& batch);
    long WaitRemovals(QzCommitTicket ticket);
    long WaitFor(QzCommitTicket ticket, const std::map<QzCommitTicket, long>& failed);
    bool WriteChange(const SChange& change);
    // After a batch: the written bodies leave memory, or a failed batch's inserts leave the queues.
    void Settle(const std::vector<SChange>& batch, bool bWritten);
    // Under m_lock: the queue holding the message, or null.
    Queue* QueueOf(int64_t nId, std::string* pRecipient);
    // Under m_lock: takes the message out of its queue and hands its removal to the writer (or
    // cancels its insert still waiting); FALSE when it was not there. *pTicket: the batch of the
    // change, 0 when there is none.
    bool RemoveLocked(int64_t nId, SChange::EKind eKind, QzCommitTicket* pTicket);
    void TellRemoved(int64_t nId) const
    {
        if (m_removalHook)
            m_removalHook(nId);
    }
    void AddChange(SChange change);
    // Under m_lock: whether the open batch is to be written now rather than after its hold.
    bool MustCommitNow() const;
    // A written message's body, read back by its number; FALSE when it is gone.
    bool ReadBody(int64_t nId, std::string* pBody);

    CQzSqliteDb m_writer;               // used by the writer thread only (and Open/Close)
    CQzSqliteDb m_reader;               // bodies of written messages
    std::mutex m_readerLock;
    std::string m_strError;
    std::function<void(int64_t)> m_removalHook;
    long m_nQueueLimit = 0;

    CQzBrokerLog* m_pLog = nullptr;
    std::atomic<uint64_t> m_nCommits{0};
    CQzHistogram m_batchSizes{{1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 4096}};
    CQzHistogram m_commitSeconds{{0.0005, 0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.25, 0.5, 1, 2.5}};
    std::string m_strReserve;
    long m_nReserveBytes = 0;

    mutable std::mutex m_lock;          // everything below
    std::condition_variable m_changed;  // a change was added, or the writer should stop
    std::condition_variable m_committed;
    std::unordered_map<std::string, Queue> m_queues;
    std::unordered_map<int64_t, std::string> m_recipientOf;
    std::vector<SChange> m_pending;                // the next batch
    std::unordered_map<int64_t, size_t> m_pendingInsert;  // message number -> its insert in m_pending
    int64_t m_nNextId = 1;
    QzCommitTicket m_nOpenBatch = 1;    // the batch that m_pending will become
    QzCommitTicket m_nCommitted = 0;    // every batch up to this one is settled
    QzCommitTicket m_nWaitedBatch = 0;  // the latest batch a caller waits for
    std::chrono::steady_clock::time_point m_pendingSince;  // when m_pending got its first change
    size_t m_nPendingBytes = 0;         // bodies of the inserts in m_pending
    // Recent batches whose inserts, or removals, could not be written, with the code.
    std::map<QzCommitTicket, long> m_failedInserts;
    std::map<QzCommitTicket, long> m_failedRemovals;
    bool m_bDiskFull = false;           // new messages are refused
    long m_nDiskFullEvents = 0;
    bool m_bOpen = false;
    bool m_bStopping = false;
    std::thread m_thread;
};
