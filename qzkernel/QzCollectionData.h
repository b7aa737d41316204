// The shared, reference-counted data behind collection handles: the entries of a frame or an
// array. Handles and slots each hold one reference; the last release destroys the data and,
// through its entries, every payload that only it referenced.
#pragma once

#include <cstddef>
#include <new>

#include "qzkernel/QzObject.h"
#include "qzkernel/QzString.h"

class CQzSlot;

// An opaque enumeration position: an entry of the data, or null past the last one.
struct SQzPosition;
typedef SQzPosition* POSITION;

// Kinds of collection, as the serialized form carries them.
enum QzCollectionKind : BYTE {
    qzKindFrame = 1,
    qzKindArray = 2,
};

// Room of the file directory, terminator included.
const int QZ_FILE_DIRECTORY_SIZE = 260;

class CQzCollectionData : public CQzObject {
public:
    CQzCollectionData();
    virtual ~CQzCollectionData();
    // The data of frames and arrays comes from the pool.
    static void* operator new(size_t nBytes);
    static void* operator new(size_t nBytes, const std::nothrow_t&) noexcept;
    static void operator delete(void* p, size_t nBytes);
    CQzCollectionData(const CQzCollectionData&) = delete;
    CQzCollectionData& operator=(const CQzCollectionData&) = delete;

    // Entry operations. A frame uses the name and ignores the index; an array uses the index
    // and ignores the name.
    //
    // Finds the entry, creating it when missing. If *ppSlot is non-null its value is assigned
    // into the entry's slot (which may throw); otherwise *ppSlot receives the entry's slot.
    virtual long SetAt(const char* pszName, long nIndex, CQzSlot** ppSlot) = 0;
    // Removes the entry and destroys its slot; qzPathError when there is none.
    virtual long RemoveKey(const char* pszName, long nIndex) = 0;
    // *ppSlot = the entry's slot; qzPathError when there is none. Never creates.
    virtual long Lookup(const char* pszName, long nIndex, CQzSlot** ppSlot) = 0;
    virtual void RemoveAll() = 0;
    virtual POSITION GetStartPosition() = 0;
    // Returns the entry at *pPos (a frame also gives its name) and moves *pPos on.
    virtual long GetNextAssoc(POSITION* pPos, CQzString* psName, CQzSlot** ppSlot) = 0;
    // As GetNextAssoc, but a frame hands out its entry's own name, with no copy made: it stays
    // valid while the entry is in the frame. An array gives null.
    virtual long GetNextEntry(POSITION* pPos, const char** ppszName, CQzSlot** ppSlot) = 0;
    // qzKindFrame or qzKindArray.
    virtual BYTE GetKind() const = 0;
    // A hint that about nCount more entries are coming (a decoder knows the count ahead);
    // 0 says that no more are coming (the decoder calls it when it ends, however it ends), and
    // an empty collection lets go of what it set aside.
    virtual void ExpectEntries(long nCount) { (void)nCount; }

    CQzCollectionData* AddRef();
    // Drops one reference; the last one destroys the data.
    void Release();
    long GetRefCount() const;

    // Removes the entry whose slot is pSlot, found by walking the entries in order.
    void RemoveSlot(CQzSlot* pSlot);

    // Copies pszDir when it fits (at most 259 characters); qzInvalidParameter otherwise (and
    // qzOutOfMemory when no copy can be made), and the directory is left as it was.
    long SetFileDirectory(const char* pszDir);
    // "." until another directory is set.
    const char* GetFileDirectory() const { return m_pszFileDirectory ? m_pszFileDirectory : "."; }

    long m_nEntryCount;
    int32_t m_nRefs;

private:
    // A copy of the directory, allocated only for one other than ".".
    char* m_pszFileDirectory;
};
