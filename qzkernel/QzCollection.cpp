/*
 * Reaches slots by dotted path and builds the typed setters and getters on that, along with the
 * handle's hold on its shared data. A path is read through one of two small readers, for a text or
 * for an array of Strings, and Walk follows it down one level at a time. WalkPath checks that
 * there is data and picks the reader; its callers decide whether levels are created and what
 * happens to the final slot. The handle holds one reference to its data, gained in Attach or
 * InitData and given back in ReleaseData.
 */
#include "qzkernel/QzCollection.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "qzkernel/QzArray.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzReturnCode.h"
#include "qzkernel/QzSlotValue.h"

// The value is accumulated while the digits are checked; like strtol, a value beyond the
// range of long gives its largest value.
BOOL QzIsIndex(const char* psz, long* pnValue)
{
    if (!psz || !*psz)
        return FALSE;
    const long kMost = std::numeric_limits<long>::max();
    long nValue = 0;
    for (const char* p = psz; *p; ++p) {
        if (*p < '0' || *p > '9')
            return FALSE;
        long nDigit = *p - '0';
        // Tested before multiplying, so nothing overflows. With a 32-bit long, 214748364 followed
        // by 7 gives 2147483647; followed by 8 it exceeds (2147483647 - 8) / 10 = 214748363 and
        // becomes the largest value. It then stays there, while the loop still refuses a later
        // character that is no digit.
        nValue = nValue > (kMost - nDigit) / 10 ? kMost : nValue * 10 + nDigit;
    }
    if (pnValue)
        *pnValue = nValue;
    return TRUE;
}

namespace {

// The components of a path text, read front to back. A path of several components is
// copied once and each '.' of the copy becomes a terminator, so every component is a
// zero-terminated text.
class CQzPathText {
public:
    explicit CQzPathText(const char* pszPath)
    {
        if (!pszPath)
            return;
        // A path of one component, the most common, is used as it stands.
        size_t nLength = 0;
        while (pszPath[nLength] && pszPath[nLength] != '.')
            ++nLength;
        // The caller's text is not copied here, so it has to outlive this object. An empty path
        // also ends up here, as one empty component, which Walk hands to CheckName.
        if (!pszPath[nLength]) {
            if (nLength > QZ_MAX_PATH_COMPONENT)
                return;
            m_pszCurrent = pszPath;
            m_nError = qzSuccess;
            return;
        }
        size_t nFirst = nLength;
        nLength += std::strlen(pszPath + nLength);
        char* pText = m_szSmall;
        if (nLength >= sizeof(m_szSmall)) {
            m_pLarge.reset(new (std::nothrow) char[nLength + 1]);
            if (!m_pLarge) {
                m_nError = qzOutOfMemory;
                return;
            }
            pText = m_pLarge.get();
        }
        std::memcpy(pText, pszPath, nLength + 1);
        m_pEnd = pText + nLength;
        if (!Split(pText, nFirst, nLength))
            return;
        m_pszCurrent = pText;
        m_pszNext = After(m_pszCurrent);
        m_nError = qzSuccess;
    }

    long GetError() const { return m_nError; }
    long Read(const char** ppsz)
    {
        *ppsz = m_pszCurrent;
        return qzSuccess;
    }
    BOOL IsLast() const { return m_pszNext == nullptr; }
    long ReadNext(const char** ppsz)
    {
        *ppsz = m_pszNext;
        return qzSuccess;
    }
    // Only to be called while IsLast is FALSE: After would otherwise measure a null text.
    void Advance()
    {
        m_pszCurrent = m_pszNext;
        m_pszNext = After(m_pszCurrent);
    }

private:
    // Turns each '.' of the copy into a terminator, the first one being at nFirst; FALSE for
    // an empty component before a '.' or a component longer than the limit.
    static bool Split(char* pText, size_t nFirst, size_t nLength)
    {
        char* pEnd = pText + nLength;
        char* pComponent = pText;
        char* pDot = pText + nFirst;
        for (;;) {
            size_t nComponent = static_cast<size_t>(pDot - pComponent);
            if (nComponent > QZ_MAX_PATH_COMPONENT)
                return false;
            // The end is tested before emptiness, so an empty last component passes: "a." gives
            // "a" and "", while ".a" and "a..b" are refused. The length was tested first, so the
            // limit holds for the last component too.
            if (pDot == pEnd)
                return true;
            if (nComponent == 0)
                return false;
            *pDot = '\0';
            pComponent = pDot + 1;
            pDot = static_cast<char*>(std::memchr(pComponent, '.', static_cast<size_t>(pEnd - pComponent)));
            if (!pDot)
                pDot = pEnd;
        }
    }

    // A terminator before m_pEnd was a '.', so the next component starts just past it. In "a.b",
    // "a" ends at offset 1 and the text at 3, giving "b" at 2; "b" ends at 3 and gives null.
    const char* After(const char* psz) const
    {
        const char* pEnd = psz + std::strlen(psz);
        return pEnd == m_pEnd ? nullptr : pEnd + 1;
    }

    // Starts as a path error, so an early return of the constructor reports one unless it sets
    // another code.
    long m_nError = qzPathError;
    char m_szSmall[256];
    std::unique_ptr<char[]> m_pLarge;
    const char* m_pszCurrent = nullptr;
    const char* m_pszNext = nullptr;
    const char* m_pEnd = nullptr;
};

// The components of a path already split into an array of Strings.
class CQzPathArray {
public:
    // No reference is taken, so the array has to keep its data for the whole walk.
    explicit CQzPathArray(const CQzArray& components) : m_pData(components.GetData()) {}

    long Read(const char** ppsz) { return ReadAt(m_nCurrent, ppsz); }
    BOOL IsLast() const { return !m_pData || m_nCurrent + 1 >= m_pData->m_nEntryCount; }
    long ReadNext(const char** ppsz) { return ReadAt(m_nCurrent + 1, ppsz); }
    void Advance() { ++m_nCurrent; }

private:
    // Two texts alternate, so that the current and the next component stay readable.
    long ReadAt(long nIndex, const char** ppsz)
    {
        CQzSlot* pSlot = nullptr;
        if (!m_pData || m_pData->Lookup(nullptr, nIndex, &pSlot) != qzSuccess)
            return qzPathError;
        // Component 2 goes to text 0 and 3 to text 1; reading 4 then overwrites only the text of
        // 2. A pointer handed out is good until the component two places further is read.
        CQzString& s = m_texts[nIndex % 2];
        if (QzReadSlotValue(*pSlot, &s) != qzSuccess)
            return qzPathError;
        *ppsz = s;
        return qzSuccess;
    }

    CQzCollectionData* m_pData;
    long m_nCurrent = 0;
    CQzString m_texts[2];
};

}  // namespace

CQzCollection::CQzCollection() : m_pData(nullptr) {}

// Handles start with error code 0 and an empty error text: neither is copied.
CQzCollection::CQzCollection(const CQzCollection& src) : CQzObject(), m_pData(nullptr)
{
    // Attach throws for a source without data; here that becomes the handle's error code. The kind
    // cannot be checked yet, because CheckKind is pure virtual and the derived part is not
    // constructed; RefuseOtherKind does it afterwards.
    SetError(QzCatchCode([&]() -> long {
        Attach(src.m_pData);
        return qzSuccess;
    }));
}

CQzCollection::CQzCollection(CQzCollectionData* pData) : m_pData(nullptr)
{
    SetError(QzCatchCode([&]() -> long {
        Attach(pData);
        return qzSuccess;
    }));
}

CQzCollection::~CQzCollection()
{
    ReleaseData();
}

CQzCollection& CQzCollection::operator=(const CQzCollection& src)
{
    if (this == &src)
        return *this;
    // Checked before anything is released, so a refused assignment leaves the handle on its old
    // data. The same holds for a source without data, which Attach refuses.
    if (src.m_pData && CheckKind(src.m_pData->GetKind()) != qzSuccess)
        QzThrowException(qzTypeMismatch, nullptr, nullptr);
    Attach(src.m_pData);
    return *this;
}

void CQzCollection::Attach(CQzCollectionData* pData)
{
    if (!pData)
        QzThrowException(qzGenericError, nullptr, nullptr);
    if (pData == m_pData)
        return;
    // The new reference is taken before the old one is dropped: the new data may be a nested
    // collection that only the old data keeps alive.
    pData->AddRef();
    ReleaseData();
    m_pData = pData;
}

void CQzCollection::ReleaseData()
{
    CQzCollectionData* pData = m_pData;
    // Cleared before Release, so the handle does not point at data that may be gone, and a second
    // call does nothing.
    m_pData = nullptr;
    if (pData)
        pData->Release();
}

long CQzCollection::InitData()
{
    ReleaseData();
    // The reference that comes with the new data becomes the handle's own, hence no AddRef.
    // CreateData is pure virtual, so InitData can be called from a derived constructor at the
    // earliest. For data that is not valid, the code is read before Release may destroy it.
    CQzCollectionData* pData = CreateData();
    if (!pData)
        return qzOutOfMemory;
    if (!pData->IsValid()) {
        long nCode = pData->GetError();
        pData->Release();
        return nCode;
    }
    m_pData = pData;
    return qzSuccess;
}

long CQzCollection::RefuseOtherKind()
{
    if (!m_pData || CheckKind(m_pData->GetKind()) == qzSuccess)
        return qzSuccess;
    ReleaseData();
    return SetError(qzTypeMismatch);
}

long CQzCollection::GetCount() const
{
    return m_pData ? m_pData->m_nEntryCount : 0;
}

void CQzCollection::RemoveAll()
{
    if (m_pData)
        m_pData->RemoveAll();
}

long CQzCollection::SetFileDirectory(const char* pszDir)
{
    return m_pData ? m_pData->SetFileDirectory(pszDir) : qzGenericError;
}

const char* CQzCollection::GetFileDirectory() const
{
    return m_pData ? m_pData->GetFileDirectory() : nullptr;
}

long CQzCollection::ParsePath(const char* pszPath, CQzArray& components)
{
    // Emptied before the path is examined, so a path error leaves no components.
    // "order.lines.3.qty" gives four Strings, "3" among them.
    long nCode = components.SetSize(0);
    if (nCode != qzSuccess)
        return nCode;
    CQzPathText parts(pszPath);
    if (parts.GetError() != qzSuccess)
        return parts.GetError();
    for (;;) {
        const char* psz = nullptr;
        parts.Read(&psz);
        nCode = components.Add(psz);
        if (nCode != qzSuccess || parts.IsLast())
            return nCode;
        parts.Advance();
    }
}

// Levels are kept as raw data pointers: each one is held by the slot of the level above, and
// the walk changes nothing above the level it is in.
template <typename TParts>
long CQzCollection::Walk(TParts& parts, BOOL bCreate, BOOL bRemove, CQzSlot** ppSlot)
{
    CQzCollectionData* pData = m_pData;
    const char* pszName = nullptr;
    long nIndex = 0;
    if (parts.Read(&pszName) != qzSuccess)
        return qzPathError;
    // Only the first name is judged by the handle. For later ones the kind of the slot above
    // decides: digits alone need an array, other text a frame.
    if (!CheckName(pszName, &nIndex))
        return qzInvalidSlotName;
    for (;;) {
        // With bCreate the data's SetAt finds the entry or creates it, in one search.
        CQzSlot* pSlot = nullptr;
        long nCode = bCreate ? pData->SetAt(pszName, nIndex, &pSlot)
                             : pData->Lookup(pszName, nIndex, &pSlot);
        // A failed search is a path error whatever its code, while a failed creation keeps its
        // own. Levels created before the failure stay.
        if (nCode != qzSuccess)
            return bCreate ? nCode : qzPathError;
        if (parts.IsLast()) {
            // The search above has found the slot, so removing a missing one has already ended in
            // qzPathError. *ppSlot is not set on this way out.
            if (bRemove)
                return pData->RemoveKey(pszName, nIndex);
            if (ppSlot)
                *ppSlot = pSlot;
            return qzSuccess;
        }
        const char* pszNext = nullptr;
        if (parts.ReadNext(&pszNext) != qzSuccess)
            return qzPathError;
        long nNextIndex = 0;
        BOOL bNextIsIndex = QzIsIndex(pszNext, &nNextIndex);
        long nType = pSlot->GetType();
        if (nType == qzSlotFrame || nType == qzSlotArray) {
            // An existing collection of the wrong kind is an error even with bCreate: for "a.b" an
            // array at "a" is not replaced by a frame.
            if (bNextIsIndex != (nType == qzSlotArray))
                return qzPathError;
        } else {
            if (!bCreate)
                return qzPathError;
            // A slot of another type loses its value here: with a Long at "a", creating "a.3"
            // turns "a" into an array.
            nCode = bNextIsIndex ? pSlot->SetEmptyArray() : pSlot->SetEmptyFrame();
            if (nCode != qzSuccess)
                return nCode;
        }
        pData = pSlot->GetCollectionData();
        parts.Advance();
        // pszNext stays readable after Advance, since both readers keep it as their current
        // component. Its index comes along, so the digits are not parsed again.
        pszName = pszNext;
        nIndex = nNextIndex;
    }
}

long CQzCollection::WalkPath(const char* pszPath, BOOL bCreate, BOOL bRemove, CQzSlot** ppSlot)
{
    if (!m_pData)
        return qzGenericError;
    CQzPathText parts(pszPath);
    if (parts.GetError() != qzSuccess)
        return parts.GetError();
    return Walk(parts, bCreate, bRemove, ppSlot);
}

long CQzCollection::WalkPath(const CQzArray& components, BOOL bCreate, BOOL bRemove,
                             CQzSlot** ppSlot)
{
    if (!m_pData)
        return qzGenericError;
    CQzPathArray parts(components);
    return Walk(parts, bCreate, bRemove, ppSlot);
}

CQzSlot& CQzCollection::operator[](const char* pszPath)
{
    CQzSlot* pSlot = nullptr;
    long nCode = WalkPath(pszPath, TRUE, FALSE, &pSlot);
    if (nCode != qzSuccess)
        QzThrowException(nCode, nullptr, nullptr);
    return *pSlot;
}

CQzSlot& CQzCollection::operator[](const CQzArray& components)
{
    CQzSlot* pSlot = nullptr;
    long nCode = WalkPath(components, TRUE, FALSE, &pSlot);
    if (nCode != qzSuccess)
        QzThrowException(nCode, nullptr, nullptr);
    return *pSlot;
}

long CQzCollection::Lookup(const char* pszPath, CQzSlot** ppSlot)
{
    return WalkPath(pszPath, FALSE, FALSE, ppSlot);
}

long CQzCollection::Remove(const char* pszPath)
{
    return WalkPath(pszPath, FALSE, TRUE, nullptr);
}

template <typename Fn>
long CQzCollection::AtPath(const char* pszPath, BOOL bCreate, Fn fn)
{
    CQzSlot* pSlot = nullptr;
    long nCode = WalkPath(pszPath, bCreate, FALSE, &pSlot);
    return nCode != qzSuccess ? nCode : fn(*pSlot);
}

template <typename T>
long CQzCollection::SetPathValue(const char* pszPath, const T& value)
{
    // Validated before the walk, so a refused value creates no levels and replaces nothing on the
    // way.
    long nCode = QzSlotValue<T>::Validate(value);
    if (nCode != qzSuccess)
        return nCode;
    return AtPath(pszPath, TRUE, [&](CQzSlot& slot) -> long {
        QzSlotValue<T>::Store(slot, value);
        return qzSuccess;
    });
}

template <typename T>
long CQzCollection::GetPathValue(const char* pszPath, T* pValue)
{
    // Encloses both the walk and the read, so an exception from either becomes a return code.
    return QzCatchCode([&]() -> long {
        return AtPath(pszPath, FALSE, [&](CQzSlot& slot) { return QzReadSlotValue(slot, pValue); });
    });
}

// PARAM is how the setter takes its value, TYPE the type that picks the QzSlotValue: a date
// arrives as const CQzDateTime& and is stored as CQzDateTime.
#define QZ_PATH_SETTER(NAME, PARAM, TYPE)                                    \
    long CQzCollection::Set##NAME(const char* pszPath, PARAM value)          \
    {                                                                        \
        return SetPathValue<TYPE>(pszPath, value);                           \
    }
#define QZ_PATH_GETTER(NAME, TYPE)                                           \
    long CQzCollection::Get##NAME(const char* pszPath, TYPE* pValue)         \
    {                                                                        \
        return GetPathValue<TYPE>(pszPath, pValue);                          \
    }

// The two templates are defined in this source file, so a new type needs its line here to be
// instantiated. Slot and Variant have setters only; Lookup gives the slot itself.
QZ_PATH_SETTER(String, const char*, const char*)
QZ_PATH_SETTER(String, const wchar_t*, const wchar_t*)
QZ_PATH_SETTER(String, const CQzString&, CQzString)
QZ_PATH_SETTER(Byte, BYTE, BYTE)
QZ_PATH_SETTER(Short, short, short)
QZ_PATH_SETTER(Bool, BOOL, BOOL)
QZ_PATH_SETTER(Long, long, long)
QZ_PATH_SETTER(Float, float, float)
QZ_PATH_SETTER(Double, double, double)
QZ_PATH_SETTER(Date, const CQzDateTime&, CQzDateTime)
QZ_PATH_SETTER(Buff, const CQzBuffer&, CQzBuffer)
QZ_PATH_SETTER(Frame, const CQzFrame&, CQzFrame)
QZ_PATH_SETTER(Array, const CQzArray&, CQzArray)
QZ_PATH_SETTER(FileRef, const CQzFileRef&, CQzFileRef)
QZ_PATH_SETTER(Pointer, void*, void*)
QZ_PATH_SETTER(Slot, const CQzSlot&, CQzSlot)
QZ_PATH_SETTER(Variant, const VARIANT&, VARIANT)

QZ_PATH_GETTER(String, CQzString)
QZ_PATH_GETTER(Byte, BYTE)
QZ_PATH_GETTER(Short, short)
QZ_PATH_GETTER(Bool, BOOL)
QZ_PATH_GETTER(Long, long)
QZ_PATH_GETTER(Float, float)
QZ_PATH_GETTER(Double, double)
QZ_PATH_GETTER(Date, CQzDateTime)
QZ_PATH_GETTER(Buff, CQzBuffer)
QZ_PATH_GETTER(Frame, CQzFrame)
QZ_PATH_GETTER(Array, CQzArray)
QZ_PATH_GETTER(FileRef, CQzFileRef)
QZ_PATH_GETTER(Pointer, void*)

#undef QZ_PATH_SETTER
#undef QZ_PATH_GETTER

long CQzCollection::SetTrue(const char* pszPath)
{
    return SetBool(pszPath, TRUE);
}

long CQzCollection::SetFalse(const char* pszPath)
{
    return SetBool(pszPath, FALSE);
}

long CQzCollection::SetEmptyFrame(const char* pszPath)
{
    // The slot's SetEmptyFrame runs even if a frame is already there, whereas the walk keeps an
    // existing frame on the way down.
    return AtPath(pszPath, TRUE, [](CQzSlot& slot) { return slot.SetEmptyFrame(); });
}

long CQzCollection::SetEmptyArray(const char* pszPath)
{
    return AtPath(pszPath, TRUE, [](CQzSlot& slot) { return slot.SetEmptyArray(); });
}

long CQzCollection::CheckTrue(const char* pszPath)
{
    return AtPath(pszPath, FALSE, [](CQzSlot& slot) { return slot.CheckTrue(); });
}

long CQzCollection::CheckFalse(const char* pszPath)
{
    return AtPath(pszPath, FALSE, [](CQzSlot& slot) { return slot.CheckFalse(); });
}
