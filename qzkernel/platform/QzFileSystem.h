// The low-level file calls of the platform: descriptors, whole-file operations, the current
// directory, directories and unique temporary files. Results follow the system calls: -1 (or
// false) on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Open flags, permission bits and seek origins with the platform's values (checked against
// the system headers where they are implemented). There is no binary flag on this platform.
enum : int {
    QZ_O_RDONLY = 00,
    QZ_O_WRONLY = 01,
    QZ_O_CREAT = 0100,
    QZ_O_TRUNC = 01000,
    QZ_O_CLOEXEC = 02000000,
    QZ_S_IREAD = 0400,
    QZ_S_IWRITE = 0200,
    QZ_SEEK_SET = 0,
    QZ_SEEK_CUR = 1,
    QZ_SEEK_END = 2,
};

// The two ways the kit opens files: read-only, or write-only created or truncated with owner
// read and write permission.
enum : int {
    QZ_OPEN_READ_FLAGS = QZ_O_RDONLY | QZ_O_CLOEXEC,
    QZ_OPEN_READ_MODE = 0,
    QZ_OPEN_WRITE_FLAGS = QZ_O_WRONLY | QZ_O_CREAT | QZ_O_TRUNC | QZ_O_CLOEXEC,
    QZ_OPEN_WRITE_MODE = QZ_S_IREAD | QZ_S_IWRITE,
};

// A descriptor, or -1.
int QzSysOpen(const char* pszPath, int nFlags, int nMode);
// Reads up to nLen bytes, going on after partial reads until nLen or end of file: the bytes
// read, or -1 on an error.
long QzSysRead(int nHandle, void* pData, size_t nLen);
// Writes nLen bytes, going on after partial writes: the bytes written, or -1 on an error.
long QzSysWrite(int nHandle, const void* pData, size_t nLen);
// The new position from the start, or -1.
int64_t QzSysSeek(int nHandle, int64_t nOffset, int nOrigin);
int QzSysClose(int nHandle);
// Size of an open file / of a file by path; false when the status call fails.
bool QzSysGetHandleSize(int nHandle, uint64_t* pnSize);
bool QzSysGetPathSize(const char* pszPath, uint64_t* pnSize);
// True when pszPath names the very file that nHandle has open.
bool QzSysIsSameFile(int nHandle, const char* pszPath);
bool QzSysPathExists(const char* pszPath);

int QzSysUnlink(const char* pszPath);
// Renames or moves a file without replacing an existing target: 0, or -1.
int QzSysRename(const char* pszFrom, const char* pszTo);
// Writes the current directory into pBuffer (nSize bytes with the terminator); false when it
// does not fit or cannot be read.
bool QzSysGetCurrentDirectory(char* pBuffer, size_t nSize);
// Creates one directory with the default permissions: 0, or -1.
int QzSysCreateDirectory(const char* pszPath);
// Creates a new empty file of a unique name beginning with "tmp" in the folder pszDir ("" is
// the current folder) and stores its path in *pPath: 0, or -1. The name is made by mkstemp
// ("tmp" and six characters) or, on Windows, GetTempFileName ("tmp", four hex digits, ".tmp").
int QzSysMakeTempFile(const char* pszDir, std::string* pPath);
// The same, but the new file stays open for writing (owner read and write only): its
// descriptor, or -1. Writing through it never reopens the name.
int QzSysOpenTempFile(const char* pszDir, std::string* pPath);
