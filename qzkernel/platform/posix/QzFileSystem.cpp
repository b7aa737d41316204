/*
 * Wraps the POSIX file calls behind the platform layer's names, answering -1 or false on failure.
 * A null path fails before it reaches the system. Reads and writes carry on after short transfers
 * and interrupting signals until the whole length is done, the file ends or an error occurs.
 */
#include "qzkernel/platform/QzFileSystem.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The QZ_ values are passed to the system calls untranslated, so any difference has to stop the
// build.
static_assert(QZ_O_RDONLY == O_RDONLY && QZ_O_WRONLY == O_WRONLY && QZ_O_CREAT == O_CREAT &&
                  QZ_O_TRUNC == O_TRUNC && QZ_O_CLOEXEC == O_CLOEXEC,
              "open flags differ from the system's");
static_assert(QZ_S_IREAD == S_IRUSR && QZ_S_IWRITE == S_IWUSR, "permission bits differ");
static_assert(QZ_SEEK_SET == SEEK_SET && QZ_SEEK_CUR == SEEK_CUR && QZ_SEEK_END == SEEK_END,
              "seek origins differ from the system's");

int QzSysOpen(const char* pszPath, int nFlags, int nMode)
{
    if (!pszPath)
        return -1;
    int nHandle;
    do {
        nHandle = open(pszPath, nFlags, static_cast<mode_t>(nMode));
    } while (nHandle < 0 && errno == EINTR);
    return nHandle;
}

// An answer below nLen means the end of the file was reached. An error after some bytes answers -1
// and drops their count, although the file position has moved.
long QzSysRead(int nHandle, void* pData, size_t nLen)
{
    char* p = static_cast<char*>(pData);
    size_t nDone = 0;
    while (nDone < nLen) {
        ssize_t n = read(nHandle, p + nDone, nLen - nDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        nDone += static_cast<size_t>(n);
    }
    return static_cast<long>(nDone);
}

long QzSysWrite(int nHandle, const void* pData, size_t nLen)
{
    const char* p = static_cast<const char*>(pData);
    size_t nDone = 0;
    while (nDone < nLen) {
        ssize_t n = write(nHandle, p + nDone, nLen - nDone);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that accepts nothing counts as a failure, since repeating it might never end.
        // Part of the data may already be in the file.
        if (n <= 0)
            return -1;
        nDone += static_cast<size_t>(n);
    }
    return static_cast<long>(nDone);
}

int64_t QzSysSeek(int nHandle, int64_t nOffset, int nOrigin)
{
    return lseek(nHandle, static_cast<off_t>(nOffset), nOrigin);
}

int QzSysClose(int nHandle)
{
    // Linux releases the descriptor even when close reports EINTR, so it is never retried.
    return close(nHandle);
}

bool QzSysGetHandleSize(int nHandle, uint64_t* pnSize)
{
    struct stat st;
    if (fstat(nHandle, &st) != 0 || st.st_size < 0)
        return false;
    *pnSize = static_cast<uint64_t>(st.st_size);
    return true;
}

bool QzSysGetPathSize(const char* pszPath, uint64_t* pnSize)
{
    struct stat st;
    if (!pszPath || stat(pszPath, &st) != 0 || st.st_size < 0)
        return false;
    *pnSize = static_cast<uint64_t>(st.st_size);
    return true;
}

bool QzSysIsSameFile(int nHandle, const char* pszPath)
{
    struct stat stOpen;
    struct stat stPath;
    if (!pszPath || fstat(nHandle, &stOpen) != 0 || stat(pszPath, &stPath) != 0)
        return false;
    // Device and inode together identify a file, so this turns false once the path has been given
    // to another file, while a hard link to the open one still matches.
    return stOpen.st_dev == stPath.st_dev && stOpen.st_ino == stPath.st_ino;
}

bool QzSysPathExists(const char* pszPath)
{
    struct stat st;
    // lstat does not follow links, so a symbolic link whose target is missing still counts as
    // existing.
    return pszPath && lstat(pszPath, &st) == 0;
}

int QzSysUnlink(const char* pszPath)
{
    return pszPath ? unlink(pszPath) : -1;
}

int QzSysRename(const char* pszFrom, const char* pszTo)
{
    if (!pszFrom || !pszTo)
        return -1;
    // The target is never replaced: the kit's files keep the rename rules of a platform on
    // which renaming onto an existing file fails.
    if (renameat2(AT_FDCWD, pszFrom, AT_FDCWD, pszTo, RENAME_NOREPLACE) == 0)
        return 0;
    // These two errors mean that the flag is not supported; any other, such as EEXIST for a taken
    // name, is final.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system without the no-replace flag: check, then rename.
    if (QzSysPathExists(pszTo))
        return -1;
    return rename(pszFrom, pszTo);
}

bool QzSysGetCurrentDirectory(char* pBuffer, size_t nSize)
{
    return pBuffer && nSize > 0 && getcwd(pBuffer, nSize) != nullptr;
}

int QzSysCreateDirectory(const char* pszPath)
{
    // The process's umask narrows these permissions.
    return pszPath ? mkdir(pszPath, 0777) : -1;
}

int QzSysOpenTempFile(const char* pszDir, std::string* pPath)
{
    if (!pszDir)
        return -1;
    std::string path(pszDir);
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += "tmpXXXXXX";
    // The six X characters are replaced in place, and the file is created under a name not yet in
    // use. The caller gets both the open handle and the file, and has to close and remove them;
    // pPath is set only on success.
    int nHandle = mkostemp(&path[0], O_CLOEXEC);
    if (nHandle >= 0)
        *pPath = std::move(path);
    return nHandle;
}
