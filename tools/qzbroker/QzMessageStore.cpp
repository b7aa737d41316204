#include "qzbroker/QzMessageStore.h"

#include <algorithm>
#include <chrono>

#include "qzbroker/QzBrokerLog.h"
#include "qzbroker/platform/QzSpaceReserve.h"
#include "qzkernel/QzReturnCode.h"

namespace {

// The columns of a table of messages. The message number is the rowid: assigned by the store,
// increasing, never reused while the broker runs (and never below what the file has seen, see
// Load).
const char COLUMNS[] =
    " (id INTEGER PRIMARY KEY,"
    " recipient TEXT NOT NULL,"
    " sender TEXT NOT NULL,"
    " message_id TEXT NOT NULL,"
    " arrived INTEGER NOT NULL,"
    " body BLOB NOT NULL);";

std::string Schema()
{
    return std::string("CREATE TABLE IF NOT EXISTS messages") + COLUMNS + "CREATE TABLE IF NOT EXISTS set_aside" +
           COLUMNS +
           // Queues are read from memory; an index would only cost every insert and removal.
           "DROP INDEX IF EXISTS messages_by_recipient;";
}

// Files laid out before the rowid served as the number kept an AUTOINCREMENT table; its rows
// move to the plain table in one transaction (a crash leaves the old table whole).
std::string MigrateAutoincrement()
{
    return std::string("BEGIN IMMEDIATE;CREATE TABLE messages_plain") + COLUMNS +
           "INSERT INTO messages_plain SELECT id, recipient, sender, message_id, arrived, body FROM messages;"
           "DROP TABLE messages;"
           "ALTER TABLE messages_plain RENAME TO messages;"
           "COMMIT;";
}

// Pragmas of the writing connection (see docs/broker.md): every commit is synced (WAL, FULL),
// the WAL is cut back to 4 MiB after each checkpoint, temporary data stays in memory.
const char* const WRITER_PRAGMAS[] = {
    "PRAGMA journal_mode=WAL;",
    "PRAGMA synchronous=FULL;",
    "PRAGMA journal_size_limit=4194304;",
    "PRAGMA temp_store=MEMORY;",
};

// How many failed batches are remembered for the callers still waiting on them.
const size_t QZ_FAILED_BATCHES_KEPT = 256;
// A batch nobody waits for is held this long before it is written, so that acknowledgements
// arriving meanwhile cancel their inserts and neither reaches the disk; a caller that waits,
// or a batch past these sizes, ends the hold at once.
const std::chrono::milliseconds QZ_LAZY_COMMIT_HOLD(20);
const size_t QZ_LAZY_COMMIT_CHANGES = 8192;
const size_t QZ_LAZY_COMMIT_BYTES = 16u << 20;
// How often the writer tries to win its reserve back while the disk is full.
const std::chrono::milliseconds QZ_DISK_FULL_RETRY(1000);

int64_t NowMillis()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool Run(CQzSqliteDb& db, const char* pszSql)
{
    CQzSqliteStatement statement(db, pszSql);
    return statement.Step() == 0;
}

// The first column of the query's one row, 0 when it has none.
int64_t ScalarOf(CQzSqliteDb& db, const char* pszSql)
{
    CQzSqliteStatement select(db, pszSql);
    return select.Step() == 1 ? select.ColumnInt(0) : 0;
}

}  // namespace

CQzMessageStore::~CQzMessageStore()
{
    Close();
}

long CQzMessageStore::Open(const std::string& path, long nQueueLimit, long nReserveBytes)
{
    Close();
    m_nQueueLimit = nQueueLimit;
    m_strReserve = path + ".reserve";
    m_nReserveBytes = nReserveBytes;
    long r = OpenDatabase(path);
    if (r == qzSuccess)
        r = Load();
    if (r != qzSuccess) {
        m_strError = !m_writer.LastError().empty() ? m_writer.LastError() : m_reader.LastError();
        m_reader.Close();
        m_writer.Close();
        return qzQZSQLOpenDataSourceError;
    }
    // Without its reserve the store starts as on a full disk: removals only.
    bool bReserved = QzHoldSpace(m_strReserve, m_nReserveBytes);
    if (!bReserved)
        Log(QZ_LOG_ERROR, "store: no room for the reserve of " + std::to_string(m_nReserveBytes) + " bytes in " +
                              m_strReserve + "; new messages are refused until space is freed");
    std::lock_guard<std::mutex> guard(m_lock);
    m_bDiskFull = !bReserved;
    m_bOpen = true;
    m_bStopping = false;
    m_thread = std::thread([this] { WriterLoop(); });
    return qzSuccess;
}

long CQzMessageStore::OpenDatabase(const std::string& path)
{
    if (!m_writer.Open(path))
        return qzQZSQLOpenDataSourceError;
    for (const char* pszPragma : WRITER_PRAGMAS) {
        if (!m_writer.Exec(pszPragma))
            return qzQZSQLOpenDataSourceError;
    }
    if (!m_writer.Exec(Schema().c_str()))
        return qzQZSQLOpenDataSourceError;
    bool bOld = ScalarOf(m_writer, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'messages'"
                                " AND sql LIKE '%AUTOINCREMENT%';") > 0;
    if (bOld && !m_writer.Exec(MigrateAutoincrement().c_str())) {
        m_writer.Exec("ROLLBACK;");
        return qzQZSQLOpenDataSourceError;
    }
    if (!m_reader.Open(path) || !m_reader.Exec("PRAGMA query_only=1;"))
        return qzQZSQLOpenDataSourceError;
    return qzSuccess;
}

long CQzMessageStore::Load()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_queues.clear();
    m_recipientOf.clear();
    m_pending.clear();
    m_pendingInsert.clear();
    m_failedInserts.clear();
    m_failedRemovals.clear();
    m_nOpenBatch = 1;
    m_nCommitted = 0;
    m_nWaitedBatch = 0;
    m_nPendingBytes = 0;
    CQzSqliteStatement select(m_writer, "SELECT id, recipient, sender, message_id, arrived FROM messages ORDER BY id;");
    int r = 0;
    while ((r = select.Step()) == 1) {
        int64_t nId = select.ColumnInt(0);
        std::string recipient = select.ColumnText(1);
        SEntry& entry = m_queues[recipient][nId];
        entry.strSender = select.ColumnText(2);
        entry.strMessageId = select.ColumnText(3);
        entry.nArrived = select.ColumnInt(4);
        m_recipientOf[nId] = recipient;
    }
    if (r < 0)
        return qzQZSQLOpenDataSourceError;
    // A number set aside keeps its number there, so new numbers start above both tables.
    int64_t nMax = std::max(ScalarOf(m_writer, "SELECT max(id) FROM messages;"),
                            ScalarOf(m_writer, "SELECT max(id) FROM set_aside;"));
    m_nNextId = nMax + 1;
    return qzSuccess;
}

void CQzMessageStore::Close()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bStopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    if (m_writer.IsOpen())
        m_writer.Exec("PRAGMA wal_checkpoint(TRUNCATE);");
    {
        std::lock_guard<std::mutex> reader(m_readerLock);
        m_reader.Close();
    }
    m_writer.Close();
    std::lock_guard<std::mutex> guard(m_lock);
    m_bOpen = false;
    m_queues.clear();
    m_recipientOf.clear();
    m_committed.notify_all();
}

// ---- the writer

void CQzMessageStore::WriterLoop()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        auto work = [this] { return !m_pending.empty() || m_bStopping; };
        // While the disk is full the writer also wakes now and then to win its reserve back.
        if (m_bDiskFull)
            m_changed.wait_for(lock, QZ_DISK_FULL_RETRY, work);
        else
            m_changed.wait(lock, work);
        if (m_pending.empty() && m_bStopping)
            return;  // stopping, and everything handed over is written
        if (m_pending.empty()) {
            lock.unlock();
            TryEndDiskFull();
            lock.lock();
            continue;
        }
        m_changed.wait_until(lock, m_pendingSince + QZ_LAZY_COMMIT_HOLD, [this] { return MustCommitNow(); });
        std::vector<SChange> batch;
        batch.swap(m_pending);
        m_pendingInsert.clear();
        m_nPendingBytes = 0;
        QzCommitTicket nBatch = m_nOpenBatch++;
        lock.unlock();
        auto start = std::chrono::steady_clock::now();
        SBatchResult result = WriteWithRecovery(batch);
        NoteCommit(batch, std::chrono::steady_clock::now() - start);
        lock.lock();
        Settle(batch, result.nInserts == qzSuccess);
        if (result.nRemovals != qzSuccess)
            RequeueRemovals(batch);
        Remember(&m_failedInserts, nBatch, result.nInserts);
        Remember(&m_failedRemovals, nBatch, result.nRemovals);
        m_nCommitted = nBatch;
        m_committed.notify_all();
    }
}

void CQzMessageStore::NoteCommit(const std::vector<SChange>& batch, std::chrono::steady_clock::duration took)
{
    size_t nWritten = static_cast<size_t>(std::count_if(
        batch.begin(), batch.end(), [](const SChange& change) { return change.eKind != SChange::NONE; }));
    if (nWritten == 0)
        return;  // everything cancelled: nothing reached the file
    ++m_nCommits;
    m_batchSizes.Observe(static_cast<double>(nWritten));
    m_commitSeconds.Observe(std::chrono::duration<double>(took).count());
}

void CQzMessageStore::Remember(std::map<QzCommitTicket, long>* pFailed, QzCommitTicket nBatch, long nCode)
{
    if (nCode == qzSuccess)
        return;
    (*pFailed)[nBatch] = nCode;
    if (pFailed->size() > QZ_FAILED_BATCHES_KEPT)
        pFailed->erase(pFailed->begin());
}

void CQzMessageStore::RequeueRemovals(const std::vector<SChange>& batch)
{
    // A removal not written is tried again with the next batch: an acknowledged message must
    // not come back after a restart. At the stop nothing more can be tried.
    if (m_bStopping) {
        Log(QZ_LOG_ERROR, "store: removals could not be written before the stop; those messages are delivered again");
        return;
    }
    bool bFirst = m_pending.empty();
    for (const SChange& change : batch) {
        if (change.eKind == SChange::REMOVE || change.eKind == SChange::SET_ASIDE)
            m_pending.push_back(change);
    }
    if (bFirst && !m_pending.empty())
        m_pendingSince = std::chrono::steady_clock::now();
}

CQzMessageStore::SBatchResult CQzMessageStore::WriteWithRecovery(const std::vector<SChange>& batch)
{
    SBatchResult result;
    EQzWrite eWrite = WriteBatch(batch, false);
    if (eWrite == EQzWrite::WRITTEN) {
        TryEndDiskFull();
        return result;
    }
    if (eWrite == EQzWrite::FAILED) {
        Log(QZ_LOG_ERROR, "store: a batch could not be written: " + m_writer.LastError());
        result.nInserts = result.nRemovals = qzQZSQLDatabaseError;
        return result;
    }
    // The disk is full: new messages are refused from now on, the reserve goes back to the
    // disk, and the removals of the batch are written alone in the room it leaves.
    EnterDiskFull();
    QzGiveSpaceBack(m_strReserve);
    result.nInserts = qzWriteBufferFull;
    eWrite = WriteBatch(batch, true);
    if (eWrite != EQzWrite::WRITTEN) {
        Log(QZ_LOG_ERROR, "store: removals could not be written on the full disk: " + m_writer.LastError() +
                              "; they are tried again");
        result.nRemovals = eWrite == EQzWrite::DISK_FULL ? qzWriteBufferFull : qzQZSQLDatabaseError;
    }
    Checkpoint();
    return result;
}

void CQzMessageStore::Checkpoint()
{
    // The log is copied into the database and cut to nothing, so its space goes back too.
    if (!m_writer.Exec("PRAGMA wal_checkpoint(TRUNCATE);"))
        Log(QZ_LOG_WARN, "store: checkpoint: " + m_writer.LastError());
}

void CQzMessageStore::EnterDiskFull()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bDiskFull)
        return;
    m_bDiskFull = true;
    ++m_nDiskFullEvents;
    Log(QZ_LOG_ERROR, "store: the disk is full; new messages are refused (qzWriteBufferFull) until space is freed, "
                      "removals go on");
}

void CQzMessageStore::TryEndDiskFull()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_bDiskFull)
            return;
    }
    // Room for the reserve and as much again, so the next message does not fill the disk at once.
    if (QzFreeSpace(m_strReserve) < 2 * static_cast<int64_t>(m_nReserveBytes))
        return;
    Checkpoint();
    if (!QzHoldSpace(m_strReserve, m_nReserveBytes))
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_bDiskFull = false;
    Log(QZ_LOG_INFO, "store: disk space is back; new messages are accepted again");
}

void CQzMessageStore::Log(QzLogLevel nLevel, const std::string& text)
{
    if (m_pLog)
        m_pLog->Write(nLevel, text);
}

CQzMessageStore::EQzWrite CQzMessageStore::WriteBatch(const std::vector<SChange>& batch, bool bRemovalsOnly)
{
    auto counts = [bRemovalsOnly](const SChange& change) {
        return change.eKind != SChange::NONE && !(bRemovalsOnly && change.eKind == SChange::INSERT);
    };
    if (std::none_of(batch.begin(), batch.end(), counts))
        return EQzWrite::WRITTEN;  // every insert was cancelled by its removal
    if (!Run(m_writer, "BEGIN IMMEDIATE;"))
        return Failure();
    for (const SChange& change : batch) {
        if (counts(change) && !WriteChange(change))
            return Failure();
    }
    if (Run(m_writer, "COMMIT;"))
        return EQzWrite::WRITTEN;
    return Failure();
}

CQzMessageStore::EQzWrite CQzMessageStore::Failure()
{
    // Told before the rollback, whose own answer would replace it.
    EQzWrite eWrite = m_writer.LastWasFull() ? EQzWrite::DISK_FULL : EQzWrite::FAILED;
    std::string why = m_writer.LastError();
    Run(m_writer, "ROLLBACK;");
    m_writer.SetLastError(why);
    return eWrite;
}

bool CQzMessageStore::WriteChange(const SChange& change)
{
    if (change.eKind == SChange::INSERT) {
        CQzSqliteStatement insert(m_writer, "INSERT INTO messages (id, recipient, sender, message_id, arrived, body)"
                                            " VALUES (?1, ?2, ?3, ?4, ?5, ?6);");
        insert.Bind(1, change.nId);
        insert.Bind(2, change.strRecipient);
        insert.Bind(3, change.entry.strSender);
        insert.Bind(4, change.entry.strMessageId);
        insert.Bind(5, change.entry.nArrived);
        insert.BindBlob(6, change.entry.pBody->data(), change.entry.pBody->size());
        return insert.Step() == 0;
    }
    if (change.eKind == SChange::SET_ASIDE) {
        CQzSqliteStatement copy(m_writer, "INSERT OR REPLACE INTO set_aside SELECT * FROM messages WHERE id = ?1;");
        copy.Bind(1, change.nId);
        if (copy.Step() != 0)
            return false;
    }
    if (change.eKind == SChange::NONE)
        return true;
    CQzSqliteStatement remove(m_writer, "DELETE FROM messages WHERE id = ?1;");
    remove.Bind(1, change.nId);
    return remove.Step() == 0;
}

void CQzMessageStore::Settle(const std::vector<SChange>& batch, bool bWritten)
{
    for (const SChange& change : batch) {
        if (change.eKind != SChange::INSERT)
            continue;
        std::string recipient;
        Queue* pQueue = QueueOf(change.nId, &recipient);
        if (!pQueue)
            continue;  // removed meanwhile
        if (bWritten) {
            (*pQueue)[change.nId].pBody.reset();  // read back from the file from now on
            continue;
        }
        pQueue->erase(change.nId);
        m_recipientOf.erase(change.nId);
    }
}

// ---- changes

CQzMessageStore::Queue* CQzMessageStore::QueueOf(int64_t nId, std::string* pRecipient)
{
    auto owner = m_recipientOf.find(nId);
    if (owner == m_recipientOf.end())
        return nullptr;
    *pRecipient = owner->second;
    auto queue = m_queues.find(owner->second);
    return queue == m_queues.end() ? nullptr : &queue->second;
}

bool CQzMessageStore::MustCommitNow() const
{
    return m_bStopping || m_nWaitedBatch >= m_nOpenBatch || m_pending.size() >= QZ_LAZY_COMMIT_CHANGES ||
           m_nPendingBytes >= QZ_LAZY_COMMIT_BYTES;
}

void CQzMessageStore::AddChange(SChange change)
{
    bool bFirst = m_pending.empty();
    if (bFirst)
        m_pendingSince = std::chrono::steady_clock::now();
    if (change.eKind == SChange::INSERT) {
        m_pendingInsert[change.nId] = m_pending.size();
        m_nPendingBytes += change.entry.pBody->size();
    }
    m_pending.push_back(std::move(change));
    // The writer needs a word only to start its hold, or to end it early.
    if (bFirst || MustCommitNow())
        m_changed.notify_one();
}

bool CQzMessageStore::RemoveLocked(int64_t nId, SChange::EKind eKind, QzCommitTicket* pTicket)
{
    *pTicket = 0;
    std::string recipient;
    Queue* pQueue = QueueOf(nId, &recipient);
    if (!pQueue)
        return false;
    pQueue->erase(nId);
    if (pQueue->empty())
        m_queues.erase(recipient);
    m_recipientOf.erase(nId);
    auto insert = m_pendingInsert.find(nId);
    if (eKind == SChange::REMOVE && insert != m_pendingInsert.end()) {
        // Not written yet: the insert and its removal cancel, the file never sees either. The
        // empty change keeps the batch, so that callers waiting on it are still answered.
        SChange& cancelled = m_pending[insert->second];
        cancelled.eKind = SChange::NONE;
        m_nPendingBytes -= cancelled.entry.pBody->size();
        cancelled.entry.pBody.reset();
        m_pendingInsert.erase(insert);
        return true;
    }
    SChange change;
    change.eKind = eKind;
    change.nId = nId;
    AddChange(std::move(change));
    *pTicket = m_nOpenBatch;
    return true;
}

long CQzMessageStore::StorePending(const std::vector<std::string>& recipients, const std::string& sender,
                                   const std::string& messageId, const std::string& body, QzCommitTicket* pTicket,
                                   std::vector<int64_t>* pIds)
{
    if (pIds)
        pIds->clear();
    // Built before the lock, which every session takes for each message.
    SEntry entry;
    entry.strSender = sender;
    entry.strMessageId = messageId;
    entry.nArrived = NowMillis();
    entry.pBody = std::make_shared<const std::string>(body);
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_bOpen || m_bStopping)
        return qzQZSQLDatabaseError;
    if (m_bDiskFull)
        return qzWriteBufferFull;  // removals keep the room that is left
    for (const std::string& recipient : recipients) {
        auto queue = m_queues.find(recipient);
        if (queue != m_queues.end() && queue->second.size() >= static_cast<size_t>(m_nQueueLimit))
            return qzWriteBufferFull;
    }
    for (const std::string& recipient : recipients) {
        SChange change;
        change.eKind = SChange::INSERT;
        change.nId = m_nNextId++;
        change.strRecipient = recipient;
        change.entry = entry;
        m_queues[recipient][change.nId] = entry;
        m_recipientOf[change.nId] = recipient;
        if (pIds)
            pIds->push_back(change.nId);
        AddChange(std::move(change));
    }
    *pTicket = m_nOpenBatch;
    return qzSuccess;
}

long CQzMessageStore::Store(const std::vector<std::string>& recipients, const std::string& sender,
                            const std::string& messageId, const std::string& body, std::vector<int64_t>* pIds)
{
    QzCommitTicket ticket = 0;
    long r = StorePending(recipients, sender, messageId, body, &ticket, pIds);
    return r != qzSuccess ? r : WaitCommitted(ticket);
}

long CQzMessageStore::WaitCommitted(QzCommitTicket ticket)
{
    return WaitFor(ticket, m_failedInserts);
}

long CQzMessageStore::WaitRemovals(QzCommitTicket ticket)
{
    return WaitFor(ticket, m_failedRemovals);
}

long CQzMessageStore::WaitFor(QzCommitTicket ticket, const std::map<QzCommitTicket, long>& failed)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (ticket > m_nWaitedBatch && ticket <= m_nOpenBatch) {
        // Someone waits: the batch is written without its hold.
        m_nWaitedBatch = ticket;
        m_changed.notify_one();
    }
    m_committed.wait(lock, [&] { return m_nCommitted >= ticket || !m_bOpen; });
    if (m_nCommitted < ticket)
        return qzQZSQLDatabaseError;
    auto found = failed.find(ticket);
    return found == failed.end() ? qzSuccess : found->second;
}

long CQzMessageStore::Remove(int64_t nId, QzCommitTicket* pTicket)
{
    QzCommitTicket ticket = 0;
    bool bRemoved = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        bRemoved = RemoveLocked(nId, SChange::REMOVE, &ticket);
    }
    if (pTicket)
        *pTicket = ticket;
    if (!bRemoved)
        return qzNoDataInQueue;
    TellRemoved(nId);
    return qzSuccess;
}

long CQzMessageStore::SetAside(int64_t nId)
{
    QzCommitTicket ticket = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!RemoveLocked(nId, SChange::SET_ASIDE, &ticket))
            return qzNoDataInQueue;
    }
    TellRemoved(nId);
    return WaitRemovals(ticket);
}

long CQzMessageStore::RemoveMatching(const std::string& recipient, const std::string& senderPattern,
                                     const std::string& messageId, long* pnRemoved)
{
    *pnRemoved = 0;
    QzCommitTicket ticket = 0;
    std::vector<int64_t> ids;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto queue = m_queues.find(recipient);
        if (queue == m_queues.end())
            return qzSuccess;
        for (const auto& message : queue->second) {
            if (QzPatternMatch(senderPattern.c_str(), message.second.strSender.c_str()) &&
                (messageId.empty() || message.second.strMessageId == messageId))
                ids.push_back(message.first);
        }
        for (int64_t nId : ids) {
            QzCommitTicket one = 0;
            RemoveLocked(nId, SChange::REMOVE, &one);
            ticket = std::max(ticket, one);
        }
        *pnRemoved = static_cast<long>(ids.size());
    }
    for (int64_t nId : ids)
        TellRemoved(nId);
    // The caller is told of the removal: it must be on disk first.
    return WaitRemovals(ticket);
}

// ---- reading

bool CQzMessageStore::ReadBody(int64_t nId, std::string* pBody)
{
    std::lock_guard<std::mutex> guard(m_readerLock);
    CQzSqliteStatement select(m_reader, "SELECT body FROM messages WHERE id = ?1;");
    select.Bind(1, nId);
    if (select.Step() != 1)
        return false;
    *pBody = select.ColumnBlob(0);
    return true;
}

long CQzMessageStore::Oldest(const std::string& recipient, const std::string& senderPattern,
                             SQzStoredMessage* pMessage, int64_t nAfter)
{
    // A message can leave between finding it and reading its body: then the next one is taken.
    // One that is still queued but cannot be read means the file failed.
    for (;;) {
        SEntry entry;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto queue = m_queues.find(recipient);
            if (queue == m_queues.end())
                return qzNoDataInQueue;
            auto found = queue->second.upper_bound(nAfter);
            while (found != queue->second.end() &&
                   !QzPatternMatch(senderPattern.c_str(), found->second.strSender.c_str()))
                ++found;
            if (found == queue->second.end())
                return qzNoDataInQueue;
            pMessage->nId = found->first;
            entry = found->second;
        }
        pMessage->strRecipient = recipient;
        pMessage->strSender = entry.strSender;
        pMessage->strMessageId = entry.strMessageId;
        pMessage->nArrived = entry.nArrived;
        if (entry.pBody) {
            pMessage->strBody = *entry.pBody;
            return qzSuccess;
        }
        if (ReadBody(pMessage->nId, &pMessage->strBody))
            return qzSuccess;
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_recipientOf.count(pMessage->nId) > 0)
            return qzQZSQLDatabaseError;
    }
}

long CQzMessageStore::Count(const std::string& recipient, long* pnCount)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto queue = m_queues.find(recipient);
    *pnCount = queue == m_queues.end() ? 0 : static_cast<long>(queue->second.size());
    return qzSuccess;
}

std::vector<CQzMessageStore::SQueueInfo> CQzMessageStore::Queues() const
{
    std::vector<SQueueInfo> queues;
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& queue : m_queues) {
        if (!queue.second.empty())
            queues.push_back({queue.first, static_cast<long>(queue.second.size()), queue.second.begin()->second.nArrived});
    }
    std::sort(queues.begin(), queues.end(), [](const SQueueInfo& a, const SQueueInfo& b) { return a.strName < b.strName; });
    return queues;
}

long CQzMessageStore::Queued() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<long>(m_recipientOf.size());
}

long CQzMessageStore::SetAsideCount()
{
    std::lock_guard<std::mutex> guard(m_readerLock);
    if (!m_reader.IsOpen())
        return 0;
    return static_cast<long>(ScalarOf(m_reader, "SELECT count(*) FROM set_aside;"));
}
