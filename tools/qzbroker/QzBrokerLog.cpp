/*
 * Builds time-stamped log lines and sends each to standard error or to a file. Write drops what is
 * above the level, formats the line without the lock, then holds m_lock while it outputs and keeps
 * the line, so threads do not mix their output. Lines may therefore land slightly out of time
 * order.
 */
#include "qzbroker/QzBrokerLog.h"

#include <chrono>
#include <ctime>

#include "qzbroker/platform/QzTextFile.h"

std::string QzUtcTimestamp()
{
    using namespace std::chrono;
    // One clock reading serves both parts; a second one could cross into the next second and pair
    // its milliseconds with the old one.
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    long nMillis = static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm;
    gmtime_r(&t, &tm);
    char sz[96];
    std::snprintf(sz, sizeof(sz), "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, nMillis);
    return sz;
}

std::string QzUtcSeconds(int64_t nMillis)
{
    // The division drops the milliseconds: 1999 gives second 1, "1970-01-01T00:00:01Z".
    std::time_t t = static_cast<std::time_t>(nMillis / 1000);
    std::tm tm;
    gmtime_r(&t, &tm);
    char sz[32];
    std::strftime(sz, sizeof(sz), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return sz;
}

CQzBrokerLog::CQzBrokerLog(QzLogLevel nLevel, const std::string& path) : m_nLevel(nLevel), m_strPath(path)
{
}

bool CQzBrokerLog::CheckDestination(std::string* pstrError) const
{
    std::string reason;
    if (m_strPath.empty() || QzCheckAppendable(m_strPath, &reason))
        return true;
    *pstrError = "log file " + m_strPath + " cannot be opened: " + reason;
    return false;
}

const char* CQzBrokerLog::LevelName(QzLogLevel nLevel)
{
    static const char* const names[] = {"error", "warn", "info", "debug"};
    // The names stand in the order of the enum values, which index them.
    return nLevel >= QZ_LOG_ERROR && nLevel <= QZ_LOG_DEBUG ? names[nLevel] : "?";
}

void CQzBrokerLog::Write(QzLogLevel nLevel, const std::string& text)
{
    if (!Enabled(nLevel))
        return;
    std::string line = QzUtcTimestamp() + " " + LevelName(nLevel) + " ";
    // One event, one line: line ends inside the text would let a client forge log lines.
    for (char c : text)
        line += (c == '\n' || c == '\r') ? ' ' : c;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bKeep)
        m_lines.push_back(line);
    if (m_strPath.empty())
        QzWriteStderr(line + "\n");
    else
        QzAppendTextLine(m_strPath, line);
}

void CQzBrokerLog::KeepLines(bool bKeep)
{
    // Turning this off stops further collecting but leaves the lines already kept.
    std::lock_guard<std::mutex> guard(m_lock);
    m_bKeep = bKeep;
}

std::vector<std::string> CQzBrokerLog::Lines() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
}
