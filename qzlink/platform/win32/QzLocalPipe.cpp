#include "qzlink/platform/QzLocalPipe.h"

#include <windows.h>
#include <winsock2.h>

#include "qzkernel/platform/QzClock.h"

static_assert(QZ_PIPE_READMODE_MESSAGE == PIPE_READMODE_MESSAGE &&
                  QZ_PIPE_READMODE_BYTE == PIPE_READMODE_BYTE,
              "read modes differ from the system's");

// The handles are opened for overlapped I/O, so that a transfer that cannot finish within
// its time is cancelled and nothing stays pending. A pipe has no readiness wait: readability
// is the bytes waiting in it, and a write waits for its own completion up to the time the
// caller's last writability wait allowed.

namespace {

// What the last writability wait of this thread allowed the next write, and whether a write
// of that pipe has just run out of it (the next wait then reports the time-out).
struct SQzWriteWait {
    QZPIPE hPipe = QZ_INVALID_PIPE;
    DWORD dwMilliseconds = 0;
    bool bTimedOut = false;
};
thread_local SQzWriteWait t_writeWait;

QzPipeOpenError ErrorFromOpen(DWORD dwError)
{
    switch (dwError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return QZ_PIPE_NOT_FOUND;
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return QZ_PIPE_BAD_NETPATH;
    case ERROR_PIPE_BUSY:
        return QZ_PIPE_BUSY;
    default:
        return QZ_PIPE_OTHER;
    }
}

HANDLE OpenPipe(const char* pszPipeName)
{
    return CreateFileA(pszPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
}

// Bytes waiting in the pipe; false when the pipe is closed or broken.
bool BytesWaiting(QZPIPE h, DWORD* pdwAvailable)
{
    return PeekNamedPipe(h, nullptr, 0, nullptr, pdwAvailable, nullptr) != 0;
}

// Runs one overlapped transfer and waits for it up to dwMilliseconds; a transfer still
// running then is cancelled. The bytes moved, or -1 with the system's error.
long Transfer(QZPIPE h, void* p, DWORD n, bool bWrite, DWORD dwMilliseconds)
{
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent)
        return -1;
    BOOL bDone = bWrite ? WriteFile(h, p, n, nullptr, &ov) : ReadFile(h, p, n, nullptr, &ov);
    DWORD dwError = bDone ? ERROR_SUCCESS : GetLastError();
    DWORD dwMoved = 0;
    long nResult = -1;
    if (bDone || dwError == ERROR_IO_PENDING) {
        if (!bDone && WaitForSingleObject(ov.hEvent, dwMilliseconds) != WAIT_OBJECT_0)
            CancelIoEx(h, &ov);
        // Waits for the end of a cancelled transfer too: nothing stays pending.
        if (GetOverlappedResult(h, &ov, &dwMoved, TRUE) || dwMoved > 0)
            nResult = static_cast<long>(dwMoved);
        else
            dwError = GetLastError();
    }
    CloseHandle(ov.hEvent);
    if (nResult < 0)
        SetLastError(dwError);
    return nResult;
}

}  // namespace

QzPipeOpenError QzLocalPipeOpen(const char* pszPipeName, long nMilliseconds, QZPIPE* pPipe)
{
    *pPipe = QZ_INVALID_PIPE;
    if (!pszPipeName || !*pszPipeName)
        return QZ_PIPE_BAD_NETPATH;
    HANDLE h = OpenPipe(pszPipeName);
    // Every instance busy: wait for one to be free, as long as the channel allows.
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY && nMilliseconds > 0 &&
        WaitNamedPipeA(pszPipeName, static_cast<DWORD>(nMilliseconds)))
        h = OpenPipe(pszPipeName);
    if (h == INVALID_HANDLE_VALUE)
        return ErrorFromOpen(GetLastError());
    if (GetFileType(h) != FILE_TYPE_PIPE) {
        CloseHandle(h);
        return QZ_PIPE_BAD_PIPE;
    }
    *pPipe = h;
    return QZ_PIPE_OPENED;
}

QzWaitResult QzLocalPipeWaitReadable(QZPIPE h, long nMilliseconds)
{
    SQzWaitTime wait = QzConvertTimeout(nMilliseconds);
    DWORD dwTotal = static_cast<DWORD>(wait.nSeconds * 1000 + wait.nMicroseconds / 1000);
    DWORD dwStart = QzGetTickCount();
    DWORD dwPause = 1;
    for (;;) {
        DWORD dwAvailable = 0;
        // A closed pipe is ready too: the read that follows tells the end.
        if (!BytesWaiting(h, &dwAvailable) || dwAvailable > 0)
            return QZ_WAIT_READY;
        DWORD dwElapsed = QzGetTickCount() - dwStart;
        if (dwElapsed >= dwTotal)
            return QZ_WAIT_TIMEOUT;
        DWORD dwLeft = dwTotal - dwElapsed;
        Sleep(dwPause < dwLeft ? dwPause : dwLeft);
        if (dwPause < 8)
            dwPause *= 2;
    }
}

QzWaitResult QzLocalPipeWaitWritable(QZPIPE h, long nMilliseconds)
{
    if (t_writeWait.bTimedOut && t_writeWait.hPipe == h) {
        t_writeWait.bTimedOut = false;
        return QZ_WAIT_TIMEOUT;
    }
    SQzWaitTime wait = QzConvertTimeout(nMilliseconds);
    t_writeWait.hPipe = h;
    t_writeWait.dwMilliseconds = static_cast<DWORD>(wait.nSeconds * 1000 + wait.nMicroseconds / 1000);
    t_writeWait.bTimedOut = false;
    return QZ_WAIT_READY;
}

long QzLocalPipeRead(QZPIPE h, void* p, size_t n)
{
    DWORD dwAvailable = 0;
    if (!BytesWaiting(h, &dwAvailable))
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    if (dwAvailable == 0) {
        WSASetLastError(WSAEWOULDBLOCK);
        return -1;
    }
    // The bytes are there: the read completes at once.
    DWORD dwCount = n < dwAvailable ? static_cast<DWORD>(n) : dwAvailable;
    long nRead = Transfer(h, p, dwCount, false, INFINITE);
    if (nRead < 0 && GetLastError() == ERROR_BROKEN_PIPE)
        return 0;
    return nRead;
}

long QzLocalPipeWrite(QZPIPE h, const void* p, size_t n)
{
    DWORD dwWait = t_writeWait.hPipe == h ? t_writeWait.dwMilliseconds : 0;
    DWORD dwCount = n < 0x7FFFFFFFu ? static_cast<DWORD>(n) : 0x7FFFFFFFu;
    long nWritten = Transfer(h, const_cast<void*>(p), dwCount, true, dwWait);
    if (nWritten > 0)
        return nWritten;
    if (nWritten == 0 || GetLastError() == ERROR_OPERATION_ABORTED) {
        t_writeWait.hPipe = h;
        t_writeWait.bTimedOut = true;
        WSASetLastError(WSAEWOULDBLOCK);
    }
    return -1;
}

long QzLocalPipePeek(QZPIPE h, void* p, size_t n)
{
    DWORD dwCount = n < 0x7FFFFFFFu ? static_cast<DWORD>(n) : 0x7FFFFFFFu;
    DWORD dwRead = 0;
    if (!PeekNamedPipe(h, p, dwCount, &dwRead, nullptr, nullptr))
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return static_cast<long>(dwRead);
}

QZPIPE QzLocalPipeDuplicate(QZPIPE h)
{
    if (h == QZ_INVALID_PIPE)
        return QZ_INVALID_PIPE;
    HANDLE hCopy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &hCopy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return QZ_INVALID_PIPE;
    return hCopy;
}

bool QzLocalPipeClose(QZPIPE h)
{
    return CloseHandle(h) != 0;
}

bool QzLocalPipeCloseGracefully(QZPIPE h, long)
{
    return QzLocalPipeClose(h);
}

bool QzLocalPipeSetReadMode(QZPIPE h, int nMode)
{
    DWORD dwMode = (nMode & QZ_PIPE_READMODE_MESSAGE) ? PIPE_READMODE_MESSAGE : PIPE_READMODE_BYTE;
    return SetNamedPipeHandleState(h, &dwMode, nullptr, nullptr) != 0;
}
