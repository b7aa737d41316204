// A small SQLite layer: one connection, prepared statements with bound parameters only, and
// immediate transactions. Values never become part of an SQL text.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

class CQzSqliteStatement;

class CQzSqliteDb {
public:
    CQzSqliteDb() = default;
    ~CQzSqliteDb();
    CQzSqliteDb(const CQzSqliteDb&) = delete;
    CQzSqliteDb& operator=(const CQzSqliteDb&) = delete;

    // Opens or creates the file (owner read and write); FALSE with LastError() set.
    bool Open(const std::string& path);
    // Opens an existing file for reading only (never creates one); FALSE with LastError() set.
    bool OpenReadOnly(const std::string& path);
    void Close();
    bool IsOpen() const { return m_pDb != nullptr; }
    // Runs SQL text that holds no values (schema, pragmas, transaction control).
    bool Exec(const char* pszSql);
    // Registers the two-argument function qz_match(pattern, text): 1 when the text matches
    // the pattern, in which '*' stands for any run of characters.
    bool RegisterMatch();
    const std::string& LastError() const { return m_strError; }
    // Whether the last failure was the disk (or the file's quota) being full.
    bool LastWasFull() const { return m_bLastFull; }
    // Puts back the text of an earlier failure (a rollback after it would replace it).
    void SetLastError(const std::string& text) { m_strError = text; }
    int64_t LastInsertId() const;
    int Changes() const;

private:
    friend class CQzSqliteStatement;
    void SetError();
    // The prepared statement of an SQL text, prepared once and kept until Close.
    sqlite3_stmt* Prepared(const char* pszSql);

    sqlite3* m_pDb = nullptr;
    std::string m_strError;
    bool m_bLastFull = false;
    std::map<std::string, sqlite3_stmt*> m_statements;
};

// One use of a prepared statement: parameters bound, stepped, and reset when it ends.
class CQzSqliteStatement {
public:
    CQzSqliteStatement(CQzSqliteDb& db, const char* pszSql);
    ~CQzSqliteStatement();
    CQzSqliteStatement(const CQzSqliteStatement&) = delete;
    CQzSqliteStatement& operator=(const CQzSqliteStatement&) = delete;

    bool IsValid() const { return m_pStmt != nullptr; }
    // Parameters are numbered from 1.
    void Bind(int nIndex, int64_t n);
    void Bind(int nIndex, const std::string& s);
    void BindBlob(int nIndex, const void* p, size_t n);
    // One step: 1 for a row, 0 when done, -1 on an error (the connection's LastError()).
    int Step();
    int64_t ColumnInt(int nColumn);
    std::string ColumnText(int nColumn);
    std::string ColumnBlob(int nColumn);

private:
    CQzSqliteDb& m_db;
    sqlite3_stmt* m_pStmt = nullptr;
};

// Bool-like matcher of qz_match, also for callers outside SQL.
bool QzPatternMatch(const char* pszPattern, const char* pszText);
