/*
 * Implements an array handle on data that several handles may share, so a change made through one
 * shows in the others. Setters check the value, obtain a slot through PlaceSlot and fill it;
 * getters go through LookupAt, which does not grow the array. Most failures come back as codes,
 * while ElementAt throws, so Replace, which uses it, runs inside QzCatchCode.
 */
#include "qzkernel/QzArray.h"

#include <algorithm>
#include <new>

#include "qzkernel/QzException.h"
#include "qzkernel/QzReturnCode.h"
#include "qzkernel/QzSlotValue.h"

CQzArray::CQzArray()
{
    // Called from this body because virtual calls made in the base constructor would not reach the
    // overrides of this class.
    SetError(InitData());
}

CQzArray::CQzArray(const CQzCollection& src) : CQzCollection(src)
{
    RefuseOtherKind();
}

// The cast selects the collection constructor, and with it the kind check; without it this
// constructor would delegate to itself.
CQzArray::CQzArray(const CQzArray& src) : CQzArray(static_cast<const CQzCollection&>(src)) {}

CQzArray::CQzArray(CQzCollectionData* pData) : CQzCollection(pData)
{
    RefuseOtherKind();
}

CQzArray::~CQzArray() = default;

CQzArray& CQzArray::operator=(const CQzArray& src)
{
    CQzCollection::operator=(src);
    return *this;
}

CQzArray& CQzArray::operator=(const CQzCollection& src)
{
    CQzCollection::operator=(src);
    return *this;
}

CQzCollectionData* CQzArray::CreateData()
{
    // When memory runs out this gives null instead of throwing std::bad_alloc.
    return new (std::nothrow) CQzArrayData();
}

long CQzArray::CheckKind(BYTE nKind) const
{
    return nKind == qzKindArray ? qzSuccess : qzTypeMismatch;
}

BOOL CQzArray::CheckName(const char* pszName, long* pnIndex) const
{
    long nIndex = 0;
    if (!QzIsIndex(pszName, &nIndex) || nIndex < 0)
        return FALSE;
    // The caller may pass null to test the name only; on refusal the target is left unwritten.
    if (pnIndex)
        *pnIndex = nIndex;
    return TRUE;
}

BOOL CQzArray::IsValidName(const char* pszName)
{
    long nIndex = 0;
    return QzIsIndex(pszName, &nIndex) && nIndex >= 0;
}

CQzSlot& CQzArray::ElementAt(long nIndex)
{
    if (!m_pData)
        QzThrowException(qzGenericError, nullptr, nullptr);
    // A null slot pointer asks SetAt to hand back the element's slot; SetSize and MoveElement pass
    // a filled one, whose value is stored instead.
    CQzSlot* pSlot = nullptr;
    long nCode = m_pData->SetAt(nullptr, nIndex, &pSlot);
    if (nCode != qzSuccess)
        QzThrowException(nCode, nullptr, nullptr);
    return *pSlot;
}

long CQzArray::LookupAt(long nIndex, CQzSlot** ppSlot)
{
    if (!m_pData)
        return qzGenericError;
    return m_pData->Lookup(nullptr, nIndex, ppSlot);
}

long CQzArray::SetSize(long nNewSize)
{
    if (!m_pData || nNewSize < 0)
        return qzGenericError;
    long nCount = GetCount();
    if (nNewSize > nCount) {
        // Storing at the last new index is enough, as SetAt fills the gap: growing from 2 to 5
        // stores at index 4, and 2 and 3 become Bool 0 on the way.
        CQzSlot falseSlot;
        falseSlot.SetFalse();
        CQzSlot* pSlot = &falseSlot;
        return QzCatchCode([&]() -> long { return m_pData->SetAt(nullptr, nNewSize - 1, &pSlot); });
    }
    // Cutting from the end keeps the remaining indexes steady: from 5 to 3 removes 4, then 3. An
    // equal size removes nothing.
    for (long i = nCount - 1; i >= nNewSize; --i)
        m_pData->RemoveKey(nullptr, i);
    return qzSuccess;
}

long CQzArray::RemoveAt(long nIndex)
{
    if (!m_pData)
        return qzGenericError;
    return m_pData->RemoveKey(nullptr, nIndex);
}

long CQzArray::RemoveAt(long nStart, long nCount)
{
    if (nCount <= 0)
        return qzInvalidParameter;
    if (!m_pData)
        return qzGenericError;
    // The index stays at nStart because later elements move down after each removal: from a, b, c,
    // d with start 1 and count 2, b goes, then c, leaving a, d. Running past the end stops the
    // loop and still gives qzSuccess.
    for (long i = 0; i < nCount; ++i) {
        if (m_pData->RemoveKey(nullptr, nStart) != qzSuccess)
            break;
    }
    return qzSuccess;
}

// One slot's value assigned into another element: payloads are shared, not duplicated.
long CQzArray::MoveElement(long nFrom, long nTo)
{
    CQzSlot* pFrom = nullptr;
    long nCode = m_pData->Lookup(nullptr, nFrom, &pFrom);
    if (nCode != qzSuccess)
        return nCode;
    return m_pData->SetAt(nullptr, nTo, &pFrom);
}

long CQzArray::Replace(long nFirst, long nCount, const CQzArray& src, long nSrcFirst,
                       long nSrcCount)
{
    if (!IsValid() || !src.IsValid() || !m_pData || !src.GetData())
        return qzGenericError;
    return QzCatchCode([&]() -> long {
        long n = GetCount();
        long m = src.GetCount();
        // Both starts are held to an existing element and the counts to what follows it: with 3
        // elements, nFirst 9 becomes 2 and nCount at most 1. An empty array gives 0 and 0.
        nFirst = std::max(0L, std::min(nFirst, n - 1));
        nCount = std::min(std::max(nCount, 0L), n - nFirst);
        nSrcFirst = std::max(0L, std::min(nSrcFirst, m - 1));
        nSrcCount = std::min(std::max(nSrcCount, 0L), m - nSrcFirst);
        // Replacing a range of an array by a range of itself reads from a copy of that range,
        // since the moves below change the source.
        CQzArray source(src);
        // Comparing the data rather than the handles also catches two handles on the same array.
        if (src.GetData() == m_pData) {
            CQzArray copy;
            for (long i = 0; i < nSrcCount; ++i) {
                long nCode = copy.SetAt(i, ElementAt(nSrcFirst + i));
                if (nCode != qzSuccess)
                    return nCode;
            }
            // The copy begins with the range's first element, hence the new start of 0; source
            // shares its data, which so outlives this block.
            source = copy;
            nSrcFirst = 0;
        }
        long nDiff = nSrcCount - nCount;
        long nCode = qzSuccess;
        if (n > 0 && nDiff > 0) {
            nCode = SetSize(n + nDiff);
            // The tail moves up from its last element, so none is overwritten before it has moved.
            // Replacing 1 element at index 1 of 5 by 3 gives nDiff 2 and moves 4 to 6, 3 to 5, 2
            // to 4.
            for (long i = n - 1; nCode == qzSuccess && i >= nFirst + nCount; --i)
                nCode = MoveElement(i, i + nDiff);
        } else if (n > 0 && nDiff < 0) {
            // Moving down runs the other way for the same reason. Replacing 3 elements at index 1
            // of 5 by 1 moves 4 to 2; the leftovers at 3 and 4 are cut by the final SetSize.
            for (long i = nFirst + nCount; nCode == qzSuccess && i <= n - 1; ++i)
                nCode = MoveElement(i, i + nDiff);
        }
        // An empty target skipped both moves and grows here, one ElementAt at a time. A failure
        // ends the work without undoing earlier steps.
        for (long i = 0; nCode == qzSuccess && i < nSrcCount; ++i)
            ElementAt(nFirst + i) = source.ElementAt(nSrcFirst + i);
        return nCode != qzSuccess ? nCode : SetSize(n + nDiff);
    });
}

long CQzArray::PlaceSlot(long nIndex, BOOL bInsert, CQzSlot** ppSlot)
{
    if (!m_pData)
        return qzGenericError;
    *ppSlot = nullptr;
    // At the count there is no element to insert before, so that case takes the SetAt path, which
    // grows the array by one.
    if (bInsert && nIndex != GetCount())
        return ArrayData()->InsertAt(nIndex, ppSlot);
    return m_pData->SetAt(nullptr, nIndex, ppSlot);
}

template <typename Fn>
long CQzArray::AtIndex(long nIndex, BOOL bCreate, Fn fn)
{
    CQzSlot* pSlot = nullptr;
    // With bCreate a missing element is made first; without it the lookup's code is returned and
    // fn is not run.
    long nCode = bCreate ? PlaceSlot(nIndex, FALSE, &pSlot) : LookupAt(nIndex, &pSlot);
    return nCode != qzSuccess ? nCode : fn(*pSlot);
}

template <typename T>
long CQzArray::PlaceValue(long nIndex, BOOL bInsert, const T& value)
{
    // Validation comes before the slot is made, so a refused value neither grows the array nor
    // shifts its elements.
    long nCode = QzSlotValue<T>::Validate(value);
    if (nCode != qzSuccess)
        return nCode;
    CQzSlot* pSlot = nullptr;
    nCode = PlaceSlot(nIndex, bInsert, &pSlot);
    if (nCode != qzSuccess)
        return nCode;
    QzSlotValue<T>::Store(*pSlot, value);
    return qzSuccess;
}

template <typename T>
long CQzArray::GetValue(long nIndex, T* pValue)
{
    // QzCatchCode covers the read as well as the lookup, since getters must answer with a code and
    // not throw.
    return QzCatchCode([&]() -> long {
        return AtIndex(nIndex, FALSE, [&](CQzSlot& slot) { return QzReadSlotValue(slot, pValue); });
    });
}

// The per-index family, one line per value type: the three setters and the getter.
#define QZ_INDEX_SETTERS(PARAM, TYPE)                                                   \
    long CQzArray::SetAt(long nIndex, PARAM value)                                      \
    {                                                                                   \
        return PlaceValue<TYPE>(nIndex, FALSE, value);                                  \
    }                                                                                   \
    long CQzArray::InsertAt(long nIndex, PARAM value)                                   \
    {                                                                                   \
        return PlaceValue<TYPE>(nIndex, TRUE, value);                                   \
    }                                                                                   \
    long CQzArray::Add(PARAM value)                                                     \
    {                                                                                   \
        return PlaceValue<TYPE>(GetCount(), FALSE, value);                              \
    }
// Kept apart from the setters because raw text pointers, CQzSlot and VARIANT can be set but have
// no getter here.
#define QZ_INDEX_GETTER(TYPE)                                                           \
    long CQzArray::GetAt(long nIndex, TYPE* pValue)                                     \
    {                                                                                   \
        return GetValue<TYPE>(nIndex, pValue);                                          \
    }

// The first argument is how the value is passed, the second the type that selects the QzSlotValue
// specialization; they differ where a value comes by reference.
QZ_INDEX_SETTERS(const char*, const char*)
QZ_INDEX_SETTERS(const wchar_t*, const wchar_t*)
QZ_INDEX_SETTERS(const CQzString&, CQzString)
QZ_INDEX_SETTERS(BYTE, BYTE)
QZ_INDEX_SETTERS(short, short)
QZ_INDEX_SETTERS(BOOL, BOOL)
QZ_INDEX_SETTERS(long, long)
QZ_INDEX_SETTERS(float, float)
QZ_INDEX_SETTERS(double, double)
QZ_INDEX_SETTERS(const CQzDateTime&, CQzDateTime)
QZ_INDEX_SETTERS(const CQzBuffer&, CQzBuffer)
QZ_INDEX_SETTERS(const CQzFrame&, CQzFrame)
QZ_INDEX_SETTERS(const CQzArray&, CQzArray)
QZ_INDEX_SETTERS(const CQzFileRef&, CQzFileRef)
QZ_INDEX_SETTERS(void*, void*)
QZ_INDEX_SETTERS(const CQzSlot&, CQzSlot)
QZ_INDEX_SETTERS(const VARIANT&, VARIANT)

QZ_INDEX_GETTER(CQzString)
QZ_INDEX_GETTER(BYTE)
QZ_INDEX_GETTER(short)
QZ_INDEX_GETTER(BOOL)
QZ_INDEX_GETTER(long)
QZ_INDEX_GETTER(float)
QZ_INDEX_GETTER(double)
QZ_INDEX_GETTER(CQzDateTime)
QZ_INDEX_GETTER(CQzBuffer)
QZ_INDEX_GETTER(CQzFrame)
QZ_INDEX_GETTER(CQzArray)
QZ_INDEX_GETTER(CQzFileRef)
QZ_INDEX_GETTER(void*)

#undef QZ_INDEX_SETTERS
#undef QZ_INDEX_GETTER

long CQzArray::SetTrueAt(long nIndex)
{
    // The cast pins the BOOL overload among the numeric ones, whatever type the constant has.
    return SetAt(nIndex, static_cast<BOOL>(TRUE));
}

long CQzArray::SetFalseAt(long nIndex)
{
    return SetAt(nIndex, static_cast<BOOL>(FALSE));
}

long CQzArray::CheckTrueAt(long nIndex)
{
    // A missing element gives the lookup's code, not a false answer, and the array does not grow.
    return AtIndex(nIndex, FALSE, [](CQzSlot& slot) { return slot.CheckTrue(); });
}

long CQzArray::CheckFalseAt(long nIndex)
{
    return AtIndex(nIndex, FALSE, [](CQzSlot& slot) { return slot.CheckFalse(); });
}

long CQzArray::SetEmptyFrameAt(long nIndex)
{
    // Unlike the checks above, this creates the element when nIndex is past the end, then turns
    // its slot into an empty frame.
    return AtIndex(nIndex, TRUE, [](CQzSlot& slot) { return slot.SetEmptyFrame(); });
}

long CQzArray::SetEmptyArrayAt(long nIndex)
{
    return AtIndex(nIndex, TRUE, [](CQzSlot& slot) { return slot.SetEmptyArray(); });
}
