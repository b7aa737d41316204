// The collection encoder and decoder: the only code that knows the shape of a collection's
// body in the serialized stream.
#include "qzkernel/QzCollection.h"

#include <string>

#include "qzkernel/QzArray.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzByteOrder.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzFileRef.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzGenericGetBlock.h"
#include "qzkernel/QzGenericHeader.h"
#include "qzkernel/QzGenericPutBlock.h"
#include "qzkernel/QzReturnCode.h"
#include "qzkernel/QzSlotValue.h"
#include "qzkernel/platform/QzDebug.h"

namespace {

// The collections being written, outermost first: bounds the nesting and finds a collection
// that contains itself.
struct SQzWriteChain {
    const CQzCollectionData* m_pData[QZ_MAX_NESTING_DEPTH];
    int m_nDepth = 0;

    long Enter(const CQzCollectionData* pData)
    {
        if (m_nDepth >= QZ_MAX_NESTING_DEPTH)
            return qzFrameError;
        for (int i = 0; i < m_nDepth; ++i) {
            if (m_pData[i] == pData)
                return qzFrameError;
        }
        m_pData[m_nDepth++] = pData;
        return qzSuccess;
    }
    void Leave() { --m_nDepth; }
};

BOOL IsPrivateName(const char* pszName)
{
    return pszName[0] == '$' && pszName[1] == '_';
}

// The entry at pos, and pos moved on. Positions are entries: a frame's name is read in place
// rather than copied into a string for every element, and the walk steps without a virtual
// call per element.
CQzSlot* NextEntry(CQzCollectionData* pData, BOOL bFrame, POSITION& pos, const char** ppszName)
{
    if (bFrame) {
        const SQzFrameAssoc* pAssoc = reinterpret_cast<const SQzFrameAssoc*>(pos);
        *ppszName = pAssoc->m_pszName;
        pos = reinterpret_cast<POSITION>(static_cast<CQzFrameData*>(pData)->Successor(pAssoc));
        return pAssoc->m_pSlot;
    }
    const SQzArrayEntry* pEntry = reinterpret_cast<const SQzArrayEntry*>(pos);
    pos = reinterpret_cast<POSITION>(pEntry->m_pNext);
    return pEntry->m_pSlot;
}

long WriteData(CQzGenericPutBlock& block, CQzCollectionData* pData, BOOL bLast,
               BOOL* pbFilesEmbedded, SQzWriteChain& chain);

// One element; the scalar values are laid out little-endian in v first.
long WriteSlot(CQzGenericPutBlock& block, const char* pszName, const CQzSlot& slot, BOOL bLast,
               BOOL bNamed, BOOL* pbFilesEmbedded, SQzWriteChain& chain)
{
    static const unsigned char kZero = 0;
    if (bNamed && IsPrivateName(pszName))
        return block.WriteElement("$_", qzSlotUndefined, &kZero, 1, bLast, TRUE);
    unsigned char v[12];
    // Slot types are small codes; the writer takes them as int.
    int nType = static_cast<int>(slot.GetType());
    switch (nType) {
    case qzSlotString:
        return block.WriteElement(pszName, nType, slot.ViewString(), 0, bLast, bNamed);
    case qzSlotByte:
        v[0] = slot.GetByte();
        return block.WriteElement(pszName, nType, v, 1, bLast, bNamed);
    case qzSlotShort:
        QzPutLE16(v, static_cast<uint16_t>(slot.GetShort()));
        return block.WriteElement(pszName, nType, v, 2, bLast, bNamed);
    case qzSlotBool:
        QzPutLE32(v, slot.GetBool() ? 1 : 0);
        return block.WriteElement(pszName, nType, v, 4, bLast, bNamed);
    case qzSlotLong:
        QzPutLE32(v, static_cast<uint32_t>(slot.GetLong()));
        return block.WriteElement(pszName, nType, v, 4, bLast, bNamed);
    case qzSlotFloat:
        QzPutLE32(v, QzBitCast<uint32_t>(slot.GetFloat()));
        return block.WriteElement(pszName, nType, v, 4, bLast, bNamed);
    case qzSlotDouble:
        QzPutLE64(v, QzBitCast<uint64_t>(slot.GetDouble()));
        return block.WriteElement(pszName, nType, v, 8, bLast, bNamed);
    case qzSlotDate: {
        CQzDateTime t = slot.GetDate();
        const int16_t fields[6] = {t.m_nYear, t.m_nMonth, t.m_nDay, t.m_nHour, t.m_nMinute, t.m_nSecond};
        for (int i = 0; i < 6; ++i)
            QzPutLE16(v + 2 * i, static_cast<uint16_t>(fields[i]));
        return block.WriteElement(pszName, nType, v, 12, bLast, bNamed);
    }
    case qzSlotBuff: {
        const CQzBuffData* pBytes = slot.ViewBuff();
        return block.WriteElement(pszName, nType, pBytes ? pBytes->m_pBytes : nullptr,
                                  pBytes ? pBytes->m_nLength : -1, bLast, bNamed);
    }
    case qzSlotUndefined:
    case qzSlotPointer:
        return block.WriteElement(pszName, nType, &kZero, 1, bLast, bNamed);
    case qzSlotFileRef: {
        *pbFilesEmbedded = FALSE;
        CQzFileRef ref = slot.GetFileRef();
        return block.WriteElement(pszName, nType, ref.GetFileRefData(), 0, bLast, bNamed);
    }
    case qzSlotFrame:
    case qzSlotArray: {
        long nCode = block.WriteType(pszName, nType, FALSE, bNamed);
        if (nCode != qzSuccess)
            return nCode;
        return WriteData(block, slot.GetCollectionData(), bLast, pbFilesEmbedded, chain);
    }
    default:
        return qzGenericError;
    }
}

long WriteData(CQzGenericPutBlock& block, CQzCollectionData* pData, BOOL bLast,
               BOOL* pbFilesEmbedded, SQzWriteChain& chain)
{
    if (!pData)
        return qzGenericError;
    long nCode = chain.Enter(pData);
    if (nCode != qzSuccess)
        return nCode;
    BOOL bNamed = pData->GetKind() == qzKindFrame;
    unsigned char count[4];
    QzPutLE32(count, static_cast<uint32_t>(pData->m_nEntryCount));
    nCode = block.Write(count, sizeof(count), bLast && pData->m_nEntryCount == 0);
    for (POSITION pos = pData->GetStartPosition(); nCode == qzSuccess && pos;) {
        const char* pszName = "";
        CQzSlot* pSlot = NextEntry(pData, bNamed, pos, &pszName);
        QZ_ASSERT(pSlot != 0);
        if (!pSlot)
            nCode = qzGenericError;
        else
            nCode = WriteSlot(block, pszName, *pSlot, bLast && !pos, bNamed, pbFilesEmbedded, chain);
    }
    chain.Leave();
    return nCode;
}

long ReadData(CQzGenericGetBlock& block, CQzCollectionData* pData, int nDepth);

// The count a stream claims, cut to what its remaining bytes can hold (an element takes at
// least 8 bytes), or to a modest size when the stream's length is not known.
long PlausibleCount(const CQzGenericGetBlock& block, long nCount)
{
    const long kUnknownLengthCount = 4096;
    long nAvailable = block.GetAvailable();
    long nMost = nAvailable >= 0 ? nAvailable / 8 : kUnknownLengthCount;
    return nCount < nMost ? nCount : nMost;
}

// A nested frame or array: read whole into a new collection with the parent's file directory,
// then stored in the parent's entry.
template <typename TCollection>
long ReadNested(CQzGenericGetBlock& block, CQzCollectionData* pParent, const char* pszName,
                long nIndex, int nDepth)
{
    TCollection nested;
    if (!nested.IsValid())
        return nested.GetError();
    nested.SetFileDirectory(pParent->GetFileDirectory());
    long nCode = ReadData(block, nested.GetData(), nDepth + 1);
    if (nCode != qzSuccess)
        return nCode;
    SQzSlotTarget target = {nullptr, pParent, pszName, nIndex};
    CQzSlot* pSlot = nullptr;
    nCode = target.GetSlot(&pSlot);
    if (nCode != qzSuccess)
        return nCode;
    QzSlotValue<TCollection>::Store(*pSlot, nested);
    return qzSuccess;
}

long ReadElements(CQzGenericGetBlock& block, CQzCollectionData* pData, int nDepth, long* pnExpected);

// Tells the data that no more entries are coming when a read fails, however it fails, or
// when a large body is all in (a large frame builds its index then); a small body that was
// read whole leaves nothing for its end.
class CQzEntriesEnd {
public:
    explicit CQzEntriesEnd(CQzCollectionData* pData) : m_pData(pData) {}
    ~CQzEntriesEnd()
    {
        if (m_bTell)
            m_pData->ExpectEntries(0);
    }
    CQzEntriesEnd(const CQzEntriesEnd&) = delete;
    CQzEntriesEnd& operator=(const CQzEntriesEnd&) = delete;
    void ReadWhole(long nExpected) { m_bTell = nExpected > QZ_FRAME_COMPACT_ENTRIES; }

private:
    CQzCollectionData* m_pData;
    bool m_bTell = true;
};

// The count and the elements of a body into pData, nDepth being its nesting level.
long ReadData(CQzGenericGetBlock& block, CQzCollectionData* pData, int nDepth)
{
    CQzEntriesEnd end(pData);
    long nExpected = 0;
    long nCode = ReadElements(block, pData, nDepth, &nExpected);
    if (nCode == qzSuccess)
        end.ReadWhole(nExpected);
    return nCode;
}

long ReadElements(CQzGenericGetBlock& block, CQzCollectionData* pData, int nDepth, long* pnExpected)
{
    BOOL bNamed = pData->GetKind() == qzKindFrame;
    unsigned char bytes[4];
    long nCode = block.Read(bytes, sizeof(bytes));
    if (nCode != qzSuccess)
        return nCode;
    long nCount = static_cast<int32_t>(QzGetLE32(bytes));
    *pnExpected = PlausibleCount(block, nCount);
    pData->ExpectEntries(*pnExpected);
    const char* pszDir = pData->GetFileDirectory();
    for (long i = 0; i < nCount; ++i) {
        const char* pszName = nullptr;
        int nType = 0;
        nCode = block.ReadTypeCode(&pszName, &nType, bNamed);
        if (nCode != qzSuccess)
            return nCode;
        if (nType != qzSlotFrame && nType != qzSlotArray) {
            SQzSlotTarget target = {nullptr, pData, pszName, i};
            nCode = block.ReadValue(nType, target, pszDir);
            if (nCode != qzSuccess)
                return nCode;
            continue;
        }
        if (nDepth >= QZ_MAX_NESTING_DEPTH)
            return qzBuffError;
        // The name's work area is reused by the nested body.
        nCode = QzCatchCode([&]() -> long {
            std::string strName(pszName ? pszName : "");
            return nType == qzSlotFrame ? ReadNested<CQzFrame>(block, pData, strName.c_str(), i, nDepth)
                                        : ReadNested<CQzArray>(block, pData, strName.c_str(), i, nDepth);
        });
        if (nCode != qzSuccess)
            return nCode;
    }
    return qzSuccess;
}

}  // namespace

long CQzCollection::WriteToBlock(CQzGenericPutBlock& block)
{
    if (!m_pData)
        return qzGenericError;
    CQzGenericHeader header;
    if (block.IsStreamed())
        header.SetFilesFlag(1);
    long nCode = header.Write(block);
    BYTE nKind = GetKind();
    if (nCode == qzSuccess)
        nCode = block.Write(&nKind, 1, FALSE);
    if (nCode != qzSuccess)
        return nCode;
    BOOL bFilesEmbedded = TRUE;
    nCode = WriteBody(block, TRUE, &bFilesEmbedded);
    if (nCode != qzSuccess) {
        m_strErrorText = block.GetErrorText();
        return nCode;
    }
    nCode = block.Flush(TRUE);
    if (nCode != qzSuccess || block.IsStreamed())
        return nCode;
    return header.PatchFilesFlag(block, block.IsWithFiles() || bFilesEmbedded ? 1 : 0);
}

long CQzCollection::WriteBody(CQzGenericPutBlock& block, BOOL bLast, BOOL* pbFilesEmbedded)
{
    BOOL bUnused = TRUE;
    SQzWriteChain chain;
    return QzCatchCode([&]() -> long {
        return WriteData(block, m_pData, bLast, pbFilesEmbedded ? pbFilesEmbedded : &bUnused, chain);
    });
}

long CQzCollection::ReadFromBlock(CQzGenericGetBlock& block)
{
    if (!m_pData)
        return qzGenericError;
    CQzGenericHeader header;
    long nCode = header.Read(block);
    if (nCode != qzSuccess)
        return nCode;
    block.SetFilesEmbedded(header.GetFilesFlag() == 1);
    BYTE nKind = 0;
    nCode = block.Read(&nKind, 1);
    if (nCode == qzSuccess)
        nCode = CheckKind(nKind);
    if (nCode != qzSuccess)
        return nCode;
    return ReadBody(block);
}

long CQzCollection::ReadBody(CQzGenericGetBlock& block)
{
    if (!m_pData)
        return qzGenericError;
    return ReadData(block, m_pData, 1);
}
