#include "common/QzTestUtil.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "qzkernel/platform/QzDebug.h"

QzTempDir::QzTempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "qztest-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        ADD_FAILURE() << "mkdtemp failed";
    m_path = buf.data();
}

QzTempDir::~QzTempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

QzDebugLines::QzDebugLines()
{
    QzSetDebugCapture(&QzDebugLines::Capture, this);
}

QzDebugLines::~QzDebugLines()
{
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
