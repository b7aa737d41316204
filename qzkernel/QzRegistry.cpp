/*
 * Maps frames to registry keys and back: a Frame slot becomes a sub-key, other slots become
 * values. LoadFrame opens or creates the key, fills a new one from the frame, merges in the names
 * the key holds, then reads every slot; SaveFrame and WriteFrame call each other to write the
 * tree. The slot's present type decides how a value is converted in either direction. DeleteKey
 * and DeleteSubKeys likewise recurse through each other. The free functions at the end convert
 * arrays to and from separated texts and multi-strings.
 */
#include "qzkernel/QzRegistry.h"

#include <cstring>
#include <memory>

#include "qzkernel/QzByteOrder.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzReturnCode.h"
#include "qzkernel/QzSlot.h"
#include "qzkernel/platform/QzEnvironment.h"

namespace {

const long kRegFailed = -1;
const long kRegMismatch = -2;
// Positive, unlike the failures above: the key was opened, but the merge threw before the slots of
// this level were read.
const long kRegMergeThrew = 1;

// ReadValue offers this many bytes for the raw value and again for its expansion; it does not
// retry with a larger buffer.
const DWORD kValueBufferSize = 131072;
const DWORD kNameBufferSize = 512;
const int kMaxEnumErrors = 11;
const REGSAM kKeyAccess = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

// The path of a sub-key: the parent's path, "\" and the name (the name alone under the root).
CQzString SubKeyPath(const char* pszPath, const char* pszName)
{
    CQzString path = pszPath;
    if (!path.IsEmpty())
        path += '\\';
    path += pszName;
    return path;
}

// Walks sub-keys or values by index: the index advances only after a successful read, and the
// walk ends when there are no more items or at the 11th failed read.
template <typename FnEnum, typename FnItem>
void EnumerateByIndex(FnEnum fnEnum, FnItem fnItem)
{
    char szName[kNameBufferSize];
    int nErrors = 0;
    for (DWORD dwIndex = 0;;) {
        // The call can change the count through its pointer, so the full buffer size is put back
        // on each pass.
        DWORD cchName = sizeof(szName);
        DWORD dwType = REG_NONE;
        LONG l = fnEnum(dwIndex, szName, &cchName, &dwType);
        if (l == ERROR_NO_MORE_ITEMS)
            return;
        if (l != ERROR_SUCCESS) {
            // A failed read is tried again at the same index, so this limit is what ends the loop
            // on a lasting error. The count covers the whole walk; a success does not reset it.
            if (++nErrors >= kMaxEnumErrors)
                return;
            continue;
        }
        ++dwIndex;
        fnItem(static_cast<const char*>(szName), dwType);
    }
}

template <typename FnItem>
void EnumerateSubKeys(HKEY hKey, FnItem fnItem)
{
    EnumerateByIndex(
        [hKey](DWORD dwIndex, char* pszName, DWORD* pcchName, DWORD*) {
            return QzRegEnumKeyEx(hKey, dwIndex, pszName, pcchName);
        },
        [&fnItem](const char* pszName, DWORD) { fnItem(pszName); });
}

// The frame's slot of exactly that name (never read as a path), or null.
CQzSlot* FindSlot(CQzFrame& frame, const char* pszName)
{
    CQzCollectionData* pData = frame.GetData();
    CQzSlot* pSlot = nullptr;
    if (!pData || pData->Lookup(pszName, 0, &pSlot) != qzSuccess)
        return nullptr;
    return pSlot;
}

// The frame's slot of that name, created when missing. The name is one path component, so a
// name holding "." stays one slot; a name the frame refuses (an index text) throws.
CQzSlot& SlotByName(CQzFrame& frame, const char* pszName)
{
    CQzArray components;
    long nCode = components.Add(pszName);
    if (nCode != qzSuccess)
        QzThrowException(nCode, nullptr, nullptr);
    return frame[components];
}

// Turns a result code into an exception. LoadFrame catches it when it comes from the merge; from
// WriteValue or EnumSubKeys it travels on to the caller.
void ThrowOnFailure(long nCode)
{
    if (nCode != qzSuccess)
        QzThrowException(nCode, nullptr, nullptr);
}

void PutDword(DWORD n, BYTE* p)
{
    QzPutLE32(p, static_cast<uint32_t>(n));
}

// A REG_DWORD value, little-endian; missing bytes of a short value count as zeros.
DWORD GetDword(const BYTE* p, DWORD cb)
{
    BYTE bytes[4] = {0, 0, 0, 0};
    // At most four bytes are taken: the two bytes 34 12 give 0x1234.
    std::memcpy(bytes, p, cb < 4 ? cb : 4);
    return static_cast<DWORD>(QzGetLE32(bytes));
}

// The text of a registry string: up to its NUL, never past its data.
CQzString TextOf(const BYTE* pData, DWORD cbData)
{
    const void* pNul = std::memchr(pData, '\0', cbData);
    size_t n = pNul ? static_cast<size_t>(static_cast<const BYTE*>(pNul) - pData) : cbData;
    CQzString s;
    if (n > 0) {
        // The data may lack a NUL, so the bytes go through a std::string, whose c_str supplies
        // one.
        std::string text(reinterpret_cast<const char*>(pData), n);
        s = text.c_str();
    }
    return s;
}

// The text an element stands for: a String's own, a Frame's String slot pszSlot (when one is
// named), else the empty text.
CQzString ElementText(CQzArray& array, long nIndex, const char* pszSlot)
{
    CQzString s;
    if (array.GetAt(nIndex, &s) == qzSuccess)
        return s;
    CQzFrame frame;
    if (pszSlot && array.GetAt(nIndex, &frame) == qzSuccess &&
        frame.GetString(pszSlot, &s) == qzSuccess)
        return s;
    return CQzString();
}

}  // namespace

// Closes a key when the operation that opened it ends, exceptions included.
class CQzRegistry::CKeyCloser {
public:
    // Made only after the open or create has succeeded, so there is always a key to close.
    CKeyCloser(CQzRegistry& registry, HKEY hKey) : m_registry(registry), m_hKey(hKey) {}
    ~CKeyCloser() { m_registry.CloseKey(m_hKey); }
    // A copy would close the same key a second time.
    CKeyCloser(const CKeyCloser&) = delete;
    CKeyCloser& operator=(const CKeyCloser&) = delete;

private:
    CQzRegistry& m_registry;
    HKEY m_hKey;
};

// Paths given to OpenKey and CreateKey are relative to hRoot; nothing is opened here.
CQzRegistry::CQzRegistry(HKEY hRoot, BOOL bNoFlush)
    : m_hRoot(hRoot), m_bNoFlush(bNoFlush), m_chListSeparator(';')
{
}

CQzRegistry::~CQzRegistry() = default;

// Returns the old separator so that a caller can put it back. It matters only when a REG_SZ value
// is read into an Array slot; arrays are written as REG_MULTI_SZ, without it.
char CQzRegistry::SetListSeparator(char chSeparator)
{
    char chOld = m_chListSeparator;
    m_chListSeparator = chSeparator;
    return chOld;
}

long CQzRegistry::OpenKey(const char* pszPath, HKEY* phKey)
{
    return QzRegOpenKeyEx(m_hRoot, pszPath, kKeyAccess, phKey) == ERROR_SUCCESS ? 0 : kRegFailed;
}

// Also opens a key that already exists; the disposition tells the two cases apart, which LoadFrame
// depends on.
long CQzRegistry::CreateKey(const char* pszPath, HKEY* phKey, DWORD* pdwDisposition)
{
    LONG l = QzRegCreateKeyEx(m_hRoot, pszPath, REG_OPTION_NON_VOLATILE, kKeyAccess, phKey,
                              pdwDisposition);
    return l == ERROR_SUCCESS ? 0 : kRegFailed;
}

long CQzRegistry::CloseKey(HKEY hKey)
{
    return QzRegCloseKey(hKey) == ERROR_SUCCESS ? 0 : kRegFailed;
}

long CQzRegistry::FlushKey(HKEY hKey)
{
    if (m_bNoFlush)
        return 0;
    return QzRegFlushKey(hKey) == ERROR_SUCCESS ? 0 : kRegFailed;
}

// With bExistingOnly, an absent key fails the call and an absent value leaves its slot alone;
// otherwise both are created from what the frame holds. Once the slot walk is reached the result
// is 0, whatever the single slots or sub-frames return.
long CQzRegistry::LoadFrame(CQzString strPath, CQzFrame& frame, BOOL bExistingOnly,
                            BOOL bNoMerge)
{
    HKEY hKey = nullptr;
    // Stays 0 when the key is only opened, so the write below runs just for a key that CreateKey
    // has newly made.
    DWORD dwDisposition = 0;
    if (bExistingOnly ? OpenKey(strPath, &hKey) : CreateKey(strPath, &hKey, &dwDisposition))
        return kRegFailed;
    CKeyCloser closer(*this, hKey);
    if (dwDisposition == REG_CREATED_NEW_KEY && WriteFrame(strPath, hKey, frame) != 0)
        return kRegFailed;
    // The merge has to come before the slot walk: it only adds empty slots of the right type, and
    // the walk then reads their values. A REG_DWORD value unknown to the frame first becomes a
    // Long of 0 and gets its number below.
    if (!bNoMerge) {
        try {
            MergeKey(hKey, frame);
        } catch (CQzException* e) {
            e->Delete();
            return kRegMergeThrew;
        }
    }
    // Every slot is read on its own; one that cannot be read keeps its value.
    POSITION pos = frame.GetStartPosition();
    while (pos) {
        CQzString name;
        CQzSlot* pSlot = nullptr;
        frame.GetNextAssoc(pos, name, pSlot);
        if (pSlot->GetType() == qzSlotFrame) {
            // Nothing is put back into the slot afterwards, so the load relies on sub sharing its
            // data with the slot's frame.
            CQzFrame sub = pSlot->GetFrame();
            LoadFrame(SubKeyPath(strPath, name), sub, bExistingOnly, bNoMerge);
        } else {
            ReadValue(hKey, name, frame, bExistingOnly, nullptr);
        }
    }
    return 0;
}

long CQzRegistry::ReadValue(HKEY hKey, const char* pszName, CQzFrame& frame, BOOL bExistingOnly,
                            const char* pszElementSlot)
{
    std::unique_ptr<BYTE[]> pBuffer(new BYTE[kValueBufferSize]);
    pBuffer[0] = 0;
    DWORD dwType = REG_NONE;
    DWORD cbData = kValueBufferSize;
    LONG l = QzRegQueryValueEx(hKey, pszName, &dwType, pBuffer.get(), &cbData);
    // An absent value is no error: unless only existing ones are wanted, the slot's current
    // content is stored as the default.
    if (l == ERROR_FILE_NOT_FOUND) {
        if (bExistingOnly)
            return 0;
        if (WriteValue(hKey, pszName, frame, pszElementSlot) != 0)
            return kRegFailed;
        FlushKey(hKey);
        return 0;
    }
    if (l != ERROR_SUCCESS)
        return kRegFailed;
    // WriteValue stores String slots in this type. After expansion the value counts as REG_SZ, the
    // type ReadInto accepts for String slots.
    if (dwType == REG_EXPAND_SZ) {
        std::unique_ptr<BYTE[]> pExpanded(new BYTE[kValueBufferSize]);
        char* pszExpanded = reinterpret_cast<char*>(pExpanded.get());
        CQzString text = TextOf(pBuffer.get(), cbData);
        DWORD nNeeded = QzExpandEnvironmentStrings(text, pszExpanded, kValueBufferSize);
        if (nNeeded == 0 || nNeeded > kValueBufferSize)
            return kRegFailed;  // an expansion that does not fit is not cut short
        pBuffer = std::move(pExpanded);
        cbData = nNeeded;
        dwType = REG_SZ;
    }
    return ReadInto(SlotByName(frame, pszName), dwType, pBuffer.get(), cbData, pszElementSlot);
}

// Converts only when the value's type and the slot's type form one of the pairs below; for any
// other pair the slot keeps its value. REG_DWORD serves four slot types, so the slot decides the
// width.
long CQzRegistry::ReadInto(CQzSlot& slot, DWORD dwType, const BYTE* pData, DWORD cbData,
                           const char* pszElementSlot)
{
    long nSlotType = slot.GetType();
    if (dwType == REG_SZ && nSlotType == qzSlotString) {
        slot.SetString(TextOf(pData, cbData));
    } else if (dwType == REG_SZ && nSlotType == qzSlotArray) {
        CQzArray array = slot.GetArray();
        QzSplit(TextOf(pData, cbData), m_chListSeparator, array);
    } else if (dwType == REG_BINARY && nSlotType == qzSlotBuff) {
        slot.SetBuff(CQzBuffer(pData, static_cast<long>(cbData)));
    } else if (dwType == REG_DWORD && nSlotType == qzSlotByte) {
        slot.SetByte(static_cast<BYTE>(GetDword(pData, cbData)));
    } else if (dwType == REG_DWORD && nSlotType == qzSlotShort) {
        // Only the low 16 bits count, so 0xFFFFFFFF and 0x0000FFFF both give -1.
        slot.SetShort(static_cast<short>(GetDword(pData, cbData) & 0xFFFF));
    } else if (dwType == REG_DWORD && nSlotType == qzSlotBool) {
        slot.SetBool(GetDword(pData, cbData) != 0);
    } else if (dwType == REG_DWORD && nSlotType == qzSlotLong) {
        // The step through int32_t keeps the sign where long has 64 bits: 0xFFFFFFFF gives -1, not
        // 4294967295.
        slot.SetLong(static_cast<int32_t>(GetDword(pData, cbData)));
    } else if (dwType == REG_MULTI_SZ && nSlotType == qzSlotArray) {
        CQzArray array = slot.GetArray();
        QzMultiStringToArray(CQzBuffer(pData, static_cast<long>(cbData)), array, pszElementSlot);
    } else {
        return kRegMismatch;
    }
    return 0;
}

long CQzRegistry::WriteValue(HKEY hKey, const char* pszName, CQzFrame& frame,
                             const char* pszElementSlot)
{
    CQzSlot* pSlot = FindSlot(frame, pszName);
    if (!pSlot)
        return kRegMismatch;
    DWORD dwType = REG_NONE;
    BYTE dword[4];
    // Both are declared outside the switch because pData may point into them until the value has
    // been set.
    CQzString text;
    CQzBuffer buffer;
    const BYTE* pData = nullptr;
    DWORD cbData = 0;
    switch (pSlot->GetType()) {
    case qzSlotString:
        text = pSlot->GetString();
        dwType = REG_EXPAND_SZ;
        pData = reinterpret_cast<const BYTE*>(static_cast<const char*>(text));
        // The terminating NUL is stored as part of the value.
        cbData = static_cast<DWORD>(text.GetLength()) + 1;
        break;
    case qzSlotByte:
    case qzSlotShort:
    case qzSlotBool:
    case qzSlotLong: {
        // A negative Short is sign-extended: -1 is stored as 0xFFFFFFFF, and ReadInto's mask turns
        // it back into -1.
        DWORD n = pSlot->GetType() == qzSlotByte    ? pSlot->GetByte()
                  : pSlot->GetType() == qzSlotShort ? static_cast<DWORD>(pSlot->GetShort())
                  : pSlot->GetType() == qzSlotBool  ? (pSlot->GetBool() ? 1u : 0u)
                                                    : static_cast<DWORD>(pSlot->GetLong());
        PutDword(n, dword);
        dwType = REG_DWORD;
        pData = dword;
        cbData = sizeof(dword);
        break;
    }
    case qzSlotBuff:
        buffer = pSlot->GetBuff();
        dwType = REG_BINARY;
        pData = reinterpret_cast<const BYTE*>(buffer.GetData());
        cbData = buffer.GetLength() > 0 ? static_cast<DWORD>(buffer.GetLength()) : 0;
        break;
    case qzSlotArray: {
        CQzArray array = pSlot->GetArray();
        ThrowOnFailure(QzArrayToMultiString(buffer, array, pszElementSlot));
        dwType = REG_MULTI_SZ;
        pData = reinterpret_cast<const BYTE*>(buffer.GetData());
        cbData = static_cast<DWORD>(buffer.GetLength());
        break;
    }
    case qzSlotFileRef:
    case qzSlotPointer:
    case qzSlotLong64:
    case qzSlotWinCEException:
        break;  // stored as REG_NONE without data
    default:
        return kRegMismatch;  // Float, Double, Date, Undefined and frames have no value form
    }
    return QzRegSetValueEx(hKey, pszName, dwType, pData, cbData) == ERROR_SUCCESS ? 0 : kRegFailed;
}

// Creates the key when needed and sets what the frame holds. Values and sub-keys that have no slot
// in the frame stay as they are.
long CQzRegistry::SaveFrame(CQzString strPath, CQzFrame& frame)
{
    HKEY hKey = nullptr;
    DWORD dwDisposition = 0;
    if (CreateKey(strPath, &hKey, &dwDisposition) != 0)
        return kRegFailed;
    CKeyCloser closer(*this, hKey);
    if (WriteFrame(strPath, hKey, frame) != 0)
        return kRegFailed;
    FlushKey(hKey);
    return 0;
}

// The first slot that fails ends the walk, and what was written before it stays. Any failure comes
// back as -1, even the -2 of a slot type without a value form.
long CQzRegistry::WriteFrame(const char* pszPath, HKEY hKey, CQzFrame& frame)
{
    POSITION pos = frame.GetStartPosition();
    while (pos) {
        CQzString name;
        CQzSlot* pSlot = nullptr;
        frame.GetNextAssoc(pos, name, pSlot);
        long nResult = 0;
        if (pSlot->GetType() == qzSlotFrame) {
            CQzFrame sub = pSlot->GetFrame();
            nResult = SaveFrame(SubKeyPath(pszPath, name), sub);
        } else {
            nResult = WriteValue(hKey, name, frame, nullptr);
        }
        if (nResult != 0)
            return kRegFailed;
    }
    return 0;
}

// Adds slots for names found in the key but does not read their data. Existing slots keep their
// content, except that one named like a sub-key is replaced by an empty frame if it is not a
// Frame.
long CQzRegistry::MergeKey(HKEY hKey, CQzFrame& frame)
{
    // Sub-keys go first, so a value sharing its name with a sub-key finds the Frame slot in place
    // and is passed over.
    EnumerateSubKeys(hKey, [&frame](const char* pszName) {
        CQzSlot* pSlot = FindSlot(frame, pszName);
        if (!pSlot || pSlot->GetType() != qzSlotFrame)
            ThrowOnFailure(SlotByName(frame, pszName).SetEmptyFrame());
    });
    EnumerateByIndex(
        [hKey](DWORD dwIndex, char* pszName, DWORD* pcchName, DWORD* pdwType) {
            return QzRegEnumValue(hKey, dwIndex, pszName, pcchName, pdwType, nullptr, nullptr);
        },
        [&frame](const char* pszName, DWORD dwType) {
            // A name of digits only is an array index, never a slot name.
            if (QzIsIndex(pszName, nullptr) || FindSlot(frame, pszName))
                return;
            // A value of any other type gets no slot.
            if (dwType == REG_SZ || dwType == REG_EXPAND_SZ)
                SlotByName(frame, pszName).SetString("");
            else if (dwType == REG_BINARY)
                SlotByName(frame, pszName).SetBuff(CQzBuffer());
            else if (dwType == REG_DWORD)
                SlotByName(frame, pszName).SetLong(0L);
            else if (dwType == REG_MULTI_SZ)
                ThrowOnFailure(SlotByName(frame, pszName).SetEmptyArray());
        });
    return 0;
}

// Appends to names without clearing it. A key that cannot be opened adds nothing and is not
// reported.
void CQzRegistry::EnumSubKeys(const char* pszPath, CQzArray& names)
{
    HKEY hKey = nullptr;
    if (OpenKey(pszPath, &hKey) != 0)
        return;
    CKeyCloser closer(*this, hKey);
    EnumerateSubKeys(hKey, [&names](const char* pszName) { ThrowOnFailure(names.Add(pszName)); });
}

long CQzRegistry::DeleteKey(const char* pszPath, const char* pszSubKey)
{
    HKEY hKey = nullptr;
    if (OpenKey(pszPath, &hKey) != 0)
        return kRegFailed;
    CKeyCloser closer(*this, hKey);
    LONG l = QzRegDeleteKey(hKey, pszSubKey);
    if (l == ERROR_ACCESS_DENIED) {
        // Refused while it has sub-keys: empty it first.
        DeleteSubKeys(SubKeyPath(pszPath, pszSubKey));
        // The second attempt decides the result: it fails again if the sub-keys could not all be
        // removed.
        l = QzRegDeleteKey(hKey, pszSubKey);
    }
    return l == ERROR_SUCCESS ? 0 : kRegFailed;
}

long CQzRegistry::DeleteSubKeys(const char* pszPath)
{
    // The names are collected before anything is deleted, since deleting during a walk by index
    // would shift the later sub-keys and skip some.
    CQzArray names;
    EnumSubKeys(pszPath, names);
    for (long i = 0; i < names.GetCount(); ++i) {
        CQzString name;
        names.GetAt(i, &name);
        long nResult = DeleteKey(pszPath, name);
        if (nResult != 0)
            return nResult;
    }
    return 0;
}

// Empty pieces are dropped: "a;;b;" split at ';' gives "a" and "b". The old elements are removed
// first, even for a null text. If an element is refused, its code is returned and the earlier
// pieces stay.
long QzSplit(const char* pszText, char chSeparator, CQzArray& array)
{
    array.RemoveAll();
    std::string text = pszText ? pszText : "";
    for (size_t nStart = 0; nStart <= text.size();) {
        size_t nEnd = text.find(chSeparator, nStart);
        if (nEnd == std::string::npos)
            nEnd = text.size();
        if (nEnd > nStart) {
            long nCode = array.Add(text.substr(nStart, nEnd - nStart).c_str());
            if (nCode != qzSuccess)
                return nCode;
        }
        // After the last piece nEnd is the text's size, so this steps past it and ends the loop.
        nStart = nEnd + 1;
    }
    return qzSuccess;
}

// A Frame element contributes its PATH slot. An element without text still gets its separator:
// "a", "" and "b" give "a;;b", which QzSplit reads back as two pieces.
long QzJoin(CQzString& strOut, char chSeparator, CQzArray& array)
{
    CQzString joined;
    long nCount = array.GetCount();
    for (long i = 0; i < nCount; ++i) {
        joined += ElementText(array, i, "PATH");
        if (i < nCount - 1)
            joined += chSeparator;
    }
    strOut = joined;
    return qzSuccess;
}

// Writes each text with its NUL, then one closing NUL: "ab" and "c" give the six bytes 61 62 00 63
// 00 00, and an empty array gives a single 00.
long QzArrayToMultiString(CQzBuffer& buffer, CQzArray& array, const char* pszElementSlot)
{
    buffer.Reset();
    if (!buffer.IsValid())
        return buffer.GetError();
    for (long i = 0; i < array.GetCount(); ++i) {
        CQzString text = ElementText(array, i, pszElementSlot);
        buffer.Write(-1, static_cast<const char*>(text), text.GetLength() + 1);
    }
    buffer.Write(-1, '\0');
    return qzSuccess;
}

// Returns the length without the closing NUL on success, 0 when there is nothing to read, or the
// offset of the string whose element was refused.
long QzMultiStringToArray(const CQzBuffer& buffer, CQzArray& array, const char* pszElementSlot)
{
    array.RemoveAll();
    long nLength = buffer.GetLength();
    const char* pBytes = buffer.GetData();
    if (nLength <= 2 || !pBytes)
        return 0;
    // The last byte is the list's closing NUL, not another empty string. For 61 62 00 63 00 00
    // nEnd is 5: strings start at 0 and 3, and the next position, 5, ends the loop.
    const long nEnd = nLength - 1;
    long nPos = 0;
    while (nPos < nEnd) {
        // Each string ends at its NUL, or at the end of the bytes when the last one lacks it.
        const void* pNul = std::memchr(pBytes + nPos, '\0', static_cast<size_t>(nLength - nPos));
        long nStop = pNul ? static_cast<const char*>(pNul) - pBytes : nLength;
        CQzString s = std::string(pBytes + nPos, static_cast<size_t>(nStop - nPos)).c_str();
        long nCode = qzSuccess;
        // With a slot name, each string is wrapped in a frame of its own, the form ElementText
        // unwraps; an empty name counts as none.
        if (pszElementSlot && *pszElementSlot) {
            CQzFrame frame;
            nCode = frame.SetString(pszElementSlot, s);
            if (nCode == qzSuccess)
                nCode = array.Add(frame);
        } else {
            nCode = array.Add(s);
        }
        if (nCode != qzSuccess)
            return nPos;
        nPos = nStop + 1;
    }
    return nEnd;
}
