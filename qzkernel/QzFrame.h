// The frame handle: a collection of named slots on shared frame data (a chained hash table).
#pragma once

#include "qzkernel/QzCollection.h"
#include "qzkernel/QzFrameData.h"

class CQzArray;

// Called for each entry by ForEach; returning qzBreakOperation stops the enumeration.
typedef long (*QzFrameVisitor)(CQzSlot* pSlot, const char* pszName, void* pUser);

class CQzFrame : public CQzCollection {
public:
    // New data with 113 buckets and blocks of 10; the outcome is the error code.
    CQzFrame();
    // New data with the given sizes (the data applies its minimums; the handle keeps the
    // values as given).
    CQzFrame(unsigned long nHashTableSize, unsigned long nBlockSize);
    // Shares src's data. A src that is no frame leaves this handle without data and with the
    // error qzTypeMismatch.
    CQzFrame(const CQzCollection& src);
    CQzFrame(const CQzFrame& src);
    // Shares pData (used when a slot's frame is read).
    explicit CQzFrame(CQzCollectionData* pData);
    virtual ~CQzFrame();

    // Shares src's data and copies its two sizes.
    CQzFrame& operator=(const CQzFrame& src);
    // Shares src's data; a src that is no frame throws qzTypeMismatch.
    CQzFrame& operator=(const CQzCollection& src);

    CQzCollectionData* CreateData() override;
    BYTE GetKind() const override { return qzKindFrame; }
    long CheckKind(BYTE nKind) const override;
    BOOL CheckName(const char* pszName, long* pnIndex) const override;

    // TRUE when pszName may name a frame slot: when it is not an index text.
    static BOOL IsValidName(const char* pszName);

    POSITION GetStartPosition() const;
    long GetNextAssoc(POSITION& pos, CQzString& sName, CQzSlot*& pSlot) const;
    // Calls pfn for every entry in enumeration order; qzInvalidParameter for a null pfn,
    // qzGenericError without data.
    long ForEach(QzFrameVisitor pfn, void* pUser);
    // Replaces the content of names by the entry names, as Strings in enumeration order.
    long GetNames(CQzArray& names);

    // A new frame sharing every top-level value / holding a deep copy; failures throw.
    CQzFrame Clone();
    CQzFrame DeepClone();

    unsigned long GetHashTableSize() const { return m_nHashTableSize; }
    unsigned long GetBlockSize() const { return m_nBlockSize; }

protected:
    unsigned long m_nHashTableSize;
    unsigned long m_nBlockSize;
};
