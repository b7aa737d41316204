/*
 * Keeps the lifetime and the file directory that frame and array data have in common. Data starts
 * with one reference, its creator's; the Release that takes the count below one destroys the
 * object and hands its memory back to the pool. RemoveSlot works through the virtual entry
 * operations alone, so it serves both kinds.
 */
#include "qzkernel/QzCollectionData.h"

#include <cstdlib>
#include <cstring>

#include "qzkernel/QzInterlocked.h"
#include "qzkernel/QzPool.h"
#include "qzkernel/QzReturnCode.h"

CQzCollectionData::CQzCollectionData() : m_nEntryCount(0), m_nRefs(1), m_pszFileDirectory(nullptr) {}

CQzCollectionData::~CQzCollectionData()
{
    std::free(m_pszFileDirectory);
}

void* CQzCollectionData::operator new(size_t nBytes)
{
    void* p = QzPoolAlloc(nBytes);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void* CQzCollectionData::operator new(size_t nBytes, const std::nothrow_t&) noexcept
{
    return QzPoolAlloc(nBytes);
}

void CQzCollectionData::operator delete(void* p, size_t nBytes)
{
    // The virtual destructor makes nBytes the size of the derived object, the same size that
    // operator new asked for.
    QzPoolFree(p, nBytes);
}

CQzCollectionData* CQzCollectionData::AddRef()
{
    QzInterlockedIncrement(&m_nRefs);
    return this;
}

void CQzCollectionData::Release()
{
    if (QzInterlockedDecrement(&m_nRefs) < 1)
        delete this;
}

long CQzCollectionData::GetRefCount() const
{
    return QzInterlockedRead(&m_nRefs);
}

void CQzCollectionData::RemoveSlot(CQzSlot* pSlot)
{
    CQzString sName;
    long nIndex = 0;
    for (POSITION pos = GetStartPosition(); pos; ++nIndex) {
        CQzSlot* pEntry = nullptr;
        if (GetNextAssoc(&pos, &sName, &pEntry) != qzSuccess)
            return;
        if (pEntry == pSlot) {
            // Name and index are both passed, as each kind uses one; the walk ends here because
            // pos may no longer be valid.
            RemoveKey(sName, nIndex);
            return;
        }
    }
}

long CQzCollectionData::SetFileDirectory(const char* pszDir)
{
    if (!pszDir)
        return qzInvalidParameter;
    size_t n = std::strlen(pszDir);
    if (n >= static_cast<size_t>(QZ_FILE_DIRECTORY_SIZE))
        return qzInvalidParameter;
    char* pszCopy = nullptr;
    if (std::strcmp(pszDir, ".") != 0) {
        pszCopy = static_cast<char*>(std::malloc(n + 1));
        if (!pszCopy)
            return qzOutOfMemory;
        std::memcpy(pszCopy, pszDir, n + 1);
    }
    // Freed only after copying, so pszDir may be the current directory itself.
    std::free(m_pszFileDirectory);
    m_pszFileDirectory = pszCopy;
    return qzSuccess;
}
