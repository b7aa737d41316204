/*
 * Builds, writes, checks and patches the fixed header of a stream; the constructor prepares the
 * bytes that Write sends, and Read replaces them with those of the stream before it compares the
 * signature.
 */
#include "qzkernel/QzGenericHeader.h"

#include <cstring>

#include "qzkernel/QzGenericGetBlock.h"
#include "qzkernel/QzGenericPutBlock.h"
#include "qzkernel/QzReturnCode.h"

namespace {

const char kSignature[] = "$QZBUFFER$";

}  // namespace

CQzGenericHeader::CQzGenericHeader()
    : m_nSignatureOffset(SIGNATURE_OFFSET),
      m_nFilesFlagOffset(FILES_FLAG_OFFSET),
      m_nReservedOffset(RESERVED_OFFSET)
{
    std::memset(m_bytes, 0, sizeof(m_bytes));
    // SIGNATURE_SIZE leaves out the terminator of kSignature, so 10 of its 11 bytes are copied and
    // the flag at offset 10 is not touched.
    std::memcpy(m_bytes + m_nSignatureOffset, kSignature, SIGNATURE_SIZE);
}

long CQzGenericHeader::Write(CQzGenericPutBlock& block)
{
    return block.Write(m_bytes, HEADER_SIZE, FALSE);
}

long CQzGenericHeader::Read(CQzGenericGetBlock& block)
{
    long nCode = block.NextBlock();
    if (nCode != qzSuccess)
        return nCode;
    nCode = block.Read(m_bytes, HEADER_SIZE);
    if (nCode != qzSuccess)
        return nCode;
    if (std::memcmp(m_bytes + m_nSignatureOffset, kSignature, SIGNATURE_SIZE) != 0)
        return qzBuffError;
    return qzSuccess;
}

long CQzGenericHeader::PatchFilesFlag(CQzGenericPutBlock& block, char cFlag)
{
    SetFilesFlag(cFlag);
    return block.WriteAt(m_nFilesFlagOffset, &cFlag, 1);
}
