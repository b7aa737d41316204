/*
 * Gives tests scratch directories, captured debug output, shell quoting and whole-file access.
 * Both classes tie a resource to their lifetime: the constructor takes it and the destructor gives
 * it back.
 */
#include "common/QzTestUtil.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/platform/QzTestPlatform.h"
#include "qzkernel/platform/QzDebug.h"

QzTempDir::QzTempDir()
{
    if (!QzTestMakeTempDir("qztest-", &m_path))
        ADD_FAILURE() << "no temporary directory could be made";
}

QzTempDir::~QzTempDir()
{
    // The error_code overload reports failure without throwing, which must not happen in a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

QzDebugLines::QzDebugLines()
{
    QzSetDebugCapture(&QzDebugLines::Capture, this);
}

QzDebugLines::~QzDebugLines()
{
    // Capture holds a pointer to this object, so it must be unhooked before m_lines goes.
    QzSetDebugCapture(nullptr, nullptr);
}

void QzDebugLines::Capture(const char* pszText, void* pContext)
{
    static_cast<QzDebugLines*>(pContext)->m_lines.emplace_back(pszText);
}

std::string QzDebugLines::All() const
{
    std::string all;
    for (const std::string& line : m_lines)
        all += line;
    return all;
}

std::string QzShellQuote(const std::string& arg)
{
    // A single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    std::string quoted = "'";
    for (char c : arg)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string QzReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void QzWriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
