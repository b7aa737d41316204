// The broker's log: one line per event, "<UTC time> <level> <text>", to standard error or
// appended to a file; lines above the chosen level are dropped. Callers never pass passwords
// or frame contents here unless the frame-debug option asks for contents (see QzFrameDump).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "qzbroker/QzBrokerConfig.h"

class CQzBrokerLog {
public:
    explicit CQzBrokerLog(QzLogLevel nLevel = QZ_LOG_INFO, const std::string& path = std::string());

    // FALSE, with why, when the log file cannot be written (standard error always can).
    bool CheckDestination(std::string* pstrError) const;

    bool Enabled(QzLogLevel nLevel) const { return nLevel <= m_nLevel; }
    void Write(QzLogLevel nLevel, const std::string& text);
    void Error(const std::string& text) { Write(QZ_LOG_ERROR, text); }
    void Warn(const std::string& text) { Write(QZ_LOG_WARN, text); }
    void Info(const std::string& text) { Write(QZ_LOG_INFO, text); }
    void Debug(const std::string& text) { Write(QZ_LOG_DEBUG, text); }

    // Keeps the lines in memory as well (tests).
    void KeepLines(bool bKeep);
    std::vector<std::string> Lines() const;

    static const char* LevelName(QzLogLevel nLevel);

private:
    QzLogLevel m_nLevel;
    std::string m_strPath;
    mutable std::mutex m_lock;
    bool m_bKeep = false;
    std::vector<std::string> m_lines;
};

// "2026-12-21T09:15:02.113Z": the current time in UTC with milliseconds.
std::string QzUtcTimestamp();
// "2026-12-21T09:15:02Z": a time given in milliseconds since 1970, in UTC, to the second.
std::string QzUtcSeconds(int64_t nMillis);
