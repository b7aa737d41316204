/*
 * Stores a registry-like tree of keys and typed values in a SQLite database that several processes
 * may share. Each key row names its parent by id, and names are looked up by a case-folded form
 * while their first spelling is kept. An operation takes the connection's mutex and runs cached
 * statements through CStatement; checks and writes that belong together go inside a CTransaction,
 * which rolls back unless committed. SQLite's result codes leave as Windows error numbers. Open
 * hands out a store only after the schema and the root keys are in place.
 */
#include "qzkernel/platform/posix/QzRegistryDb.h"

#include <fcntl.h>
#include <locale.h>
#include <sqlite3.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <cwctype>

#include "qzkernel/platform/QzWinError.h"

namespace {

const int kSchemaVersion = 1;
const int kBusyTimeoutMs = 10000;

// Can be run at every open: existing tables and rows are left alone. AUTOINCREMENT keeps the id of
// a deleted key from being given to a new one, so a stale id is recognised as deleted instead of
// reaching some other key. The root keys have parent 0, which is no key's id.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS qz_key("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  fold TEXT NOT NULL,"
    "  UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS qz_value("
    "  key INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  fold TEXT NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  PRIMARY KEY(key, fold));"
    "CREATE TABLE IF NOT EXISTS qz_meta(name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO qz_key(id, parent, name, fold) VALUES"
    "  (1, 0, 'HKEY_CLASSES_ROOT', 'HKEY_CLASSES_ROOT'),"
    "  (2, 0, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),"
    "  (3, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),"
    "  (4, 0, 'HKEY_USERS', 'HKEY_USERS');"
    "INSERT OR IGNORE INTO qz_meta(name, value) VALUES('flushes', 0);"
    "PRAGMA user_version = 1;";

const char kSqlKeyExists[] = "SELECT 1 FROM qz_key WHERE id = ?1";
const char kSqlFindChild[] = "SELECT id FROM qz_key WHERE parent = ?1 AND fold = ?2";
const char kSqlInsertKey[] = "INSERT INTO qz_key(parent, name, fold) VALUES(?1, ?2, ?3)";
const char kSqlHasChild[] = "SELECT 1 FROM qz_key WHERE parent = ?1 LIMIT 1";
const char kSqlDeleteValues[] = "DELETE FROM qz_value WHERE key = ?1";
const char kSqlDeleteKey[] = "DELETE FROM qz_key WHERE id = ?1";
// The index counts in folded-name order, so it shifts when keys come or go: after the key at index
// 0 is deleted, the next one answers to 0.
const char kSqlSubKeyAt[] =
    "SELECT name FROM qz_key WHERE parent = ?1 ORDER BY fold, id LIMIT 1 OFFSET ?2";
const char kSqlGetValue[] = "SELECT type, data FROM qz_value WHERE key = ?1 AND fold = ?2";
// An updated value keeps its row and therefore its place in the enumeration.
const char kSqlValueAt[] =
    "SELECT name, type, data FROM qz_value WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2";
// The name is not among the updated columns, so a value keeps the spelling it was first stored
// with.
const char kSqlSetValue[] =
    "INSERT INTO qz_value(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data";
const char kSqlDeleteValue[] = "DELETE FROM qz_value WHERE key = ?1 AND fold = ?2";
const char kSqlFlush[] = "UPDATE qz_meta SET value = value + 1 WHERE name = 'flushes'";

// Ids 1 to 4 are the root keys that the schema inserts; DeleteKey refuses them.
const int64_t kLastRootKey = 4;

LONG MapSqliteError(int rc)
{
    // Extended codes carry the primary code in their low byte: 526, a form of SQLITE_CANTOPEN,
    // gives 14. A lock that outlasts the waiting has no case of its own and ends in the default.
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return ERROR_SUCCESS;
    case SQLITE_NOMEM:
        return ERROR_OUTOFMEMORY;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return ERROR_BADDB;
    case SQLITE_CANTOPEN:
        return ERROR_CANTOPEN;
    case SQLITE_TOOBIG:
        return ERROR_INVALID_PARAMETER;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    default:
        return ERROR_REGISTRY_IO_FAILED;
    }
}

// Letter case is folded in one fixed locale, so that every process compares names alike
// whatever its own locale. Text that is not UTF-8 has only its ASCII letters folded.
locale_t FoldLocale()
{
    // Created once and kept for the life of the process. Null means that the system lacks this
    // locale, and FoldName then folds ASCII letters only.
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

// U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
void AppendUtf8(std::string* pOut, uint32_t c)
{
    if (c < 0x80) {
        *pOut += static_cast<char>(c);
    } else if (c < 0x800) {
        *pOut += static_cast<char>(0xC0 | (c >> 6));
        *pOut += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *pOut += static_cast<char>(0xE0 | (c >> 12));
        *pOut += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *pOut += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *pOut += static_cast<char>(0xF0 | (c >> 18));
        *pOut += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *pOut += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *pOut += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one UTF-8 character at name[i]; false when the bytes there are not valid UTF-8.
bool DecodeUtf8(const std::string& name, size_t* pi, uint32_t* pc)
{
    // The smallest character that needs each number of extra bytes. Anything lower is an overlong
    // form, such as C0 80 for 0, and is refused so that a character has one spelling only.
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    size_t i = *pi;
    unsigned char b = static_cast<unsigned char>(name[i]);
    int nExtra = b < 0x80           ? 0
                 : (b >> 5) == 0x6  ? 1
                 : (b >> 4) == 0xE  ? 2
                 : (b >> 3) == 0x1E ? 3
                                    : -1;
    // The last continuation byte has to lie inside the name, so a sequence cut off at the end is
    // invalid.
    if (nExtra < 0 || i + static_cast<size_t>(nExtra) >= name.size())
        return false;
    // The mask keeps the payload of the leading byte: 0x1F, 0x0F and 0x07 for one, two and three
    // extra bytes.
    uint32_t c = nExtra == 0 ? b : b & (0x3F >> nExtra);
    for (int k = 1; k <= nExtra; ++k) {
        unsigned char t = static_cast<unsigned char>(name[i + static_cast<size_t>(k)]);
        if ((t & 0xC0) != 0x80)
            return false;
        c = (c << 6) | (t & 0x3F);
    }
    // Surrogates are refused too. The position and the character are written only on success.
    if (c < kMin[nExtra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return false;
    *pi = i + static_cast<size_t>(nExtra) + 1;
    *pc = c;
    return true;
}

std::string FoldAscii(const std::string& name)
{
    std::string out = name;
    for (char& ch : out) {
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    }
    return out;
}

// The result is stored in the fold columns and compared byte for byte, so a change to the folding
// would put rows already written out of reach.
std::string FoldName(const std::string& name)
{
    locale_t loc = FoldLocale();
    if (loc == static_cast<locale_t>(nullptr))
        return FoldAscii(name);
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        uint32_t c = 0;
        // What was folded so far is dropped and the whole name is done again, so that one name
        // never mixes the two ways of folding.
        if (!DecodeUtf8(name, &i, &c))
            return FoldAscii(name);
        AppendUtf8(&out, static_cast<uint32_t>(towupper_l(static_cast<wint_t>(c), loc)));
    }
    return out;
}

bool CreateOwnerOnlyFile(const std::string& path)
{
    // Created here because SQLite would give a new file wider permissions. The mode applies only
    // to a new file; an existing one keeps its mode and, without O_TRUNC, its content. SQLite
    // takes an empty file as a new database.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

}  // namespace

// One use of a cached statement: binds, steps, and resets it when it goes. A statement that
// could not be prepared binds nothing and runs into the preparation's error.
class CQzRegistryDb::CStatement {
public:
    // The prepared statement is shared through the cache, so two objects with the same SQL must
    // not be alive at once. m_lPrepare is declared after m_pStmt and so reads the error code
    // straight after the failed preparation.
    CStatement(CQzRegistryDb& db, const char* pszSql)
        : m_pStmt(db.Statement(pszSql)),
          m_lPrepare(m_pStmt ? ERROR_SUCCESS : MapSqliteError(sqlite3_errcode(db.m_pDb)))
    {
    }
    ~CStatement()
    {
        if (!m_pStmt)
            return;
        // A SELECT that stopped at its row stays active and holds its read lock until it is reset.
        // Clearing the bindings frees the copied text.
        sqlite3_reset(m_pStmt);
        sqlite3_clear_bindings(m_pStmt);
    }
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;

    CStatement& Bind(int i, int64_t n)
    {
        if (m_pStmt)
            sqlite3_bind_int64(m_pStmt, i, n);
        return *this;
    }
    // SQLite makes its own copy, so a temporary such as FoldName(name) may be gone by the time Run
    // is called.
    CStatement& Bind(int i, const std::string& text)
    {
        if (m_pStmt)
            sqlite3_bind_text(m_pStmt, i, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
        return *this;
    }
    CStatement& BindBlob(int i, const BYTE* p, DWORD cb)
    {
        // A null pointer would bind NULL rather than an empty blob.
        static const BYTE kEmpty = 0;
        // The data column is NOT NULL, so a value bound as NULL would be refused.
        if (m_pStmt)
            sqlite3_bind_blob(m_pStmt, i, p ? p : &kEmpty, static_cast<int>(cb), SQLITE_TRANSIENT);
        return *this;
    }
    // Steps once and turns the outcome into an error number: SQLITE_ROW with bRowWanted,
    // SQLITE_DONE without it, is success; the other of the two is ERROR_FILE_NOT_FOUND.
    LONG Run(bool bRowWanted = false)
    {
        if (!m_pStmt)
            return m_lPrepare;
        int rc = sqlite3_step(m_pStmt);
        if (rc == SQLITE_ROW)
            return bRowWanted ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
        if (rc == SQLITE_DONE)
            return bRowWanted ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
        return MapSqliteError(rc);
    }
    // Columns count from 0, while bound parameters count from 1. Columns may be read only after
    // Run(true) has succeeded and before the object goes.
    int64_t Int(int i) const { return sqlite3_column_int64(m_pStmt, i); }
    std::string Text(int i) const
    {
        // Reading the column as a blob keeps its bytes unchanged, nulls included. SQLite answers a
        // null pointer for an empty blob, which becomes an empty string.
        const void* p = sqlite3_column_blob(m_pStmt, i);
        int n = sqlite3_column_bytes(m_pStmt, i);
        return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
    }

private:
    sqlite3_stmt* m_pStmt;
    LONG m_lPrepare;
};

// An immediate transaction, rolled back unless committed.
class CQzRegistryDb::CTransaction {
public:
    // IMMEDIATE takes the write lock at the start, so what is checked inside the transaction
    // cannot be changed by another process before the write. Each user declares the object after
    // its lock guard, so that a rollback still runs under the mutex.
    explicit CTransaction(CQzRegistryDb& db)
        : m_db(db), m_lBegin(db.ExecWaiting("BEGIN IMMEDIATE")), m_bOpen(m_lBegin == ERROR_SUCCESS)
    {
    }
    ~CTransaction()
    {
        if (m_bOpen)
            m_db.Exec("ROLLBACK");
    }
    CTransaction(const CTransaction&) = delete;
    CTransaction& operator=(const CTransaction&) = delete;

    LONG BeginResult() const { return m_lBegin; }
    LONG Commit()
    {
        LONG l = m_db.Exec("COMMIT");
        // A failed commit can leave the transaction open, so the destructor still has to roll it
        // back.
        m_bOpen = l != ERROR_SUCCESS;
        return l;
    }

private:
    CQzRegistryDb& m_db;
    LONG m_lBegin;
    bool m_bOpen;
};

LONG CQzRegistryDb::Open(const std::string& path, std::shared_ptr<CQzRegistryDb>* ppDb)
{
    ppDb->reset();
    if (path.empty() || !CreateOwnerOnlyFile(path))
        return ERROR_CANTOPEN;
    sqlite3* pDb = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails, and it has to be closed.
        sqlite3_close(pDb);
        return MapSqliteError(rc);
    }
    // From here the store owns the connection, so a failed Initialise closes it on return and
    // *ppDb stays empty.
    std::shared_ptr<CQzRegistryDb> pStore(new CQzRegistryDb(pDb));
    LONG l = pStore->Initialise();
    if (l != ERROR_SUCCESS)
        return l;
    *ppDb = std::move(pStore);
    return ERROR_SUCCESS;
}

// A SQLite connection must not be carried across a fork; m_nOwner records the process that opened
// this one.
CQzRegistryDb::CQzRegistryDb(sqlite3* pDb) : m_pDb(pDb), m_nOwner(getpid()) {}

CQzRegistryDb::~CQzRegistryDb()
{
    // Statements go first: sqlite3_close refuses to close a connection that still has any.
    for (auto& entry : m_statements)
        sqlite3_finalize(entry.second);
    sqlite3_close(m_pDb);
}

LONG CQzRegistryDb::Initialise()
{
    std::lock_guard<std::mutex> lock(m_lock);
    sqlite3_busy_timeout(m_pDb, kBusyTimeoutMs);
    sqlite3_extended_result_codes(m_pDb, 1);
    // WAL lets readers and one writer of several processes work at once; a file system without
    // shared memory keeps the rollback journal, which is just as safe, only slower.
    LONG l = ExecWaiting("PRAGMA journal_mode = WAL");
    // With WAL, NORMAL does not sync at each commit, so a power failure may lose the latest ones;
    // Flush covers that.
    if (l == ERROR_SUCCESS)
        l = Exec("PRAGMA synchronous = NORMAL");
    if (l != ERROR_SUCCESS)
        return l;
    // The two settings above cannot be changed inside a transaction, so it starts after them. It
    // makes processes that open a new database together set up the schema one after the other.
    CTransaction txn(*this);
    if ((l = txn.BeginResult()) != ERROR_SUCCESS)
        return l;
    int nVersion = 0;
    {
        // A new database answers version 0 and goes on to get the schema. The block ends the
        // SELECT before the tables are created.
        CStatement version(*this, "PRAGMA user_version");
        if ((l = version.Run(true)) != ERROR_SUCCESS)
            return l;
        nVersion = static_cast<int>(version.Int(0));
    }
    if (nVersion > kSchemaVersion)
        return ERROR_BADDB;  // written by a later kit: not ours to change
    if ((l = Exec(kSchema)) != ERROR_SUCCESS)
        return l;
    return txn.Commit();
}

LONG CQzRegistryDb::Exec(const char* pszSql)
{
    return MapSqliteError(sqlite3_exec(m_pDb, pszSql, nullptr, nullptr, nullptr));
}

LONG CQzRegistryDb::ExecWaiting(const char* pszSql)
{
    // SQLite answers "busy" at once, without its busy handler, where waiting could deadlock,
    // as when two processes switch a new database to WAL together; such a lock passes quickly.
    const int kPauseMs = 2;
    // The pauses add up to at most 10 seconds, 5000 of 2 ms, besides the time that SQLite itself
    // waits within a call.
    for (int nWaited = 0;; nWaited += kPauseMs) {
        int rc = sqlite3_exec(m_pDb, pszSql, nullptr, nullptr, nullptr);
        if ((rc & 0xFF) != SQLITE_BUSY || nWaited >= kBusyTimeoutMs)
            return MapSqliteError(rc);
        usleep(kPauseMs * 1000);
    }
}

// The cache owns the statement until the store is destroyed, so callers never finalise it. A
// failed preparation is not remembered, and the next use tries again.
sqlite3_stmt* CQzRegistryDb::Statement(const char* pszSql)
{
    auto it = m_statements.find(pszSql);
    if (it != m_statements.end())
        return it->second;
    sqlite3_stmt* pStmt = nullptr;
    if (sqlite3_prepare_v2(m_pDb, pszSql, -1, &pStmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(pStmt);
        return nullptr;
    }
    m_statements.emplace(pszSql, pStmt);
    return pStmt;
}

LONG CQzRegistryDb::KeyExists(int64_t nKey)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return KeyExistsLocked(nKey);
}

// The caller holds m_lock, which is not recursive: calling KeyExists there would deadlock. Ids are
// not reused, so a missing row is reported as a deleted key.
LONG CQzRegistryDb::KeyExistsLocked(int64_t nKey)
{
    CStatement stmt(*this, kSqlKeyExists);
    LONG l = stmt.Bind(1, nKey).Run(true);
    return l == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DELETED : l;
}

// The caller holds m_lock. A miss is ERROR_FILE_NOT_FOUND and leaves *pnKey alone.
LONG CQzRegistryDb::FindChild(int64_t nParent, const std::string& name, int64_t* pnKey)
{
    CStatement stmt(*this, kSqlFindChild);
    LONG l = stmt.Bind(1, nParent).Bind(2, FoldName(name)).Run(true);
    if (l == ERROR_SUCCESS)
        *pnKey = stmt.Int(0);
    return l;
}

// Follows the names down from nBase; the caller holds m_lock and, with bCreate, a transaction.
// *pbCreated speaks of the last key only: with "A" present and "B" missing below it, {"A", "B"}
// sets false and then true. An empty list answers nBase itself and false.
LONG CQzRegistryDb::Walk(int64_t nBase, const std::vector<std::string>& names, bool bCreate,
                         int64_t* pnKey, bool* pbCreated)
{
    int64_t nKey = nBase;
    bool bCreated = false;
    for (const std::string& name : names) {
        int64_t nChild = 0;
        LONG l = FindChild(nKey, name, &nChild);
        if (l == ERROR_FILE_NOT_FOUND && bCreate) {
            CStatement insert(*this, kSqlInsertKey);
            l = insert.Bind(1, nKey).Bind(2, name).Bind(3, FoldName(name)).Run();
            // Meaningful only if the insert worked; the check below returns before a failed one's
            // id is used.
            nChild = sqlite3_last_insert_rowid(m_pDb);
            bCreated = true;
        } else {
            bCreated = false;
        }
        if (l != ERROR_SUCCESS)
            return l;
        nKey = nChild;
    }
    *pnKey = nKey;
    if (pbCreated)
        *pbCreated = bCreated;
    return ERROR_SUCCESS;
}

// A base key already gone answers ERROR_KEY_DELETED, a missing name below it ERROR_FILE_NOT_FOUND.
LONG CQzRegistryDb::FindPath(int64_t nBase, const std::vector<std::string>& names, int64_t* pnKey)
{
    LONG l = KeyExists(nBase);
    if (l != ERROR_SUCCESS)
        return l;
    std::lock_guard<std::mutex> lock(m_lock);
    return Walk(nBase, names, false, pnKey, nullptr);
}

LONG CQzRegistryDb::CreatePath(int64_t nBase, const std::vector<std::string>& names,
                               int64_t* pnKey, bool* pbCreated)
{
    LONG l = KeyExists(nBase);
    if (l != ERROR_SUCCESS)
        return l;
    std::lock_guard<std::mutex> lock(m_lock);
    // One transaction covers the whole path, so a failure part way leaves none of the new keys
    // behind. Walk sets the outputs before the commit, so they count only when the answer is
    // ERROR_SUCCESS.
    CTransaction txn(*this);
    if ((l = txn.BeginResult()) != ERROR_SUCCESS)
        return l;
    if ((l = Walk(nBase, names, true, pnKey, pbCreated)) != ERROR_SUCCESS)
        return l;
    return txn.Commit();
}

LONG CQzRegistryDb::DeleteKey(int64_t nKey)
{
    if (nKey <= kLastRootKey)
        return ERROR_ACCESS_DENIED;
    std::lock_guard<std::mutex> lock(m_lock);
    CTransaction txn(*this);
    LONG l = txn.BeginResult();
    if (l != ERROR_SUCCESS)
        return l;
    {
        // A key with subkeys is refused, not deleted with its tree. Here finding no row is the
        // good outcome.
        CStatement children(*this, kSqlHasChild);
        l = children.Bind(1, nKey).Run(true);
        if (l == ERROR_SUCCESS)
            return ERROR_ACCESS_DENIED;
        if (l != ERROR_FILE_NOT_FOUND)
            return l;
    }
    // The key's row has to be deleted last, because sqlite3_changes below counts only the latest
    // DELETE; in the other order it would count values.
    for (const char* pszSql : {kSqlDeleteValues, kSqlDeleteKey}) {
        CStatement stmt(*this, pszSql);
        if ((l = stmt.Bind(1, nKey).Run()) != ERROR_SUCCESS)
            return l;
    }
    if (sqlite3_changes(m_pDb) == 0)
        return ERROR_KEY_DELETED;  // another handle or process deleted it first
    return txn.Commit();
}

// Tells why a lookup found nothing: lMiss if the key is still there, ERROR_KEY_DELETED if it is
// gone. The caller holds m_lock.
LONG CQzRegistryDb::MissOrDeleted(int64_t nKey, LONG lMiss)
{
    LONG l = KeyExistsLocked(nKey);
    return l == ERROR_SUCCESS ? lMiss : l;
}

LONG CQzRegistryDb::SubKeyAt(int64_t nKey, DWORD dwIndex, std::string* pName)
{
    std::lock_guard<std::mutex> lock(m_lock);
    CStatement stmt(*this, kSqlSubKeyAt);
    LONG l = stmt.Bind(1, nKey).Bind(2, static_cast<int64_t>(dwIndex)).Run(true);
    if (l == ERROR_FILE_NOT_FOUND)
        return MissOrDeleted(nKey, ERROR_NO_MORE_ITEMS);
    if (l == ERROR_SUCCESS)
        *pName = stmt.Text(0);
    return l;
}

// The outputs are written only on success. pData receives the raw bytes of the value, whatever its
// type.
LONG CQzRegistryDb::GetValue(int64_t nKey, const std::string& name, DWORD* pdwType,
                             std::string* pData)
{
    std::lock_guard<std::mutex> lock(m_lock);
    CStatement stmt(*this, kSqlGetValue);
    LONG l = stmt.Bind(1, nKey).Bind(2, FoldName(name)).Run(true);
    if (l == ERROR_FILE_NOT_FOUND)
        return MissOrDeleted(nKey, ERROR_FILE_NOT_FOUND);
    if (l != ERROR_SUCCESS)
        return l;
    *pdwType = static_cast<DWORD>(stmt.Int(0));
    *pData = stmt.Text(1);
    return ERROR_SUCCESS;
}

LONG CQzRegistryDb::ValueAt(int64_t nKey, DWORD dwIndex, std::string* pName, DWORD* pdwType,
                            std::string* pData)
{
    std::lock_guard<std::mutex> lock(m_lock);
    CStatement stmt(*this, kSqlValueAt);
    LONG l = stmt.Bind(1, nKey).Bind(2, static_cast<int64_t>(dwIndex)).Run(true);
    // No row means either that the index is past the last value, which ends an enumeration, or
    // that the key was deleted meanwhile.
    if (l == ERROR_FILE_NOT_FOUND)
        return MissOrDeleted(nKey, ERROR_NO_MORE_ITEMS);
    if (l != ERROR_SUCCESS)
        return l;
    *pName = stmt.Text(0);
    *pdwType = static_cast<DWORD>(stmt.Int(1));
    *pData = stmt.Text(2);
    return ERROR_SUCCESS;
}

LONG CQzRegistryDb::SetValue(int64_t nKey, const std::string& name, DWORD dwType,
                             const BYTE* pData, DWORD cbData)
{
    // SQLite takes the length as an int, so a larger count would turn negative in BindBlob.
    if (cbData > static_cast<DWORD>(INT_MAX))
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(m_lock);
    CTransaction txn(*this);
    LONG l = txn.BeginResult();
    if (l != ERROR_SUCCESS)
        return l;
    // Checked inside the transaction, so that no value is written to a deleted key.
    if ((l = KeyExistsLocked(nKey)) != ERROR_SUCCESS)
        return l;
    {
        CStatement stmt(*this, kSqlSetValue);
        stmt.Bind(1, nKey).Bind(2, name).Bind(3, FoldName(name));
        stmt.Bind(4, static_cast<int64_t>(dwType)).BindBlob(5, pData, cbData);
        if ((l = stmt.Run()) != ERROR_SUCCESS)
            return l;
    }
    return txn.Commit();
}

LONG CQzRegistryDb::DeleteValue(int64_t nKey, const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_lock);
    CStatement stmt(*this, kSqlDeleteValue);
    LONG l = stmt.Bind(1, nKey).Bind(2, FoldName(name)).Run();
    if (l != ERROR_SUCCESS)
        return l;
    // A DELETE that matches nothing still succeeds, so the number of changed rows tells whether
    // the value existed. The single statement is atomic by itself and needs no CTransaction.
    return sqlite3_changes(m_pDb) > 0 ? ERROR_SUCCESS : MissOrDeleted(nKey, ERROR_FILE_NOT_FOUND);
}

// Makes earlier commits durable. Under FULL a commit syncs the log, and with it the commits
// written there before. Raising the counter gives the transaction something to write, since one
// without changes would sync nothing.
LONG CQzRegistryDb::Flush()
{
    std::lock_guard<std::mutex> lock(m_lock);
    LONG l = Exec("PRAGMA synchronous = FULL");
    if (l != ERROR_SUCCESS)
        return l;
    {
        // The block ends the transaction before the setting is restored, because synchronous
        // cannot be changed inside one.
        CTransaction txn(*this);
        if ((l = txn.BeginResult()) == ERROR_SUCCESS) {
            CStatement stmt(*this, kSqlFlush);
            l = stmt.Run();
            if (l == ERROR_SUCCESS)
                l = txn.Commit();
        }
    }
    // Restored even when the write failed; that first error is the one reported.
    LONG lRestore = Exec("PRAGMA synchronous = NORMAL");
    return l != ERROR_SUCCESS ? l : lRestore;
}
