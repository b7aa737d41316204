// Files: an owner of one open descriptor with every result as a return code, and the
// whole-file functions (remove, rename, size, current directory, directories, unique
// temporary files, copy).
#pragma once

#include "qzkernel/QzObject.h"
#include "qzkernel/QzString.h"
#include "qzkernel/platform/QzFileSystem.h"

class CQzFile : public CQzObject {
public:
    CQzFile();
    // Closes the file when it is open.
    virtual ~CQzFile();
    CQzFile(const CQzFile&) = delete;
    CQzFile& operator=(const CQzFile&) = delete;

    // Records pszPath, closes a file still open, then opens pszPath with these flags and
    // permission mode: 0 or qzOpenFileError.
    long Open(const char* pszPath, int nFlags, int nMode);
    // The two ways the kit opens files (QZ_OPEN_READ_* / QZ_OPEN_WRITE_*).
    long OpenForRead(const char* pszPath) { return Open(pszPath, QZ_OPEN_READ_FLAGS, QZ_OPEN_READ_MODE); }
    long OpenForWrite(const char* pszPath) { return Open(pszPath, QZ_OPEN_WRITE_FLAGS, QZ_OPEN_WRITE_MODE); }
    BOOL IsOpen() const { return m_bOpen; }
    // Reads exactly nLen bytes: 0, or qzGenericReadError (not open, error, short read).
    long Read(void* pData, long nLen);
    // Writes nLen bytes: 0, or qzGenericWriteError (not open, error, short write).
    long Write(const void* pData, long nLen);
    // Moves the position (QZ_SEEK_SET, QZ_SEEK_CUR, QZ_SEEK_END): 0 or qzGenericError.
    long Seek(long nOffset, int nOrigin);
    // Writes at nOffset from the start, then moves to the end of the file.
    long WriteAt(long nOffset, const void* pData, long nLen);
    // Size of the open file: 0 or qzGenericError.
    long GetSize(unsigned long* pnSize) const;
    // 0, or qzGenericError when not open or the close fails (the file then still counts as open).
    long Close();

    int GetHandle() const { return m_nHandle; }
    // The path given to the last Open.
    CQzString GetPath() const { return m_strPath; }

protected:
    int m_nHandle;
    BOOL m_bOpen;
    CQzString m_strPath;
};

// All return 0 on success.
// Removes a file: qzGenericError when the removal fails.
long QzUnlink(const char* pszPath);
// Renames or moves a file; an existing target is not replaced: qzGenericError on failure.
long QzRename(const char* pszFrom, const char* pszTo);
// Size of a file by path: qzGenericError when its status cannot be read or the size does not
// fit 32 bits.
long QzGetFileSize(const char* pszPath, long* pnSize);
// The process's current directory (at most 259 characters), or the empty string.
CQzString QzGetCurrentDirectory();
// Creates one directory: qzGenericError when the system refuses.
long QzCreateDirectory(const char* pszPath);
// Creates a new, empty, uniquely named file with the prefix "tmp" in pszDir (the current
// directory when empty) and returns its path in sPath: 0 or qzOpenFileError.
long QzGetTempFileName(const char* pszDir, CQzString& sPath);
// Copies a whole file in 2048-byte pieces; the first open, read or write error is returned.
long QzCopyFile(const char* pszFrom, const char* pszTo);
