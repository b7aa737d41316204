// Conversions of collections to and from byte buffers and files, and of single Buff or File
// Ref slots to and from files.
#include "qzkernel/QzCollection.h"

#include <cstring>
#include <string>

#include "qzkernel/QzArray.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzConvertBlocks.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzFileRef.h"
#include "qzkernel/QzReturnCode.h"

namespace {

const char kFileRefPrefix[] = "QZFR::";
const char kNameSeparator[] = "??PN??";
// sizeof counts the terminating zero, so both lengths come to 6 characters.
const size_t kPrefixLength = sizeof(kFileRefPrefix) - 1;
const size_t kSeparatorLength = sizeof(kNameSeparator) - 1;

long ConvertTo(CQzCollection& collection, CQzBuffer& buf, BOOL bWithFiles)
{
    CQzConvertToBufferBlock block(QZ_CONVERT_BLOCK_SIZE, bWithFiles);
    // buf is assigned only after the whole collection has been encoded, so a failed write leaves
    // the caller's bytes as they were.
    long nCode = collection.WriteToBlock(block);
    if (nCode != qzSuccess)
        return nCode;
    return QzCatchCode([&]() -> long {
        // The result grew by doubling steps; the caller's buffer gets the usual step again.
        CQzBuffer output(block.GetOutput());
        output.SetGrowBy(1, 0);
        buf = output;
        return qzSuccess;
    });
}

long SaveTo(CQzCollection& collection, const char* pszPath, BOOL bWithFiles)
{
    CQzSaveBlock block(QZ_CONVERT_BLOCK_SIZE, pszPath, bWithFiles);
    return collection.WriteToBlock(block);
}

// A File Ref from "QZFR::[name??PN??]path": the name defaults to the path's last component.
long MakeFileRef(const char* pszSpec, CQzSlot& slot)
{
    std::string strSpec(pszSpec);
    size_t nSeparator = strSpec.find(kNameSeparator);
    if (nSeparator == 0) {
        strSpec.erase(0, kSeparatorLength);
        nSeparator = std::string::npos;
    }
    std::string strPath;
    std::string strName;
    if (nSeparator == std::string::npos) {
        strPath = strSpec;
        // Either slash ends a directory, whatever the platform. A path that ends in one gives an
        // empty name, which the check below rejects.
        size_t nSlash = strSpec.find_last_of("/\\");
        strName = nSlash == std::string::npos ? strSpec : strSpec.substr(nSlash + 1);
    } else {
        strName = strSpec.substr(0, nSeparator);
        strPath = strSpec.substr(nSeparator + kSeparatorLength);
    }
    if (strPath.empty() || strName.empty())
        return qzInvalidParameter;
    CQzFileRef ref(strPath.c_str(), strName.c_str(), FALSE);
    if (!ref.IsValid())
        return ref.GetError();
    slot.SetFileRef(ref);
    return qzSuccess;
}

// The value that a file specification puts into a slot: a File Ref for the "QZFR::" form,
// else a Buff of the file's bytes.
long MakeFileSlot(const char* pszFileSpec, CQzSlot& slot)
{
    if (!pszFileSpec)
        return qzInvalidParameter;
    return QzCatchCode([&]() -> long {
        // The prefix counts only at the very start and in this exact case; any other text is taken
        // as the path of a file to read now. A File Ref spec does not go through LoadFromFile.
        if (std::strncmp(pszFileSpec, kFileRefPrefix, kPrefixLength) == 0)
            return MakeFileRef(pszFileSpec + kPrefixLength, slot);
        CQzBuffer bytes;
        long nCode = bytes.LoadFromFile(pszFileSpec);
        if (nCode != qzSuccess)
            return nCode;
        slot.SetBuff(bytes);
        return qzSuccess;
    });
}

}  // namespace

long CQzCollection::ConvertToBuffer(CQzBuffer& buf)
{
    return ConvertTo(*this, buf, FALSE);
}

long CQzCollection::ConvertToBufferWithFiles(CQzBuffer& buf)
{
    return ConvertTo(*this, buf, TRUE);
}

long CQzCollection::ConvertFromBuffer(const CQzBuffer& buf)
{
    // Unlike Load, this does not call RemoveAll first: the decoded entries go into the collection
    // as it stands.
    CQzConvertFromBufferBlock block(QZ_CONVERT_BLOCK_SIZE, buf);
    return ReadFromBlock(block);
}

long CQzCollection::Save(const char* pszPath)
{
    return SaveTo(*this, pszPath, FALSE);
}

long CQzCollection::SaveWithFiles(const char* pszPath)
{
    return SaveTo(*this, pszPath, TRUE);
}

long CQzCollection::Load(const char* pszPath)
{
    if (!m_pData)
        return qzGenericError;
    // The old entries go before the file is read, so a load that fails does not bring them back,
    // and may leave the entries decoded up to the failure.
    RemoveAll();
    CQzLoadBlock block(QZ_CONVERT_BLOCK_SIZE, pszPath);
    return ReadFromBlock(block);
}

long CQzCollection::LoadSlotFromFile(const char* pszSlotPath, const char* pszFileSpec)
{
    // The value is built in a local slot first, so a bad specification or an unreadable file
    // returns before the collection is touched.
    CQzSlot slot;
    long nCode = MakeFileSlot(pszFileSpec, slot);
    if (nCode != qzSuccess)
        return nCode;
    return QzCatchCode([&]() -> long { return SetSlot(pszSlotPath, slot); });
}

long CQzCollection::SaveSlotToFile(const char* pszSlotPath, const char* pszFile)
{
    CQzBuffer bytes;
    // The bytes are fetched before the file is involved: when the slot gives no Buff, the error
    // returns and SaveToFile is not called.
    long nCode = GetBuff(pszSlotPath, &bytes);
    return nCode != qzSuccess ? nCode : bytes.SaveToFile(pszFile);
}

long CQzArray::LoadAtFromFile(long nIndex, const char* pszFileSpec)
{
    CQzSlot slot;
    long nCode = MakeFileSlot(pszFileSpec, slot);
    if (nCode != qzSuccess)
        return nCode;
    // As in LoadSlotFromFile, the array is changed only once the value is complete, here by index
    // instead of by slot path.
    return QzCatchCode([&]() -> long { return SetAt(nIndex, slot); });
}

long CQzArray::SaveBuffAtToFile(long nIndex, const char* pszFile)
{
    CQzBuffer bytes;
    long nCode = GetAt(nIndex, &bytes);
    // A failed GetAt returns its own code and pszFile is left alone.
    return nCode != qzSuccess ? nCode : bytes.SaveToFile(pszFile);
}
