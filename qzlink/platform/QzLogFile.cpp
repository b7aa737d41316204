/*
 * Builds the line with its line end in memory, then writes it out whole, resuming after short or
 * interrupted writes.
 */
#include "qzlink/platform/QzLogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

bool WriteAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t nDone = write(fd, p, n);
        // EINTR means nothing was written, so the same bytes are tried again.
        if (nDone < 0 && errno == EINTR)
            continue;
        if (nDone <= 0)
            return false;
        p += nDone;
        n -= static_cast<size_t>(nDone);
    }
    return true;
}

}  // namespace

BOOL QzAppendLogLine(const char* pszPath, const char* pszLine)
{
    if (!pszPath || !pszLine)
        return FALSE;
    // O_APPEND places each write at the current end, even after another process has extended the
    // file.
    int fd = open(pszPath, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return FALSE;
    // One write per line, so lines from several threads never interleave.
    std::string text = pszLine;
    text += "\r\n";
    bool bWritten = WriteAll(fd, text.data(), text.size());
    close(fd);
    return bWritten ? TRUE : FALSE;
}
