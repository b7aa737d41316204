/*
 * Decodes a serialized stream that arrives as a succession of blocks into names, type codes and
 * slot values. Reads take bytes from the current block at a shared position, and NextBlock fetches
 * another when that block is used up. An element is read in two steps, ReadTypeCode for name and
 * type and then ReadValue, which dispatches on the type and hands the finished value to StoreInto.
 * The name may still lie in a block at that point, so NextBlock moves it to a work area before the
 * block goes. Failures travel up as return codes, and the position is not moved back after one.
 */
#include "qzkernel/QzGenericGetBlock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qzkernel/QzByteOrder.h"
#include "qzkernel/QzCollectionData.h"
#include "qzkernel/QzDateTime.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzFileRef.h"
#include "qzkernel/QzReturnCode.h"
#include "qzkernel/QzSlot.h"
#include "qzkernel/platform/QzFileSystem.h"

namespace {

// Storage for a length whose bytes have not arrived yet grows from this size by doubling, so a
// short stream that claims a huge length fails before much is allocated.
const long kFirstChunk = 64 * 1024;

// The terminator is left out, so the comparison in ReadFileRef matches every name that begins with
// the marker, not just the marker alone.
const size_t kMarkerLength = sizeof(QZ_INVALID_FILEREF_MARKER) - 1;

// UTF-16 units (a surrogate pair is one character) up to the first zero unit; a lone
// surrogate becomes U+FFFD.
std::wstring DecodeUtf16(const unsigned char* p, size_t nUnits)
{
    std::wstring strWide;
    strWide.reserve(nUnits);
    for (size_t i = 0; i < nUnits; ++i) {
        uint32_t u = QzGetLE16(p + 2 * i);
        if (u == 0)
            break;
        // A high surrogate in the last unit has no partner to look at, so it falls through to the
        // replacement below.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < nUnits) {
            uint32_t v = QzGetLE16(p + 2 * (i + 1));
            if (v >= 0xDC00 && v <= 0xDFFF) {
                // A 16-bit wchar_t holds the pair as it came; a 32-bit one the character.
                if (sizeof(wchar_t) == 2) {
                    strWide += static_cast<wchar_t>(u);
                    strWide += static_cast<wchar_t>(v);
                } else {
                    // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    strWide += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                }
                // Skips the low surrogate; the loop's own step skips the high one.
                ++i;
                continue;
            }
        }
        strWide += static_cast<wchar_t>(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
    return strWide;
}

}  // namespace

// A target holds either a ready slot or the collection and key to make one. SetAt runs only when a
// value is about to be stored, so a value that fails to decode adds no entry. The slot is
// remembered, and later calls return the same one without another SetAt.
long SQzSlotTarget::GetSlot(CQzSlot** ppSlot)
{
    if (!m_pSlot) {
        if (!m_pData)
            return qzGenericError;
        CQzSlot* pSlot = nullptr;
        long nCode = m_pData->SetAt(m_pszName, m_nIndex, &pSlot);
        if (nCode != qzSuccess)
            return nCode;
        m_pSlot = pSlot;
    }
    *ppSlot = m_pSlot;
    return qzSuccess;
}

// Position and length both start at zero, so the first read that needs bytes fetches a block. An
// undelivered count of -1 means that the number of bytes still to come is unknown.
CQzGenericGetBlock::CQzGenericGetBlock(long nMaxBlockSize)
    : m_bFilesEmbedded(FALSE),
      m_nMaxBlockSize(nMaxBlockSize),
      m_nBlockLength(0),
      m_pBlockBytes(nullptr),
      m_nPos(0),
      m_nUndelivered(-1),
      m_bFromPeer(FALSE),
      m_bKeepsBlocks(FALSE),
      m_pszLentName(nullptr),
      m_pszMovedName(nullptr)
{
}

// Finds or makes the target's slot and lets fnSet fill it; what the setter throws comes back as a
// return code.
template <typename Fn>
long CQzGenericGetBlock::StoreInto(SQzSlotTarget& target, Fn fnSet)
{
    // If the block that held the name was replaced while the value was read, the target still
    // carries the old address. It is only compared here, not read, and is exchanged for the copy
    // before GetSlot passes the name to SetAt.
    if (m_pszMovedName && target.m_pszName == m_pszMovedName)
        target.m_pszName = m_strNameArea.c_str();
    CQzSlot* pSlot = nullptr;
    long nCode = target.GetSlot(&pSlot);
    if (nCode != qzSuccess)
        return nCode;
    return QzCatchCode([&]() -> long {
        fnSet(*pSlot);
        return qzSuccess;
    });
}

// Copies a name lent out of the current block into m_strNameArea. The old address is kept in
// m_pszMovedName as a mark by which StoreInto recognises a target that still uses it.
long CQzGenericGetBlock::KeepLentName()
{
    if (!m_pszLentName)
        return qzSuccess;
    try {
        m_strNameArea.assign(m_pszLentName);
    } catch (const std::bad_alloc&) {
        return qzOutOfMemory;
    }
    m_pszMovedName = m_pszLentName;
    m_pszLentName = nullptr;
    return qzSuccess;
}

CQzGenericGetBlock::~CQzGenericGetBlock() = default;

// Unread bytes of the current block plus those not yet delivered, or -1 when the total is unknown.
// With a block of 100 bytes, position 40 and 500 undelivered, the result is 560.
long CQzGenericGetBlock::GetAvailable() const
{
    return m_nUndelivered < 0 ? -1 : m_nBlockLength - m_nPos + m_nUndelivered;
}

// The lent name must be saved first, while the old block's bytes can still be read. Block pointer,
// length and position are set again only after every check has passed, so a failed fetch leaves an
// empty block.
long CQzGenericGetBlock::NextBlock()
{
    long nKept = KeepLentName();
    // Nothing of the previous block stays reachable, whatever happens below.
    m_pBlockBytes = nullptr;
    m_nBlockLength = 0;
    m_nPos = 0;
    if (nKept != qzSuccess)
        return nKept;
    long nCode = InputBlock();
    if (nCode != qzSuccess)
        return nCode;
    if (m_Block.GetError() != qzSuccess)
        return m_Block.GetError();
    long nLength = m_Block.GetLength();
    if (nLength < 0 || nLength > m_nMaxBlockSize)
        return qzBuffError;
    m_pBlockBytes = m_Block.GetData();
    // A block without data counts as empty whatever length it reports, so no read goes through a
    // null pointer.
    m_nBlockLength = m_pBlockBytes ? nLength : 0;
    m_bKeepsBlocks = KeepsBlocks();
    return qzSuccess;
}

// Succeeds only with at least one unread byte. An empty block is an error rather than a reason to
// fetch again, which guarantees progress in the loops of ReadAcross and CopyToFile.
long CQzGenericGetBlock::EnsureBytes()
{
    if (m_nPos < m_nBlockLength)
        return qzSuccess;
    long nCode = NextBlock();
    if (nCode != qzSuccess)
        return nCode;
    return m_nBlockLength == 0 ? qzBuffError : qzSuccess;
}

// Copies piece by piece: with 4 bytes left in the block, a read of 10 takes 4, fetches the next
// block and takes 6 from there. A length of zero fetches nothing.
long CQzGenericGetBlock::ReadAcross(void* pData, long nLen)
{
    if (!pData)
        return qzGenericError;
    if (m_Block.GetError() != qzSuccess)
        return m_Block.GetError();
    if (nLen < 0)
        return qzBuffError;
    char* p = static_cast<char*>(pData);
    while (nLen > 0) {
        long nCode = EnsureBytes();
        if (nCode != qzSuccess)
            return nCode;
        long n = std::min(nLen, m_nBlockLength - m_nPos);
        std::memcpy(p, m_pBlockBytes + m_nPos, static_cast<size_t>(n));
        m_nPos += n;
        p += n;
        nLen -= n;
    }
    return qzSuccess;
}

// Reads nLen bytes into storage that pfnGrow supplies. Each call must return the start of at least
// nSize bytes with the earlier ones preserved; the start may move, so it is taken afresh each
// round. When the remaining count is known, an excessive length fails before any allocation and
// the rest is one step. Otherwise 200000 bytes are read in steps ending at 65536, 131072 and
// 200000.
template <typename Fn>
long CQzGenericGetBlock::ReadGrowing(long nLen, Fn pfnGrow)
{
    long nAvailable = GetAvailable();
    if (nAvailable >= 0 && nLen > nAvailable)
        return qzGenericError;
    long nHave = 0;
    long nSize = nAvailable >= 0 ? nLen : std::min(nLen, kFirstChunk);
    for (;;) {
        char* p = pfnGrow(nSize);
        if (!p)
            return qzOutOfMemory;
        long nCode = Read(p + nHave, nSize - nHave);
        if (nCode != qzSuccess || nSize == nLen)
            return nCode;
        nHave = nSize;
        nSize = std::min(nLen, 2 * nHave);
    }
}

// Lengths are signed 32-bit little-endian values; FF FF FF FF reads as -1 and is refused, so
// callers need not test for negative lengths.
long CQzGenericGetBlock::ReadLength(long* pnLen)
{
    unsigned char bytes[4];
    long nCode = Read(bytes, sizeof(bytes));
    if (nCode != qzSuccess)
        return nCode;
    *pnLen = static_cast<int32_t>(QzGetLE32(bytes));
    return *pnLen < 0 ? qzBuffError : qzSuccess;
}

// A text is a form byte (1 narrow, 0 UTF-16), a length in bytes and the bytes, ending early at a
// zero. The result points either into the current block, if bInPlace allows it, or into strArea,
// so it must be used before the block is replaced or the area is reused.
long CQzGenericGetBlock::ReadText(std::string& strArea, const char** ppsz, BOOL bInPlace)
{
    unsigned char cForm = 0;
    long nCode = Read(&cForm, 1);
    if (nCode != qzSuccess)
        return nCode;
    if (cForm != 0 && cForm != 1)
        return qzGenericError;
    long nLen = 0;
    nCode = ReadLength(&nLen);
    if (nCode != qzSuccess)
        return nCode;
    try {
        // The common case: a narrow text wholly inside the current block.
        if (cForm == 1 && nLen <= m_nBlockLength - m_nPos) {
            const char* p = m_pBlockBytes + m_nPos;
            // The whole stated length is consumed even when the text ends earlier, which keeps the
            // position at the next field.
            m_nPos += nLen;
            size_t nText = nLen ? strnlen(p, static_cast<size_t>(nLen)) : 0;
            // A text terminated inside the block is read where it is.
            if (bInPlace && nText < static_cast<size_t>(nLen)) {
                *ppsz = p;
                return qzSuccess;
            }
            // Reached when the caller needs a copy or when no zero lies within the length; the
            // string then supplies the terminator.
            strArea.assign(p, nText);
            *ppsz = strArea.c_str();
            return qzSuccess;
        }
        nCode = ReadGrowing(nLen, [&](long n) -> char* {
            strArea.resize(static_cast<size_t>(n));
            return &strArea[0];
        });
        if (nCode != qzSuccess)
            return nCode;
        if (cForm == 1) {
            strArea.resize(strnlen(strArea.data(), static_cast<size_t>(nLen)));
        } else {
            // The length counts bytes, so an odd last byte is dropped: 5 bytes give 2 units.
            std::wstring strWide =
                DecodeUtf16(reinterpret_cast<const unsigned char*>(strArea.data()), static_cast<size_t>(nLen / 2));
            CQzString s;
            nCode = QzCatchCode([&]() -> long {
                s = strWide.c_str();
                return qzSuccess;
            });
            if (nCode != qzSuccess)
                return qzOutOfMemory;
            strArea.assign(static_cast<const char*>(s));
        }
    } catch (const std::bad_alloc&) {
        return qzOutOfMemory;
    }
    *ppsz = strArea.c_str();
    return qzSuccess;
}

long CQzGenericGetBlock::ReadString(CQzString& s)
{
    const char* psz = nullptr;
    long nCode = ReadText(m_strTextArea, &psz);
    if (nCode != qzSuccess)
        return nCode;
    nCode = QzCatchCode([&]() -> long {
        s = psz;
        return qzSuccess;
    });
    return nCode == qzSuccess ? qzSuccess : qzOutOfMemory;
}

// A name wholly in the current block is handed out where it lies; a reader that replaces
// its blocks moves it to the work area first when the block goes before the name's value is
// stored.
long CQzGenericGetBlock::ReadTypeCode(const char** ppszName, int* pnType, BOOL bNamed)
{
    // Both marks belong to the previous element. A later block may lie at the same address, and a
    // stale mark would make StoreInto swap in the wrong name.
    m_pszLentName = m_pszMovedName = nullptr;
    if (bNamed && m_Block.GetError() == qzSuccess && TakeTextInPlace(ppszName, 1)) {
        if (!m_bKeepsBlocks)
            m_pszLentName = *ppszName;
        *pnType = static_cast<unsigned char>(m_pBlockBytes[m_nPos++]);
        return qzSuccess;
    }
    if (bNamed) {
        // Reading the type byte may fetch another block, so the name may stay in place only if
        // blocks are kept. Otherwise it goes to m_strNameArea, which stays apart from
        // m_strTextArea because reading the value reuses the latter.
        long nCode = ReadText(m_strNameArea, ppszName, KeepsBlocks());
        if (nCode != qzSuccess)
            return nCode;
    }
    unsigned char cType = 0;
    long nCode = Read(&cType, 1);
    if (nCode == qzSuccess)
        *pnType = cType;
    return nCode;
}

long CQzGenericGetBlock::ReadType(CQzString& sName, int* pnType, BOOL bNamed)
{
    const char* pszName = nullptr;
    int nType = 0;
    long nCode = ReadTypeCode(&pszName, &nType, bNamed);
    if (nCode != qzSuccess)
        return nCode;
    if (pnType)
        *pnType = nType;
    if (!bNamed)
        return qzSuccess;
    nCode = QzCatchCode([&]() -> long {
        sName = pszName;
        return qzSuccess;
    });
    return nCode == qzSuccess ? qzSuccess : qzOutOfMemory;
}

// The target is given the caller's slot directly, so nothing is inserted into a collection. Name
// and type are already set if the value then fails.
long CQzGenericGetBlock::ReadElement(CQzString& sName, int* pnType, CQzSlot& slot,
                                     const char* pszFileDir, BOOL bNamed)
{
    int nType = 0;
    long nCode = ReadType(sName, &nType, bNamed);
    if (nCode != qzSuccess)
        return nCode;
    if (pnType)
        *pnType = nType;
    SQzSlotTarget target = {&slot, nullptr, nullptr, 0};
    return ReadValue(nType, target, pszFileDir);
}

long CQzGenericGetBlock::ReadValue(int nType, SQzSlotTarget& target, const char* pszFileDir)
{
    // Bytes to read, indexed by type code. The order must follow the type constants, and no entry
    // may exceed the 12 bytes of v.
    static const long kSizes[] = {0, 0, 1, 2, 4, 4, 4, 8, 12, 0, 0, 0, 1, 0, 0, 1};
    switch (nType) {
    case qzSlotString: {
        const char* psz = nullptr;
        if (TakeTextInPlace(&psz, 0))
            return StoreInto(target, [&](CQzSlot& slot) { slot.SetString(psz); });
        // In place is fine even if blocks are replaced, because the text is stored before anything
        // else is read.
        long nCode = ReadText(m_strTextArea, &psz, TRUE);
        if (nCode != qzSuccess)
            return nCode;
        return StoreInto(target, [&](CQzSlot& slot) { slot.SetString(psz); });
    }
    case qzSlotBuff:
        return ReadBuff(target);
    case qzSlotFileRef:
        return ReadFileRef(target, pszFileDir);
    case qzSlotFrame:
    case qzSlotArray:
        // The target is left untouched and no slot is made; the contents of a frame or array are
        // left to the caller.
        return qzSuccess;
    case qzSlotByte:
    case qzSlotShort:
    case qzSlotBool:
    case qzSlotLong:
    case qzSlotFloat:
    case qzSlotDouble:
    case qzSlotDate:
    case qzSlotUndefined:
    case qzSlotPointer:
        break;
    default:
        // Unknown codes stop here, before they could index kSizes.
        return qzGenericError;
    }
    unsigned char v[12];
    long nCode = Read(v, kSizes[nType]);
    if (nCode != qzSuccess)
        return nCode;
    switch (nType) {
    case qzSlotUndefined:
        // No slot is requested, so an undefined value adds no entry to a collection.
        return qzSuccess;
    case qzSlotByte:
        return StoreInto(target, [&](CQzSlot& slot) { slot.SetByte(v[0]); });
    case qzSlotShort:
        return StoreInto(target, [&](CQzSlot& slot) { slot.SetShort(static_cast<short>(QzGetLE16(v))); });
    case qzSlotBool:
        return StoreInto(target, [&](CQzSlot& slot) { slot.SetBool(QzGetLE32(v) != 0); });
    case qzSlotLong:
        return StoreInto(target, [&](CQzSlot& slot) { slot.SetLong(static_cast<int32_t>(QzGetLE32(v))); });
    case qzSlotFloat:
        return StoreInto(target, [&](CQzSlot& slot) { slot.SetFloat(QzBitCast<float>(QzGetLE32(v))); });
    case qzSlotDouble:
        return StoreInto(target, [&](CQzSlot& slot) { slot.SetDouble(QzBitCast<double>(QzGetLE64(v))); });
    case qzSlotDate: {
        // Six signed 16-bit fields at offsets 0, 2, 4, 6, 8 and 10.
        auto field = [&](int i) { return static_cast<int16_t>(QzGetLE16(v + 2 * i)); };
        CQzDateTime t(field(0), field(1), field(2), field(3), field(4), field(5));
        return StoreInto(target, [&](CQzSlot& slot) { slot.SetDate(t); });
    }
    default:
        // Only qzSlotPointer gets here. The slot receives null whatever the stream held, so no
        // address is ever taken from it.
        return StoreInto(target, [](CQzSlot& slot) { slot.SetPointer(nullptr); });
    }
}

long CQzGenericGetBlock::ReadBuff(SQzSlotTarget& target)
{
    long nLen = 0;
    long nCode = ReadLength(&nLen);
    if (nCode != qzSuccess)
        return nCode;
    // Bytes wholly in the current block are copied into their buffer at once.
    if (nLen > 0 && nLen <= m_nBlockLength - m_nPos) {
        CQzBuffer whole(m_pBlockBytes + m_nPos, nLen);
        if (whole.GetError() != qzSuccess)
            return whole.GetError();
        m_nPos += nLen;
        return StoreInto(target, [&](CQzSlot& slot) { slot.SetBuff(whole); });
    }
    CQzBuffer bytes;
    if (bytes.GetError() != qzSuccess)
        return bytes.GetError();
    // The first piece replaces the empty data with memory that the bytes read will fill (no
    // zeroing first); later pieces grow it in place.
    auto grow = [&](long n) -> char* {
        if (bytes.GetLength() == 0) {
            char* p = static_cast<char*>(std::malloc(static_cast<size_t>(n)));
            if (!p)
                return nullptr;
            // On success the buffer has the malloc memory; on an error it is still ours and is
            // freed below.
            bytes = CQzBuffer(p, n, FALSE, TRUE);
            if (bytes.GetError() == qzSuccess)
                return bytes.GetData();
            std::free(p);
            return nullptr;
        }
        long nGrow = QzCatchCode([&]() -> long {
            // Writing one zero at the last index extends the data to n bytes and keeps those
            // already read.
            bytes.Write(n - 1, '\0');
            return qzSuccess;
        });
        return nGrow == qzSuccess ? bytes.GetData() : nullptr;
    };
    // An empty buffer skips the growing read and is stored as it is.
    if (nLen > 0)
        nCode = ReadGrowing(nLen, grow);
    if (nCode != qzSuccess)
        return nCode;
    return StoreInto(target, [&](CQzSlot& slot) { slot.SetBuff(bytes); });
}

// With embedded files the stream carries a name, a length and the contents, which go into a new
// local file. Otherwise it carries a path, a name and two flag bytes, which are read only to get
// past them.
long CQzGenericGetBlock::ReadFileRef(SQzSlotTarget& target, const char* pszFileDir)
{
    const char* psz = nullptr;
    CQzString strPath;
    CQzString strName;
    BOOL bNamed = TRUE;
    long nCode = qzSuccess;
    if (m_bFilesEmbedded) {
        nCode = ReadString(strName);
        if (nCode != qzSuccess)
            return nCode;
        bNamed = FALSE;
        BOOL bInvalid = std::strncmp(strName, QZ_INVALID_FILEREF_MARKER, kMarkerLength) == 0;
        // An invalid reference has no contents, so strPath stays empty and no file is created.
        nCode = ReadFileContents(pszFileDir, strPath, !bInvalid);
    } else {
        // A path that came from the stream never gives the right to delete or move that
        // file: the reference is named and without autodelete, whatever the flags say.
        nCode = ReadString(strPath);
        if (nCode == qzSuccess)
            nCode = ReadText(m_strTextArea, &psz);
        unsigned char flags[2];
        if (nCode == qzSuccess)
            nCode = Read(flags, sizeof(flags));
        if (nCode != qzSuccess)
            return nCode;
        nCode = QzCatchCode([&]() -> long {
            strName = psz;
            return qzSuccess;
        });
    }
    if (nCode != qzSuccess)
        return nCode;
    // Built at once, so that a received file always has a reference that removes it.
    CQzFileRef ref(strPath, strName, FALSE);
    // Without a valid reference nothing else would remove the received file. A path named by the
    // stream has bNamed set and is left alone.
    if (!ref.IsValid()) {
        if (!bNamed && !strPath.IsEmpty())
            QzSysUnlink(strPath);
        return ref.GetError();
    }
    ref.GetFileRefData()->m_bNamed = bNamed;
    // Marks only paths that came from a peer; an embedded file was created here.
    ref.GetFileRefData()->m_bFromPeer = m_bFromPeer && !m_bFilesEmbedded;
    return StoreInto(target, [&](CQzSlot& slot) { slot.SetFileRef(ref); });
}

long CQzGenericGetBlock::CopyToFile(int nHandle, long nLen)
{
    while (nLen > 0) {
        long nCode = EnsureBytes();
        if (nCode != qzSuccess)
            return nCode;
        long n = std::min(nLen, m_nBlockLength - m_nPos);
        // A short write counts as a failure; the remainder is not retried.
        if (QzSysWrite(nHandle, m_pBlockBytes + m_nPos, static_cast<size_t>(n)) != n)
            return qzGenericWriteError;
        m_nPos += n;
        nLen -= n;
    }
    return qzSuccess;
}

long CQzGenericGetBlock::ReadFileContents(const char* pszFileDir, CQzString& sLocalPath,
                                          BOOL bContents)
{
    long nLen = 0;
    long nCode = ReadLength(&nLen);
    if (nCode != qzSuccess)
        return nCode;
    // The length field is present even without contents and must then be zero.
    if (!bContents)
        return nLen == 0 ? qzSuccess : qzBuffError;
    long nAvailable = GetAvailable();
    if (nAvailable >= 0 && nLen > nAvailable)
        return qzGenericError;
    if (m_Block.GetError() != qzSuccess)
        return m_Block.GetError();
    std::string strPath;
    // The new file is written through the descriptor that created it, never reopened by name.
    int nHandle;
    try {
        nHandle = QzSysOpenTempFile(pszFileDir ? pszFileDir : "", &strPath);
    } catch (const std::bad_alloc&) {
        return qzOutOfMemory;
    }
    if (nHandle < 0)
        return qzOpenFileError;
    nCode = CopyToFile(nHandle, nLen);
    // The close runs whatever the copy returned, but its error is reported only if the copy
    // succeeded, so the first failure is the one returned.
    if (QzSysClose(nHandle) != 0 && nCode == qzSuccess)
        nCode = qzGenericWriteError;
    if (nCode == qzSuccess) {
        nCode = QzCatchCode([&]() -> long {
            sLocalPath = strPath.c_str();
            return qzSuccess;
        });
    }
    // A file that did not arrive whole is not left behind.
    if (nCode != qzSuccess)
        QzSysUnlink(strPath.c_str());
    return nCode;
}
