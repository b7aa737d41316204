#include "qzbroker/QzMessageStore.h"

#include <chrono>

#include "qzkernel/QzReturnCode.h"

namespace {

const char SCHEMA[] =
    "CREATE TABLE IF NOT EXISTS messages ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " recipient TEXT NOT NULL,"
    " sender TEXT NOT NULL,"
    " message_id TEXT NOT NULL,"
    " arrived INTEGER NOT NULL,"
    " body BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS messages_by_recipient ON messages(recipient, id);"
    "CREATE TABLE IF NOT EXISTS set_aside ("
    " id INTEGER PRIMARY KEY,"
    " recipient TEXT NOT NULL,"
    " sender TEXT NOT NULL,"
    " message_id TEXT NOT NULL,"
    " arrived INTEGER NOT NULL,"
    " body BLOB NOT NULL);";

int64_t NowMillis()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

long CQzMessageStore::Open(const std::string& path, long nQueueLimit)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_nQueueLimit = nQueueLimit;
    if (!m_db.Open(path))
        return qzQZSQLOpenDataSourceError;
    // WAL with synchronous FULL: every commit is on disk before the call returns.
    if (!m_db.Exec("PRAGMA journal_mode=WAL;") || !m_db.Exec("PRAGMA synchronous=FULL;") ||
        !m_db.Exec(SCHEMA) || !m_db.RegisterMatch()) {
        m_db.Close();
        return qzQZSQLOpenDataSourceError;
    }
    return qzSuccess;
}

void CQzMessageStore::Close()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_db.IsOpen())
        m_db.Exec("PRAGMA wal_checkpoint(TRUNCATE);");
    m_db.Close();
}

long CQzMessageStore::Fail(long nCode)
{
    m_db.Exec("ROLLBACK;");
    return nCode;
}

long CQzMessageStore::CountLocked(const std::string& recipient, long* pnCount)
{
    CQzSqliteStatement count(m_db, "SELECT COUNT(*) FROM messages WHERE recipient = ?1;");
    count.Bind(1, recipient);
    if (count.Step() != 1)
        return qzQZSQLDatabaseError;
    *pnCount = static_cast<long>(count.ColumnInt(0));
    return qzSuccess;
}

long CQzMessageStore::Store(const std::vector<std::string>& recipients, const std::string& sender,
                            const std::string& messageId, const std::string& body, std::vector<int64_t>* pIds)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_db.IsOpen())
        return qzQZSQLDatabaseError;
    if (!m_db.Exec("BEGIN IMMEDIATE;"))
        return qzQZSQLDatabaseError;
    long r = StoreLocked(recipients, sender, messageId, body, pIds);
    if (r != qzSuccess)
        return Fail(r);
    if (!m_db.Exec("COMMIT;"))
        return Fail(qzQZSQLDatabaseError);
    return qzSuccess;
}

long CQzMessageStore::StoreLocked(const std::vector<std::string>& recipients, const std::string& sender,
                                  const std::string& messageId, const std::string& body,
                                  std::vector<int64_t>* pIds)
{
    if (pIds)
        pIds->clear();
    int64_t nNow = NowMillis();
    for (const std::string& recipient : recipients) {
        long nCount = 0;
        long r = CountLocked(recipient, &nCount);
        if (r != qzSuccess)
            return r;
        if (nCount >= m_nQueueLimit)
            return qzWriteBufferFull;
        CQzSqliteStatement insert(m_db, "INSERT INTO messages (recipient, sender, message_id, arrived, body)"
                                        " VALUES (?1, ?2, ?3, ?4, ?5);");
        insert.Bind(1, recipient);
        insert.Bind(2, sender);
        insert.Bind(3, messageId);
        insert.Bind(4, nNow);
        insert.BindBlob(5, body.data(), body.size());
        if (insert.Step() != 0)
            return qzQZSQLDatabaseError;
        if (pIds)
            pIds->push_back(m_db.LastInsertId());
    }
    return qzSuccess;
}

long CQzMessageStore::Oldest(const std::string& recipient, const std::string& senderPattern,
                             SQzStoredMessage* pMessage)
{
    std::lock_guard<std::mutex> guard(m_lock);
    CQzSqliteStatement select(m_db, "SELECT id, recipient, sender, message_id, arrived, body FROM messages"
                                    " WHERE recipient = ?1 AND qz_match(?2, sender) ORDER BY id LIMIT 1;");
    select.Bind(1, recipient);
    select.Bind(2, senderPattern);
    int r = select.Step();
    if (r < 0)
        return qzQZSQLDatabaseError;
    if (r == 0)
        return qzNoDataInQueue;
    pMessage->nId = select.ColumnInt(0);
    pMessage->strRecipient = select.ColumnText(1);
    pMessage->strSender = select.ColumnText(2);
    pMessage->strMessageId = select.ColumnText(3);
    pMessage->nArrived = select.ColumnInt(4);
    pMessage->strBody = select.ColumnBlob(5);
    return qzSuccess;
}

long CQzMessageStore::Remove(int64_t nId)
{
    std::lock_guard<std::mutex> guard(m_lock);
    CQzSqliteStatement remove(m_db, "DELETE FROM messages WHERE id = ?1;");
    remove.Bind(1, nId);
    if (remove.Step() != 0)
        return qzQZSQLDatabaseError;
    return m_db.Changes() > 0 ? qzSuccess : qzNoDataInQueue;
}

long CQzMessageStore::SetAside(int64_t nId)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_db.Exec("BEGIN IMMEDIATE;"))
        return qzQZSQLDatabaseError;
    CQzSqliteStatement copy(m_db, "INSERT INTO set_aside SELECT * FROM messages WHERE id = ?1;");
    copy.Bind(1, nId);
    if (copy.Step() != 0)
        return Fail(qzQZSQLDatabaseError);
    if (m_db.Changes() == 0)
        return Fail(qzNoDataInQueue);
    CQzSqliteStatement remove(m_db, "DELETE FROM messages WHERE id = ?1;");
    remove.Bind(1, nId);
    if (remove.Step() != 0 || !m_db.Exec("COMMIT;"))
        return Fail(qzQZSQLDatabaseError);
    return qzSuccess;
}

long CQzMessageStore::RemoveMatching(const std::string& recipient, const std::string& senderPattern,
                                     const std::string& messageId, long* pnRemoved)
{
    std::lock_guard<std::mutex> guard(m_lock);
    *pnRemoved = 0;
    CQzSqliteStatement remove(m_db, "DELETE FROM messages WHERE recipient = ?1 AND qz_match(?2, sender)"
                                    " AND (?3 = '' OR message_id = ?3);");
    remove.Bind(1, recipient);
    remove.Bind(2, senderPattern);
    remove.Bind(3, messageId);
    if (remove.Step() != 0)
        return qzQZSQLDatabaseError;
    *pnRemoved = m_db.Changes();
    return qzSuccess;
}

long CQzMessageStore::Count(const std::string& recipient, long* pnCount)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return CountLocked(recipient, pnCount);
}
