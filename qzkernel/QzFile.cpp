/*
 * Puts the platform's file calls behind return codes and lets a CQzFile hold one descriptor, which
 * its destructor closes. m_bOpen decides whether an operation may run, and Read and Write work at
 * the current position and count a short transfer as a failure. The path functions stand alone,
 * except that QzCopyFile drives two CQzFile objects through a work buffer.
 */
#include "qzkernel/QzFile.h"

#include <cstring>
#include <string>

#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzReturnCode.h"

namespace {

const int kCopyPiece = 2048;
// The current directory holds at most this many characters, terminator included.
const size_t kMaxPath = 260;

// A transfer length the 32-bit design can carry, with a source unless it is empty.
bool IsTransferValid(const void* pData, long nLen)
{
    // A null pointer passes only with length 0, so an empty transfer needs no memory behind it.
    return nLen >= 0 && QzFitsInt32(nLen) && (pData || nLen == 0);
}

}  // namespace

CQzFile::CQzFile() : m_nHandle(-1), m_bOpen(FALSE) {}

CQzFile::~CQzFile()
{
    if (m_bOpen)
        Close();
}

long CQzFile::Open(const char* pszPath, int nFlags, int nMode)
{
    // Recorded before the attempt, so GetPath also names a file that could not be opened.
    m_strPath = pszPath;
    if (m_bOpen)
        Close();
    // A descriptor that could not be closed is given up rather than kept as "open".
    m_bOpen = FALSE;
    m_nHandle = QzSysOpen(pszPath, nFlags, nMode);
    if (m_nHandle < 0) {
        m_nHandle = -1;
        return qzOpenFileError;
    }
    m_bOpen = TRUE;
    return qzSuccess;
}

long CQzFile::Read(void* pData, long nLen)
{
    if (!m_bOpen || !IsTransferValid(pData, nLen))
        return qzGenericReadError;
    long nRead = QzSysRead(m_nHandle, pData, static_cast<size_t>(nLen));
    // Asking for 100 bytes when 60 are left is an error, so a caller works out its lengths
    // beforehand, for example from GetSize.
    return nRead == nLen ? qzSuccess : qzGenericReadError;
}

long CQzFile::Write(const void* pData, long nLen)
{
    if (!m_bOpen || !IsTransferValid(pData, nLen))
        return qzGenericWriteError;
    long nWritten = QzSysWrite(m_nHandle, pData, static_cast<size_t>(nLen));
    return nWritten == nLen ? qzSuccess : qzGenericWriteError;
}

long CQzFile::Seek(long nOffset, int nOrigin)
{
    // Offsets stay within 32 bits even when the file itself is larger.
    if (!m_bOpen || !QzFitsInt32(nOffset))
        return qzGenericError;
    return QzSysSeek(m_nHandle, nOffset, nOrigin) < 0 ? qzGenericError : qzSuccess;
}

long CQzFile::WriteAt(long nOffset, const void* pData, long nLen)
{
    if (!m_bOpen)
        return qzGenericWriteError;
    if (Seek(nOffset, QZ_SEEK_SET) != qzSuccess)
        return qzGenericError;
    if (Write(pData, nLen) != qzSuccess)
        return qzGenericWriteError;
    // Going back to the end lets the next Write append. If this seek fails, the call returns
    // qzGenericError although the data has been written.
    return Seek(0, QZ_SEEK_END);
}

long CQzFile::GetSize(unsigned long* pnSize) const
{
    uint64_t nSize = 0;
    if (!m_bOpen || !pnSize || !QzSysGetHandleSize(m_nHandle, &nSize))
        return qzGenericError;
    *pnSize = static_cast<unsigned long>(nSize);
    return qzSuccess;
}

long CQzFile::Close()
{
    if (!m_bOpen)
        return qzGenericError;
    // The state is reset only after a successful close, so the destructor tries once more after a
    // failed one.
    if (QzSysClose(m_nHandle) != 0)
        return qzGenericError;
    m_bOpen = FALSE;
    m_nHandle = -1;
    return qzSuccess;
}

long QzUnlink(const char* pszPath)
{
    return QzSysUnlink(pszPath) == 0 ? qzSuccess : qzGenericError;
}

long QzRename(const char* pszFrom, const char* pszTo)
{
    return QzSysRename(pszFrom, pszTo) == 0 ? qzSuccess : qzGenericError;
}

long QzGetFileSize(const char* pszPath, long* pnSize)
{
    uint64_t nSize = 0;
    // INT32_MAX itself is still accepted. The caller's variable is written only on success.
    if (!pnSize || !QzSysGetPathSize(pszPath, &nSize) || nSize > INT32_MAX)
        return qzGenericError;
    *pnSize = static_cast<long>(nSize);
    return qzSuccess;
}

CQzString QzGetCurrentDirectory()
{
    char szDir[kMaxPath];
    // The buffer size counts the terminator, so a longer path fails here and comes back as the
    // empty string.
    if (!QzSysGetCurrentDirectory(szDir, sizeof(szDir)))
        return CQzString();
    return CQzString(szDir);
}

long QzCreateDirectory(const char* pszPath)
{
    return QzSysCreateDirectory(pszPath) == 0 ? qzSuccess : qzGenericError;
}

long QzGetTempFileName(const char* pszDir, CQzString& sPath)
{
    if (!pszDir)
        return qzOpenFileError;
    std::string strTemplate;
    if (QzSysMakeTempFile(pszDir, &strTemplate) != 0)
        return qzOpenFileError;
    // Assigning to sPath can throw a CQzException. Catching it here keeps control in this
    // function, so that the new file can be removed below.
    long nResult = QzCatchCode([&]() -> long {
        sPath = strTemplate.c_str();
        return qzSuccess;
    });
    // A file whose name cannot be handed back would be left behind.
    if (nResult != qzSuccess)
        QzSysUnlink(strTemplate.c_str());
    return nResult == qzSuccess ? qzSuccess : qzOpenFileError;
}

namespace {

// Copies nLen bytes from one open file to the other through the work area.
long CopyPiece(CQzFile& from, CQzFile& to, char* pArea, long nLen)
{
    // A failed read returns before anything of this piece is written, so the target never receives
    // a partly filled work area.
    if (from.Read(pArea, nLen) != qzSuccess)
        return qzGenericReadError;
    return to.Write(pArea, nLen) == qzSuccess ? qzSuccess : qzGenericWriteError;
}

}  // namespace

long QzCopyFile(const char* pszFrom, const char* pszTo)
{
    CQzFile from;
    long nResult = from.OpenForRead(pszFrom);
    if (nResult != qzSuccess)
        return nResult;
    // Opening the target truncates it, which would empty a source that is the same file.
    if (QzSysIsSameFile(from.GetHandle(), pszTo))
        return qzOpenFileError;
    CQzFile to;
    nResult = to.OpenForWrite(pszTo);
    if (nResult != qzSuccess)
        return nResult;
    CQzBuffer area(nullptr, kCopyPiece);
    if (area.GetError() != qzSuccess)
        return area.GetError();
    unsigned long nSize = 0;
    // The size is taken once, so bytes appended to the source during the copy are left out.
    nResult = from.GetSize(&nSize);
    if (nResult != qzSuccess)
        return nResult;
    for (unsigned long nPiece = 0; nPiece < nSize / kCopyPiece; ++nPiece) {
        nResult = CopyPiece(from, to, area.GetData(), kCopyPiece);
        // The target is not removed on an error; it keeps the pieces written so far.
        if (nResult != qzSuccess)
            return nResult;
    }
    // The rest after the whole pieces: 5000 bytes are two pieces of 2048 and then 904. For an
    // empty file or an exact multiple of 2048 this call has length 0.
    return CopyPiece(from, to, area.GetData(), static_cast<long>(nSize % kCopyPiece));
}
