// Shared test fixtures: a scratch directory removed after each test, and a capture of the
// kit's debugger output.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// A fresh directory under the system's temporary folder, removed with everything in it.
class QzTempDir {
public:
    QzTempDir();
    ~QzTempDir();
    QzTempDir(const QzTempDir&) = delete;
    QzTempDir& operator=(const QzTempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Collects every line of debugger output while it lives.
class QzDebugLines {
public:
    QzDebugLines();
    ~QzDebugLines();
    QzDebugLines(const QzDebugLines&) = delete;
    QzDebugLines& operator=(const QzDebugLines&) = delete;

    const std::vector<std::string>& Lines() const { return m_lines; }
    std::string All() const;

private:
    static void Capture(const char* pszText, void* pContext);
    std::vector<std::string> m_lines;
};

// The argument in single quotes for a shell command line.
std::string QzShellQuote(const std::string& arg);

// A long of the value v. Where long is 32 bits, values beyond that range cannot be given at
// all; the tests that need them ask QzLongHolds64Bits first.
inline long QzTestLong(int64_t v) { return static_cast<long>(v); }
constexpr bool QzLongHolds64Bits = sizeof(long) > 4;
#define QZ_SKIP_UNLESS_LONG_HOLDS_64_BITS() \
    if (!QzLongHolds64Bits) GTEST_SKIP() << "long is 32 bits here: no long lies beyond that range"

// Reads a whole file into a byte string ("" when it cannot be read).
std::string QzReadFileBytes(const std::string& path);
// Writes a byte string to a file, replacing it.
void QzWriteFileBytes(const std::string& path, const std::string& bytes);
