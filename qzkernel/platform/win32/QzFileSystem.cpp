#include "qzkernel/platform/QzFileSystem.h"

#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstring>

namespace {

HANDLE HandleOf(int nHandle)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(nHandle));
}

// The kit reports file errors by their C error numbers, as the run-time library would set them.
void SetErrnoFromSystem()
{
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
        errno = ENOENT;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        errno = EACCES;
        break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        errno = EEXIST;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        errno = ENOSPC;
        break;
    case ERROR_INVALID_HANDLE:
        errno = EBADF;
        break;
    case ERROR_DIRECTORY:
    case ERROR_INVALID_FUNCTION:
        errno = EISDIR;
        break;
    default:
        errno = EIO;
        break;
    }
}

// The C run-time descriptor of a new system handle, which it then owns; -1 (handle closed)
// when no descriptor is free.
int DescriptorOf(HANDLE h, int nFlags)
{
    if (h == INVALID_HANDLE_VALUE) {
        SetErrnoFromSystem();
        return -1;
    }
    int nDescriptor = _open_osfhandle(reinterpret_cast<intptr_t>(h), nFlags);
    if (nDescriptor < 0)
        CloseHandle(h);
    return nDescriptor;
}

// Every share mode, so that files stay readable, writable and deletable by others while open,
// as they are on other systems.
const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool FileIdentity(HANDLE h, BY_HANDLE_FILE_INFORMATION* pInfo)
{
    return GetFileInformationByHandle(h, pInfo) != 0;
}

}  // namespace

int QzSysOpen(const char* pszPath, int nFlags, int nMode)
{
    if (!pszPath)
        return -1;
    // A folder is no file to read or write here.
    DWORD dwFound = GetFileAttributesA(pszPath);
    if (dwFound != INVALID_FILE_ATTRIBUTES && (dwFound & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;
        return -1;
    }
    bool bWrite = (nFlags & QZ_O_WRONLY) != 0;
    DWORD dwAccess = bWrite ? GENERIC_WRITE : GENERIC_READ;
    DWORD dwCreation = OPEN_EXISTING;
    if (nFlags & QZ_O_CREAT)
        dwCreation = (nFlags & QZ_O_TRUNC) ? CREATE_ALWAYS : OPEN_ALWAYS;
    else if (nFlags & QZ_O_TRUNC)
        dwCreation = TRUNCATE_EXISTING;
    // Without write permission for the owner the new file is read-only, as its mode asks.
    DWORD dwAttributes = (nMode & QZ_S_IWRITE) || !(nFlags & QZ_O_CREAT) ? FILE_ATTRIBUTE_NORMAL
                                                                          : FILE_ATTRIBUTE_READONLY;
    // Handles are not inherited by child processes: the counterpart of close-on-exec.
    HANDLE h = CreateFileA(pszPath, dwAccess, kShareAll, nullptr, dwCreation, dwAttributes, nullptr);
    return DescriptorOf(h, bWrite ? _O_WRONLY : _O_RDONLY);
}

long QzSysRead(int nHandle, void* pData, size_t nLen)
{
    HANDLE h = HandleOf(nHandle);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    char* p = static_cast<char*>(pData);
    size_t nDone = 0;
    while (nDone < nLen) {
        DWORD dwChunk = static_cast<DWORD>(nLen - nDone > 0x40000000u ? 0x40000000u : nLen - nDone);
        DWORD dwRead = 0;
        if (!ReadFile(h, p + nDone, dwChunk, &dwRead, nullptr)) {
            if (GetLastError() == ERROR_BROKEN_PIPE)
                return static_cast<long>(nDone);
            SetErrnoFromSystem();
            return -1;
        }
        if (dwRead == 0)
            break;
        nDone += dwRead;
    }
    return static_cast<long>(nDone);
}

long QzSysWrite(int nHandle, const void* pData, size_t nLen)
{
    HANDLE h = HandleOf(nHandle);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    const char* p = static_cast<const char*>(pData);
    size_t nDone = 0;
    while (nDone < nLen) {
        DWORD dwChunk = static_cast<DWORD>(nLen - nDone > 0x40000000u ? 0x40000000u : nLen - nDone);
        DWORD dwWritten = 0;
        if (!WriteFile(h, p + nDone, dwChunk, &dwWritten, nullptr) || dwWritten == 0) {
            SetErrnoFromSystem();
            return -1;
        }
        nDone += dwWritten;
    }
    return static_cast<long>(nDone);
}

int64_t QzSysSeek(int nHandle, int64_t nOffset, int nOrigin)
{
    static const DWORD kMethods[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
    if (nOrigin < QZ_SEEK_SET || nOrigin > QZ_SEEK_END)
        return -1;
    LARGE_INTEGER distance;
    distance.QuadPart = nOffset;
    LARGE_INTEGER position;
    if (!SetFilePointerEx(HandleOf(nHandle), distance, &position, kMethods[nOrigin]))
        return -1;
    return position.QuadPart;
}

int QzSysClose(int nHandle)
{
    return _close(nHandle);
}

bool QzSysGetHandleSize(int nHandle, uint64_t* pnSize)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(HandleOf(nHandle), &size) || size.QuadPart < 0)
        return false;
    *pnSize = static_cast<uint64_t>(size.QuadPart);
    return true;
}

bool QzSysGetPathSize(const char* pszPath, uint64_t* pnSize)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!pszPath || !GetFileAttributesExA(pszPath, GetFileExInfoStandard, &data))
        return false;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        errno = EISDIR;
        return false;
    }
    *pnSize = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

bool QzSysIsSameFile(int nHandle, const char* pszPath)
{
    if (!pszPath)
        return false;
    BY_HANDLE_FILE_INFORMATION open;
    if (!FileIdentity(HandleOf(nHandle), &open))
        return false;
    HANDLE h = CreateFileA(pszPath, 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION path;
    bool bSame = FileIdentity(h, &path) && open.dwVolumeSerialNumber == path.dwVolumeSerialNumber &&
                 open.nFileIndexHigh == path.nFileIndexHigh && open.nFileIndexLow == path.nFileIndexLow;
    CloseHandle(h);
    return bSame;
}

bool QzSysPathExists(const char* pszPath)
{
    return pszPath && GetFileAttributesA(pszPath) != INVALID_FILE_ATTRIBUTES;
}

int QzSysUnlink(const char* pszPath)
{
    return pszPath && DeleteFileA(pszPath) ? 0 : -1;
}

int QzSysRename(const char* pszFrom, const char* pszTo)
{
    // Without MOVEFILE_REPLACE_EXISTING an existing target is never replaced.
    return pszFrom && pszTo && MoveFileExA(pszFrom, pszTo, MOVEFILE_COPY_ALLOWED) ? 0 : -1;
}

bool QzSysGetCurrentDirectory(char* pBuffer, size_t nSize)
{
    if (!pBuffer || nSize == 0 || nSize > MAXDWORD)
        return false;
    DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(nSize), pBuffer);
    return n > 0 && n < nSize;
}

int QzSysCreateDirectory(const char* pszPath)
{
    return pszPath && CreateDirectoryA(pszPath, nullptr) ? 0 : -1;
}

int QzSysOpenTempFile(const char* pszDir, std::string* pPath)
{
    if (!pszDir)
        return -1;
    const char* pszFolder = *pszDir ? pszDir : ".";
    // GetTempFileName makes the name from a number of our own, so that the file is created
    // here, once, with CREATE_NEW, and stays open: a name taken meanwhile is simply skipped.
    static std::atomic<unsigned> s_nNext{GetTickCount() ^ GetCurrentProcessId()};
    char szPath[MAX_PATH];
    for (int nTry = 0; nTry < 0x10000; ++nTry) {
        UINT nUnique = (s_nNext++ & 0xFFFFu) | 1u;  // 0 would let the call create the file
        if (GetTempFileNameA(pszFolder, "tmp", nUnique, szPath) == 0)
            return -1;
        HANDLE h = CreateFileA(szPath, GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS)
            continue;
        int nHandle = DescriptorOf(h, _O_WRONLY);
        if (nHandle < 0)
            return -1;
        // The caller's folder as given, joined as the kit joins its paths.
        const char* pszName = std::strrchr(szPath, '\\');
        std::string path = pszDir;
        if (!path.empty() && path.back() != '/' && path.back() != '\\')
            path += '/';
        *pPath = path + (pszName ? pszName + 1 : szPath);
        return nHandle;
    }
    return -1;
}
