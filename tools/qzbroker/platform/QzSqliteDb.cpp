/*
 * Keeps one SQLite connection together with a cache of its prepared statements, keyed by SQL text.
 * A CQzSqliteStatement borrows a cached statement, binds and steps it, and its destructor makes it
 * ready for the next use. Close finalizes the cached statements, so no CQzSqliteStatement may
 * outlive it. Two live objects with the same SQL text would share one set of bindings and one row
 * position.
 */
#include "qzbroker/platform/QzSqliteDb.h"

#include <cerrno>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace {

void MatchFunction(sqlite3_context* pContext, int nArgs, sqlite3_value** ppArgs)
{
    if (nArgs != 2) {
        sqlite3_result_int(pContext, 0);
        return;
    }
    const unsigned char* pPattern = sqlite3_value_text(ppArgs[0]);
    const unsigned char* pText = sqlite3_value_text(ppArgs[1]);
    // An SQL NULL arrives as a null pointer and matches nothing.
    bool bMatch = pPattern && pText &&
                  QzPatternMatch(reinterpret_cast<const char*>(pPattern), reinterpret_cast<const char*>(pText));
    sqlite3_result_int(pContext, bMatch ? 1 : 0);
}

}  // namespace

bool QzPatternMatch(const char* pszPattern, const char* pszText)
{
    // Greedy walk with one back-track point: linear in practice, no recursion.
    const char* pStar = nullptr;
    const char* pResume = nullptr;
    while (*pszText) {
        if (*pszPattern == '*') {
            // Notes the star and first lets it stand for nothing; pResume marks where its run ends
            // so far.
            pStar = pszPattern++;
            pResume = pszText;
        } else if (*pszPattern == *pszText) {
            ++pszPattern;
            ++pszText;
        } else if (pStar) {
            // Mismatch: the last star swallows one more character and matching restarts behind it.
            // For "*ab" on "aab", 'b' meets the second 'a', so the star takes the first 'a' and
            // "ab" then matches the rest.
            pszPattern = pStar + 1;
            pszText = ++pResume;
        } else {
            return false;
        }
    }
    // Stars left over match the empty rest, so "ab*" matches "ab".
    while (*pszPattern == '*')
        ++pszPattern;
    return *pszPattern == '\0';
}

CQzSqliteDb::~CQzSqliteDb()
{
    Close();
}

bool CQzSqliteDb::Open(const std::string& path)
{
    Close();
    // A new database is created private to its owner; SQLite gives its journal files the
    // database file's permissions.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        close(fd);
    // SQLITE_OPEN_NOMUTEX leaves out SQLite's lock on the connection, so only one thread may use
    // this object at a time.
    int r = sqlite3_open_v2(path.c_str(), &m_pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr);
    if (r != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and the error text belongs to
        // it, so it is read before Close.
        SetError();
        Close();
        return false;
    }
    // Waits up to 5 seconds for another connection's lock before a call fails as busy.
    sqlite3_busy_timeout(m_pDb, 5000);
    return true;
}

bool CQzSqliteDb::OpenReadOnly(const std::string& path)
{
    Close();
    if (sqlite3_open_v2(path.c_str(), &m_pDb, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        SetError();
        Close();
        return false;
    }
    sqlite3_busy_timeout(m_pDb, 5000);
    return true;
}

void CQzSqliteDb::Close()
{
    // Statements are finalized before the connection, because sqlite3_close_v2 keeps it alive
    // while any remain.
    for (auto& entry : m_statements)
        sqlite3_finalize(entry.second);
    m_statements.clear();
    if (m_pDb)
        sqlite3_close_v2(m_pDb);
    m_pDb = nullptr;
}

sqlite3_stmt* CQzSqliteDb::Prepared(const char* pszSql)
{
    auto it = m_statements.find(pszSql);
    if (it != m_statements.end())
        return it->second;
    sqlite3_stmt* pStmt = nullptr;
    // The flag tells SQLite that the statement will be kept for long and reused.
    if (!m_pDb || sqlite3_prepare_v3(m_pDb, pszSql, -1, SQLITE_PREPARE_PERSISTENT, &pStmt, nullptr) != SQLITE_OK) {
        SetError();
        sqlite3_finalize(pStmt);
        return nullptr;
    }
    m_statements.emplace(pszSql, pStmt);
    return pStmt;
}

void CQzSqliteDb::SetError()
{
    m_strError = m_pDb ? sqlite3_errmsg(m_pDb) : "out of memory";
    // A full disk may surface as a general I/O error, so the system's own error code is checked as
    // well.
    m_bLastFull = m_pDb && (sqlite3_errcode(m_pDb) == SQLITE_FULL || sqlite3_system_errno(m_pDb) == ENOSPC);
}

bool CQzSqliteDb::Exec(const char* pszSql)
{
    char* pszError = nullptr;
    if (sqlite3_exec(m_pDb, pszSql, nullptr, nullptr, &pszError) == SQLITE_OK)
        return true;
    // The message was allocated by SQLite and is copied before sqlite3_free releases it.
    m_strError = pszError ? pszError : "error";
    sqlite3_free(pszError);
    return false;
}

bool CQzSqliteDb::RegisterMatch()
{
    // The function belongs to this connection, so it must be registered again after each Open.
    // Deterministic means equal arguments give equal results, which the query planner may rely on.
    int r = sqlite3_create_function(m_pDb, "qz_match", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                    &MatchFunction, nullptr, nullptr);
    if (r != SQLITE_OK)
        SetError();
    return r == SQLITE_OK;
}

int64_t CQzSqliteDb::LastInsertId() const
{
    return sqlite3_last_insert_rowid(m_pDb);
}

int CQzSqliteDb::Changes() const
{
    return sqlite3_changes(m_pDb);
}

CQzSqliteStatement::CQzSqliteStatement(CQzSqliteDb& db, const char* pszSql) : m_db(db), m_pStmt(db.Prepared(pszSql))
{
}

CQzSqliteStatement::~CQzSqliteStatement()
{
    if (!m_pStmt)
        return;
    // The reset ends the statement's hold on its rows and locks. It keeps the bound values, so
    // these are cleared separately and cannot leak into the next use.
    sqlite3_reset(m_pStmt);
    sqlite3_clear_bindings(m_pStmt);
}

void CQzSqliteStatement::Bind(int nIndex, int64_t n)
{
    sqlite3_bind_int64(m_pStmt, nIndex, n);
}

void CQzSqliteStatement::Bind(int nIndex, const std::string& s)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may go before Step.
    sqlite3_bind_text(m_pStmt, nIndex, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

void CQzSqliteStatement::BindBlob(int nIndex, const void* p, size_t n)
{
    // A null p binds SQL NULL, whatever n is.
    sqlite3_bind_blob64(m_pStmt, nIndex, p, n, SQLITE_TRANSIENT);
}

int CQzSqliteStatement::Step()
{
    if (!m_pStmt)
        return -1;
    int r = sqlite3_step(m_pStmt);
    if (r == SQLITE_ROW)
        return 1;
    if (r == SQLITE_DONE)
        return 0;
    m_db.SetError();
    return -1;
}

int64_t CQzSqliteStatement::ColumnInt(int nColumn)
{
    return sqlite3_column_int64(m_pStmt, nColumn);
}

std::string CQzSqliteStatement::ColumnText(int nColumn)
{
    const unsigned char* p = sqlite3_column_text(m_pStmt, nColumn);
    if (!p)
        return std::string();
    // The size is asked for after the text, since fetching the text may convert the value; using
    // it keeps embedded zero bytes.
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(m_pStmt, nColumn)));
}

std::string CQzSqliteStatement::ColumnBlob(int nColumn)
{
    const void* p = sqlite3_column_blob(m_pStmt, nColumn);
    int n = sqlite3_column_bytes(m_pStmt, nColumn);
    // NULL and a zero-length blob both come back as an empty string.
    return p && n > 0 ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}
