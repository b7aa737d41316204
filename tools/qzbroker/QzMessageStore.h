// The stored messages of the broker: one queue per recipient name, in arrival order, in one
// SQLite database (WAL journal, synchronous FULL), so that whatever a store call committed
// survives a crash of the process. A message leaves only through one of the remove calls.
// Sender arguments named "pattern" may hold '*' (any run of characters).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "qzbroker/platform/QzSqliteDb.h"

struct SQzStoredMessage {
    int64_t nId = 0;            // the store's own number, increasing with arrival
    std::string strRecipient;
    std::string strSender;
    std::string strMessageId;   // the application's identifier; empty for none
    int64_t nArrived = 0;       // milliseconds since 1970, UTC
    std::string strBody;        // the serialized frame
};

class CQzMessageStore {
public:
    CQzMessageStore() = default;
    CQzMessageStore(const CQzMessageStore&) = delete;
    CQzMessageStore& operator=(const CQzMessageStore&) = delete;

    // Opens or lays out the database; nQueueLimit bounds every recipient's queue. Returns
    // qzSuccess or qzQZSQLOpenDataSourceError (text in LastError()).
    long Open(const std::string& path, long nQueueLimit);
    void Close();

    // Stores one message for each recipient, all or none, in one transaction:
    // qzWriteBufferFull when a recipient's queue is full, qzQZSQLDatabaseError on a failure.
    long Store(const std::vector<std::string>& recipients, const std::string& sender,
               const std::string& messageId, const std::string& body, std::vector<int64_t>* pIds = nullptr);
    // The oldest message for the recipient whose sender matches the pattern, left stored:
    // qzSuccess, or qzNoDataInQueue when there is none.
    long Oldest(const std::string& recipient, const std::string& senderPattern, SQzStoredMessage* pMessage);
    // Removes one message by the store's number; qzNoDataInQueue when it was not there.
    long Remove(int64_t nId);
    // Removes the recipient's messages from the matching senders: all of them, or only those
    // with the identifier when messageId is not empty. *pnRemoved counts them.
    long RemoveMatching(const std::string& recipient, const std::string& senderPattern,
                        const std::string& messageId, long* pnRemoved);
    // Moves a message that cannot be delivered (its frame does not decode) out of its queue into
    // the table set_aside, where it stays for inspection; qzNoDataInQueue when it was not there.
    long SetAside(int64_t nId);
    // Messages waiting for the recipient.
    long Count(const std::string& recipient, long* pnCount);

    const std::string& LastError() const { return m_db.LastError(); }

private:
    long Fail(long nCode);
    long CountLocked(const std::string& recipient, long* pnCount);
    long StoreLocked(const std::vector<std::string>& recipients, const std::string& sender,
                     const std::string& messageId, const std::string& body, std::vector<int64_t>* pIds);

    CQzSqliteDb m_db;
    long m_nQueueLimit = 0;
    std::mutex m_lock;  // one statement sequence at a time on the one connection
};
