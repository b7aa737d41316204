#include "qzlink/platform/QzLogFile.h"

#include <string>

BOOL QzAppendLogLine(const char* pszPath, const char* pszLine)
{
    if (!pszPath || !pszLine)
        return FALSE;
    // Append-only access: the system puts every write at the end, even with other writers.
    HANDLE h = CreateFileA(pszPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return FALSE;
    // One write per line, so lines from several threads never interleave.
    std::string text = pszLine;
    text += "\r\n";
    DWORD dwWritten = 0;
    BOOL bWritten = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &dwWritten, nullptr) &&
                    dwWritten == text.size();
    CloseHandle(h);
    return bWritten ? TRUE : FALSE;
}
