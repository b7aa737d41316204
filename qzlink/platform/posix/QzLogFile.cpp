/*
 * Appends one line, ended by CR LF, to a file that is created when absent, and opens and closes it
 * on each call.
 */
#include "qzlink/platform/QzLogFile.h"

#include <fcntl.h>

#include <string>

#include "qzkernel/platform/QzFileSystem.h"

BOOL QzAppendLogLine(const char* pszPath, const char* pszLine)
{
    if (!pszPath || !pszLine)
        return FALSE;
    int nHandle = QzSysOpen(pszPath, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, QZ_OPEN_WRITE_MODE);
    if (nHandle < 0)
        return FALSE;
    // One write per line, so lines from several threads never interleave.
    std::string text = pszLine;
    text += "\r\n";
    // A short write counts as failure, though its part stays in the file.
    bool bWritten = QzSysWrite(nHandle, text.data(), text.size()) == static_cast<long>(text.size());
    QzSysClose(nHandle);
    return bWritten ? TRUE : FALSE;
}
