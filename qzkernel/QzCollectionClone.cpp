// Copies of collections (shallow and deep) and their readable dump.
#include "qzkernel/QzCollection.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "qzkernel/QzArray.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzGenericHeader.h"
#include "qzkernel/QzReturnCode.h"
#include "qzkernel/platform/QzDebug.h"

namespace {

const char kCloneError[] = "Error while doing Clone";
const char kDeepCloneError[] = "Error while doing DeepClone";
const char kEol[] = "\r\n";
// With QZ_MAX_NESTING_DEPTH, these two bound how far and how wide a dump goes.
const size_t kMaxIndent = 100;
const long kMaxDumpEntries = 500;

std::string Hex(const void* p)
{
    char sz[32];
    std::snprintf(sz, sizeof(sz), "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    return sz;
}

// A frame or array under such a name inside a frame is shown by its address only and not opened.
BOOL IsPrivateName(const std::string& strName)
{
    return strName.size() >= 2 && strName[0] == '$' && strName[1] == '_';
}

class CQzDumper {
public:
    explicit CQzDumper(std::string& strOut) : m_strOut(strOut) {}

    // The dump of one collection at indentation strIndent and nesting level nDepth.
    void Collection(CQzCollectionData* pData, BOOL bFrame, BOOL bError, const std::string& strIndent,
                    int nDepth)
    {
        const char* pszClose = bFrame ? "}" : "]";
        m_strOut += bFrame ? "{frame at 0x" : "[array at 0x";
        m_strOut += Hex(pData);
        m_strOut += kEol;
        // bError carries the handle's error code and so concerns only the top collection. Nested
        // ones are reached as bare data without a handle, and IsValid alone speaks for them.
        if (bError || !pData || !pData->IsValid()) {
            Line("Error : collection has error !", pszClose);
            return;
        }
        // A collection over a limit is refused whole, not cut short: 500 entries are shown, 501
        // give only the message. The depth test also bounds the recursion through Entry.
        if (strIndent.size() > kMaxIndent || pData->m_nEntryCount > kMaxDumpEntries ||
            nDepth > QZ_MAX_NESTING_DEPTH) {
            Line("Unable to display this collection", pszClose);
            return;
        }
        std::string strInner = strIndent + '\t';
        CQzString sName;
        long nIndex = 0;
        // GetNextAssoc moves pos on; the loop itself only counts, which gives array elements their
        // shown index.
        for (POSITION pos = pData->GetStartPosition(); pos; ++nIndex) {
            CQzSlot* pSlot = nullptr;
            if (pData->GetNextAssoc(&pos, &sName, &pSlot) != qzSuccess || !pSlot)
                break;
            m_strOut += strInner;
            std::string strShown = bFrame ? std::string(sName) : std::to_string(nIndex);
            // An entry that stops the dump leaves this collection without its closing bracket. An
            // enclosing collection carries on, because Entry returns true for a nested one
            // whatever happened inside it.
            if (!Entry(*pSlot, strShown, bFrame, strInner, nDepth))
                return;
            m_strOut += ",";
            m_strOut += kEol;
        }
        m_strOut += strIndent;
        m_strOut += pszClose;
    }

private:
    void Line(const char* pszText, const char* pszClose)
    {
        m_strOut += pszText;
        m_strOut += kEol;
        m_strOut += pszClose;
    }

    // The shown name and the value of one entry; FALSE stops the collection's dump.
    bool Entry(const CQzSlot& slot, const std::string& strShown, BOOL bFrame,
               const std::string& strInner, int nDepth)
    {
        long nType = slot.GetType();
        BOOL bNested = nType == qzSlotFrame || nType == qzSlotArray;
        if (bFrame && bNested && IsPrivateName(strShown)) {
            m_strOut += strShown;
            m_strOut += nType == qzSlotFrame ? " : [cannot dump this frame (address: 0x"
                                             : " : [cannot dump this array (address: 0x";
            m_strOut += Hex(slot.GetCollectionData());
            m_strOut += ")]";
            return true;
        }
        m_strOut += strShown.empty() ? "[Empty slot name]" : strShown;
        m_strOut += " : ";
        CQzString sText;
        switch (nType) {
        case qzSlotString:
            m_strOut += '"';
            m_strOut += static_cast<const char*>(slot.GetString());
            m_strOut += '"';
            break;
        case qzSlotByte:
        case qzSlotShort:
        case qzSlotBool:
        case qzSlotLong:
        case qzSlotFloat:
        case qzSlotDouble:
        case qzSlotDate:
        case qzSlotFileRef:
        case qzSlotPointer:
            slot.Format(sText);
            m_strOut += static_cast<const char*>(sText);
            break;
        case qzSlotBuff:
            // Only the length is shown, not the bytes, and returning here skips the type name
            // added below.
            m_strOut += "Byte Array (" + std::to_string(slot.GetBuff().GetLength()) + " bytes)";
            return true;
        case qzSlotFrame:
        case qzSlotArray:
            // The indentation grows by the tab, the name and the 3 characters of " : ", so the
            // closing bracket stands under the opening one. A top-level "order" gives 1 + 5 + 3 =
            // 9 characters and "lines" inside it 9 + 1 + 5 + 3 = 18, which is what kMaxIndent is
            // compared with.
            Collection(slot.GetCollectionData(), nType == qzSlotFrame, FALSE,
                       strInner + std::string(strShown.size() + 3, ' '), nDepth + 1);
            return true;
        case qzSlotUndefined:
            m_strOut += "Error : Undefined field !";
            return false;
        default:
            m_strOut += "Error : CQzCollection Has Error !";
            return false;
        }
        m_strOut += " (";
        m_strOut += CQzSlot::TypeName(nType);
        m_strOut += ")";
        return true;
    }

    std::string& m_strOut;
};

// A new collection of the source's kind holding a copy of it.
template <typename TCollection>
TCollection CopyOf(CQzCollection& source, BOOL bDeep)
{
    // The default constructor has to provide the data, since both copying methods need a target
    // that has some. If it failed, its own error code is thrown.
    TCollection copy;
    if (!copy.IsValid())
        QzThrowException(copy.GetError(), bDeep ? kDeepCloneError : kCloneError, nullptr);
    if (bDeep)
        source.DeepCloneInto(copy);
    else
        source.CloneInto(copy);
    // Returning the handle at most shares its data, so the contents are not copied a second time.
    return copy;
}

}  // namespace

void CQzCollection::CloneInto(CQzCollection& target)
{
    if (!m_pData || !target.m_pData)
        QzThrowException(qzGenericError, kCloneError, nullptr);
    CQzCollectionData* pTarget = target.m_pData;
    CQzString sName;
    long nIndex = 0;
    for (POSITION pos = m_pData->GetStartPosition(); pos; ++nIndex) {
        CQzSlot* pSlot = nullptr;
        long nCode = m_pData->GetNextAssoc(&pos, &sName, &pSlot);
        // pSlot goes in holding the source's slot, where Walk passes null to have an entry found
        // or created. Nested frames and arrays stay shared with the source, so a change inside one
        // is seen through both. The target is not emptied first, and entries copied before a
        // failure remain in it.
        if (nCode == qzSuccess)
            nCode = QzCatchCode([&]() -> long { return pTarget->SetAt(sName, nIndex, &pSlot); });
        if (nCode != qzSuccess)
            QzThrowException(nCode, kCloneError, nullptr);
    }
}

// The copy is encoded before the target is emptied, so that a collection cloned into itself
// (or into a handle on its own data) is not lost.
void CQzCollection::DeepCloneInto(CQzCollection& target)
{
    CQzBuffer bytes;
    if (ConvertToBuffer(bytes) != qzSuccess)
        QzThrowException(qzGenericError, kDeepCloneError, "ConvertToBuffer error");
    // From here on the target's old slots are gone, and a failed decoding does not bring them
    // back. Since the contents come from bytes, nested collections get data of their own.
    target.RemoveAll();
    if (target.ConvertFromBuffer(bytes) != qzSuccess)
        QzThrowException(qzGenericError, kDeepCloneError, "ConvertFromBuffer");
}

void CQzCollection::Dump(CQzString& sOut)
{
    std::string strOut;
    // Indentation starts empty and depth at 1. An empty frame gives "{frame at 0x" with its
    // address, a line end, "}" and another line end.
    CQzDumper(strOut).Collection(m_pData, GetKind() == qzKindFrame, GetError() != qzSuccess,
                                 std::string(), 1);
    strOut += kEol;
    sOut = strOut.c_str();
}

CQzString CQzCollection::Dump(BOOL bDebugOutput)
{
    CQzString s;
    Dump(s);
    if (bDebugOutput)
        QzOutputDebugString(s);
    return s;
}

CQzFrame CQzFrame::Clone()
{
    // The result type cannot be deduced from the arguments, so each caller names it, and it has to
    // be the caller's own kind.
    return CopyOf<CQzFrame>(*this, FALSE);
}

CQzFrame CQzFrame::DeepClone()
{
    return CopyOf<CQzFrame>(*this, TRUE);
}

CQzArray CQzArray::Clone()
{
    return CopyOf<CQzArray>(*this, FALSE);
}

CQzArray CQzArray::DeepClone()
{
    return CopyOf<CQzArray>(*this, TRUE);
}
