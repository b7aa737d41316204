// The array handle: a collection of slots addressed by a zero-based index, on shared array
// data (a doubly linked list with a cursor). Besides the path operations of every collection
// it has the per-index accessors: SetAt (grows the array), InsertAt, Add and GetAt.
#pragma once

#include "qzkernel/QzArrayData.h"
#include "qzkernel/QzCollection.h"

class CQzArray : public CQzCollection {
public:
    // New empty data; the outcome is the error code.
    CQzArray();
    // Shares src's data. A src that is no array leaves this handle without data and with the
    // error qzTypeMismatch.
    CQzArray(const CQzCollection& src);
    CQzArray(const CQzArray& src);
    // Shares pData (used when a slot's array is read).
    explicit CQzArray(CQzCollectionData* pData);
    virtual ~CQzArray();

    CQzArray& operator=(const CQzArray& src);
    // Shares src's data; a src that is no array throws qzTypeMismatch.
    CQzArray& operator=(const CQzCollection& src);

    CQzCollectionData* CreateData() override;
    BYTE GetKind() const override { return qzKindArray; }
    long CheckKind(BYTE nKind) const override;
    BOOL CheckName(const char* pszName, long* pnIndex) const override;

    // TRUE when pszName is an index text (its value is then 0 or more).
    static BOOL IsValidName(const char* pszName);

    // The slot at nIndex, the array first grown to nIndex + 1 elements; throws the code.
    CQzSlot& ElementAt(long nIndex);
    // The slot at nIndex without growing: qzPathError outside 0 to count - 1.
    long LookupAt(long nIndex, CQzSlot** ppSlot);
    // Grows with Bool 0 elements or cuts from the end; qzGenericError for a negative size.
    long SetSize(long nNewSize);
    long RemoveAt(long nIndex);
    // Removes nCount elements from nStart (fewer when the array ends first);
    // qzInvalidParameter when nCount is 0 or less.
    long RemoveAt(long nStart, long nCount);
    // Replaces nCount elements from nFirst by nSrcCount elements of src from nSrcFirst;
    // both ranges are first clamped to the arrays. src may be this array.
    long Replace(long nFirst, long nCount, const CQzArray& src, long nSrcFirst, long nSrcCount);

    // Per-index setters: the element is created (growing the array with Bool 0) and set.
    long SetAt(long nIndex, const char* psz);
    long SetAt(long nIndex, const wchar_t* pwsz);
    long SetAt(long nIndex, const CQzString& s);
    long SetAt(long nIndex, BYTE n);
    long SetAt(long nIndex, short n);
    long SetAt(long nIndex, BOOL b);
    long SetAt(long nIndex, long n);
    long SetAt(long nIndex, float f);
    long SetAt(long nIndex, double d);
    long SetAt(long nIndex, const CQzDateTime& t);
    long SetAt(long nIndex, const CQzBuffer& b);
    long SetAt(long nIndex, const CQzFrame& f);
    long SetAt(long nIndex, const CQzArray& a);
    long SetAt(long nIndex, const CQzFileRef& r);
    long SetAt(long nIndex, void* p);
    long SetAt(long nIndex, const CQzSlot& slot);
    long SetAt(long nIndex, const VARIANT& v);

    // Inserts before the element at nIndex; nIndex equal to the count appends.
    long InsertAt(long nIndex, const char* psz);
    long InsertAt(long nIndex, const wchar_t* pwsz);
    long InsertAt(long nIndex, const CQzString& s);
    long InsertAt(long nIndex, BYTE n);
    long InsertAt(long nIndex, short n);
    long InsertAt(long nIndex, BOOL b);
    long InsertAt(long nIndex, long n);
    long InsertAt(long nIndex, float f);
    long InsertAt(long nIndex, double d);
    long InsertAt(long nIndex, const CQzDateTime& t);
    long InsertAt(long nIndex, const CQzBuffer& b);
    long InsertAt(long nIndex, const CQzFrame& f);
    long InsertAt(long nIndex, const CQzArray& a);
    long InsertAt(long nIndex, const CQzFileRef& r);
    long InsertAt(long nIndex, void* p);
    long InsertAt(long nIndex, const CQzSlot& slot);
    long InsertAt(long nIndex, const VARIANT& v);

    // Appends one element.
    long Add(const char* psz);
    long Add(const wchar_t* pwsz);
    long Add(const CQzString& s);
    long Add(BYTE n);
    long Add(short n);
    long Add(BOOL b);
    long Add(long n);
    long Add(float f);
    long Add(double d);
    long Add(const CQzDateTime& t);
    long Add(const CQzBuffer& b);
    long Add(const CQzFrame& f);
    long Add(const CQzArray& a);
    long Add(const CQzFileRef& r);
    long Add(void* p);
    long Add(const CQzSlot& slot);
    long Add(const VARIANT& v);

    // Per-index getters: qzPathError outside 0 to count - 1, qzTypeMismatch for another
    // type; never throw, never change the array.
    long GetAt(long nIndex, CQzString* ps);
    long GetAt(long nIndex, BYTE* pn);
    long GetAt(long nIndex, short* pn);
    long GetAt(long nIndex, BOOL* pb);
    long GetAt(long nIndex, long* pn);
    long GetAt(long nIndex, float* pf);
    long GetAt(long nIndex, double* pd);
    long GetAt(long nIndex, CQzDateTime* pt);
    long GetAt(long nIndex, CQzBuffer* pb);
    long GetAt(long nIndex, CQzFrame* pf);
    long GetAt(long nIndex, CQzArray* pa);
    long GetAt(long nIndex, CQzFileRef* pr);
    long GetAt(long nIndex, void** pp);

    long SetTrueAt(long nIndex);
    long SetFalseAt(long nIndex);
    long CheckTrueAt(long nIndex);
    long CheckFalseAt(long nIndex);
    long SetEmptyFrameAt(long nIndex);
    long SetEmptyArrayAt(long nIndex);

    // A new array sharing every top-level value / holding a deep copy; failures throw.
    CQzArray Clone();
    CQzArray DeepClone();
    // LoadSlotFromFile and SaveSlotToFile for the element at nIndex (the array grows as
    // SetAt does).
    long LoadAtFromFile(long nIndex, const char* pszFileSpec);
    long SaveBuffAtToFile(long nIndex, const char* pszFile);

private:
    CQzArrayData* ArrayData() const { return static_cast<CQzArrayData*>(m_pData); }
    // The slot that a per-index setter fills: created at nIndex (bInsert FALSE) or inserted
    // before it (bInsert TRUE, appending when nIndex is the count).
    long PlaceSlot(long nIndex, BOOL bInsert, CQzSlot** ppSlot);
    // The element at nIndex (created with bCreate) given to fn, or the failure's code.
    template <typename Fn>
    long AtIndex(long nIndex, BOOL bCreate, Fn fn);
    template <typename T>
    long PlaceValue(long nIndex, BOOL bInsert, const T& value);
    template <typename T>
    long GetValue(long nIndex, T* pValue);
    long MoveElement(long nFrom, long nTo);
};
