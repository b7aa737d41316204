// The SQLite database behind the registry store: keys as rows with a parent, values as rows of
// a key. Keys are identified by their row id; the predefined roots are the ids 1 to 4. Names
// reach SQL only as bound parameters. Every change runs in one immediate transaction.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "qzkernel/QzTypes.h"

struct sqlite3;
struct sqlite3_stmt;

class CQzRegistryDb {
public:
    // Opens (and on first use lays out) the database at path, creating the file with owner
    // read and write permission. A file that is not such a database is left untouched.
    static LONG Open(const std::string& path, std::shared_ptr<CQzRegistryDb>* ppDb);
    ~CQzRegistryDb();
    CQzRegistryDb(const CQzRegistryDb&) = delete;
    CQzRegistryDb& operator=(const CQzRegistryDb&) = delete;

    // The process that opened the connection; a connection never serves another process.
    pid_t Owner() const { return m_nOwner; }

    LONG KeyExists(int64_t nKey);
    // Follows the names from nBase down; ERROR_FILE_NOT_FOUND when a level is missing.
    LONG FindPath(int64_t nBase, const std::vector<std::string>& names, int64_t* pnKey);
    // As FindPath, creating the missing levels; *pbCreated tells whether the last one was new.
    LONG CreatePath(int64_t nBase, const std::vector<std::string>& names, int64_t* pnKey,
                    bool* pbCreated);
    // Deletes a key without sub-keys, with its values.
    LONG DeleteKey(int64_t nKey);
    LONG SubKeyAt(int64_t nKey, DWORD dwIndex, std::string* pName);

    LONG GetValue(int64_t nKey, const std::string& name, DWORD* pdwType, std::string* pData);
    LONG ValueAt(int64_t nKey, DWORD dwIndex, std::string* pName, DWORD* pdwType,
                 std::string* pData);
    LONG SetValue(int64_t nKey, const std::string& name, DWORD dwType, const BYTE* pData,
                  DWORD cbData);
    LONG DeleteValue(int64_t nKey, const std::string& name);

    // Commits with a synchronised write, so everything committed before is on disk.
    LONG Flush();

private:
    class CStatement;
    class CTransaction;

    explicit CQzRegistryDb(sqlite3* pDb);
    LONG Initialise();
    LONG Exec(const char* pszSql);
    // As Exec, trying again for up to the busy time-out while the database is locked.
    LONG ExecWaiting(const char* pszSql);
    sqlite3_stmt* Statement(const char* pszSql);
    LONG KeyExistsLocked(int64_t nKey);
    // lMiss when the key exists, else why it does not (ERROR_KEY_DELETED).
    LONG MissOrDeleted(int64_t nKey, LONG lMiss);
    LONG FindChild(int64_t nParent, const std::string& name, int64_t* pnKey);
    LONG Walk(int64_t nBase, const std::vector<std::string>& names, bool bCreate, int64_t* pnKey,
              bool* pbCreated);

    sqlite3* m_pDb;
    pid_t m_nOwner;
    std::mutex m_lock;  // one statement sequence at a time on the connection
    std::unordered_map<const char*, sqlite3_stmt*> m_statements;
};
