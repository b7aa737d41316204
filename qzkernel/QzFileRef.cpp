/*
 * Lets several CQzFileRef objects share one counted record of path, name and flags, and ties the
 * file's life to that record. Share takes a reference and Release drops one; the last drop also
 * unlinks the file unless it has been named and is not set to autodelete. Name moves the file and
 * marks the record, which each sharer sees at once. Constructors report failure in the error
 * state, while the accessors throw through CheckData when there is no record.
 */
#include "qzkernel/QzFileRef.h"

#include <cstring>
#include <new>
#include <string>

#include "qzkernel/QzException.h"
#include "qzkernel/QzFile.h"
#include "qzkernel/QzInterlocked.h"
#include "qzkernel/QzReturnCode.h"

namespace {

const char kInvalidPointer[] = "A pointer is not valid";

// The last component of a name that came with a received file. The sending side may use
// either separator, and only the file name itself is ever taken from it.
std::string LastComponent(const char* pszName)
{
    std::string strName(pszName ? pszName : "");
    // Both "dir/a.txt" and "dir\a.txt" give "a.txt". A name that ends in a separator gives the
    // empty string, which IsFileName rejects.
    size_t nSlash = strName.find_last_of("/\\");
    return nSlash == std::string::npos ? strName : strName.substr(nSlash + 1);
}

bool IsFileName(const std::string& strName)
{
    // "." and ".." contain no separator, so they survive LastComponent, yet they name directories.
    return !strName.empty() && strName != "." && strName != "..";
}

// A target without a separator lands in the directory of the current path.
std::string PlaceInDirectory(const char* pszPath, const std::string& strTarget)
{
    if (strTarget.find('/') != std::string::npos)
        return strTarget;
    std::string strPath(pszPath ? pszPath : "");
    size_t nSlash = strPath.rfind('/');
    // The slash is kept: "/tmp/x1" with target "a.txt" gives "/tmp/a.txt". A path without a slash
    // gives an empty directory, and the target stays relative.
    std::string strDir = nSlash == std::string::npos ? std::string() : strPath.substr(0, nSlash + 1);
    return strDir + strTarget;
}

}  // namespace

CQzFileRef::CQzFileRef(const char* pszPath, const char* pszName, BOOL bAutoDelete)
    : m_pFileRefData(nullptr)
{
    SQzFileRefData* pData = new (std::nothrow) SQzFileRefData;
    if (!pData) {
        SetError(qzOutOfMemory);
        return;
    }
    long nResult = QzCatchCode([&]() -> long {
        pData->m_strPath = pszPath;
        pData->m_strName = pszName;
        return qzSuccess;
    });
    // The record is still a bare pointer held by nobody, so it has to be deleted by hand. Whatever
    // code was caught, the object reports qzOutOfMemory.
    if (nResult != qzSuccess) {
        delete pData;
        SetError(qzOutOfMemory);
        return;
    }
    pData->m_bAutoDelete = bAutoDelete;
    m_pFileRefData = pData;
}

CQzFileRef::CQzFileRef() : CQzFileRef(nullptr, nullptr, FALSE) {}

CQzFileRef::CQzFileRef(const CQzFileRef& src) : CQzObject(), m_pFileRefData(nullptr)
{
    if (!src.m_pFileRefData) {
        SetError(qzGenericError);
        return;
    }
    Share(src.m_pFileRefData);
}

// Adds a reference of its own; the caller's reference, if it has one, is not taken over.
CQzFileRef::CQzFileRef(SQzFileRefData* pData) : m_pFileRefData(nullptr)
{
    if (!pData) {
        SetError(qzGenericError);
        return;
    }
    Share(pData);
}

CQzFileRef::~CQzFileRef()
{
    Release();
}

CQzFileRef& CQzFileRef::operator=(const CQzFileRef& src)
{
    // Two objects on the same record need no change of the count. Two objects without a record
    // also end here, so that case does not throw.
    if (this == &src || src.m_pFileRefData == m_pFileRefData)
        return *this;
    if (!src.m_pFileRefData)
        QzThrowException(qzGenericError, kInvalidPointer, nullptr);
    Share(src.m_pFileRefData);
    return *this;
}

void CQzFileRef::Share(SQzFileRefData* pData)
{
    // Taken before the old reference is dropped, so the new record could not be deleted in between
    // even if it were the one already held.
    QzInterlockedIncrement(&pData->m_nRefCount);
    Release();
    m_pFileRefData = pData;
    SetError(qzSuccess);
}

// The last reference removes an unnamed or autodelete file; a named one is never touched.
void CQzFileRef::Release()
{
    SQzFileRefData* pData = m_pFileRefData;
    if (!pData)
        return;
    m_pFileRefData = nullptr;
    // Only the holder that brings the count down to zero goes on, so the file and the record are
    // removed once.
    if (QzInterlockedDecrement(&pData->m_nRefCount) > 0)
        return;
    // Autodelete outweighs naming: a named file is still removed when the flag is set.
    if ((!pData->m_bNamed || pData->m_bAutoDelete) && !pData->m_strPath.IsEmpty())
        QzUnlink(pData->m_strPath);
    delete pData;
}

SQzFileRefData* CQzFileRef::CheckData() const
{
    if (!m_pFileRefData)
        QzThrowException(qzGenericError, kInvalidPointer, nullptr);
    return m_pFileRefData;
}

BOOL CQzFileRef::Set(const char* pszPath, const char* pszName, BOOL bAutoDelete)
{
    // These setters change the shared record, so all references to it see the new values. m_bNamed
    // is left as it is.
    SetPath(pszPath);
    SetName(pszName);
    SetAutoDelete(bAutoDelete);
    return bAutoDelete;
}

void CQzFileRef::SetPath(const char* pszPath)
{
    CheckData()->m_strPath = pszPath;
}

CQzString CQzFileRef::GetPath() const
{
    return CheckData()->m_strPath;
}

void CQzFileRef::SetName(const char* pszName)
{
    CheckData()->m_strName = pszName;
}

CQzString CQzFileRef::GetName() const
{
    return CheckData()->m_strName;
}

void CQzFileRef::SetAutoDelete(BOOL bAutoDelete)
{
    CheckData()->m_bAutoDelete = bAutoDelete;
}

BOOL CQzFileRef::GetAutoDelete() const
{
    return CheckData()->m_bAutoDelete;
}

BOOL CQzFileRef::IsNamed() const
{
    return CheckData()->m_bNamed;
}

long CQzFileRef::Name(const char* pszNewName)
{
    // A CQzException from CheckData or a string assignment becomes the return code here.
    return QzCatchCode([&]() -> long {
        SQzFileRefData* pData = CheckData();
        if (pData->m_bNamed)
            return qzAlreadyNamed;
        const char* pszName = pData->m_strName;
        // Tested before pszNewName is looked at, so an explicit target does not get around a
        // marked name.
        if (std::strncmp(pszName, QZ_INVALID_FILEREF_MARKER, std::strlen(QZ_INVALID_FILEREF_MARKER)) == 0)
            return qzInvalidFileRef;
        bool bExplicit = pszNewName && *pszNewName;
        // An explicit target may contain a path and is used as given; the stored name is cut down
        // to its last component.
        std::string strTarget = bExplicit ? std::string(pszNewName) : LastComponent(pszName);
        if (!bExplicit && !IsFileName(strTarget))
            return qzGenericError;
        // Built before the move, so that nothing can fail once the file has moved.
        CQzString strNewPath(PlaceInDirectory(pData->m_strPath, strTarget).c_str());
        // The record changes only after the move, so a failed rename leaves path and flag as they
        // were and Name can be called again.
        if (QzRename(pData->m_strPath, strNewPath) != qzSuccess)
            return qzGenericError;
        pData->m_strPath = strNewPath;
        pData->m_bNamed = TRUE;
        return qzSuccess;
    });
}
