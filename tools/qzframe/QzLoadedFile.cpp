#include "QzLoadedFile.h"

#include "QzToolError.h"
#include "qzkernel/QzFile.h"
#include "qzkernel/QzReturnCode.h"

namespace {

// The 64-byte header, then the kind byte.
const long kHeaderSize = 64;
const long kFilesFlagOffset = 10;

// What a failed Load means, told in the words of a person looking at the file.
std::string LoadProblem(long nCode, int nKind)
{
    switch (nCode) {
    case qzBuffError:
        return "not a serialized stream (bad signature or damaged blocks)";
    case qzTypeMismatch:
        return "kind byte " + std::to_string(nKind) + " at offset 64 names neither 1 (frame) nor 2 (array)";
    case qzGenericError:
        return "damaged or truncated stream";
    default:
        return "cannot be decoded";
    }
}

bool IsReadFailure(long nCode)
{
    return nCode == qzOpenFileError || nCode == qzGenericReadError;
}

}  // namespace

CQzLoadedFile::CQzLoadedFile(const char* pszPath) : CQzLoadedFile(pszPath, ReadHeader(pszPath))
{
}

// A kind byte that names no collection still gets a frame, so that Load gives its verdict.
CQzLoadedFile::CQzLoadedFile(const std::string& path, SHeader header)
    : m_bFilesEmbedded(header.bFilesEmbedded),
      m_collection(header.nKind == qzKindArray ? qzKindArray : qzKindFrame)
{
    Load(path, header.nKind);
}

CQzLoadedFile::SHeader CQzLoadedFile::ReadHeader(const std::string& path)
{
    CQzFile file;
    long nCode = file.OpenForRead(path.c_str());
    if (nCode != qzSuccess)
        throw CQzToolError(qzExitUnreadable, QzDescribeFailure(path, "cannot open", nCode));
    unsigned long nSize = 0;
    nCode = file.GetSize(&nSize);
    if (nCode != qzSuccess)
        throw CQzToolError(qzExitUnreadable, QzDescribeFailure(path, "cannot read", nCode));
    if (nSize < static_cast<unsigned long>(kHeaderSize + 1))
        throw CQzToolError(qzExitMalformed,
                           QzDescribeFailure(path,
                                             std::to_string(nSize) +
                                                 " bytes, too short for a serialized stream",
                                             qzBuffError));
    unsigned char bytes[kHeaderSize + 1];
    nCode = file.Read(bytes, sizeof(bytes));
    if (nCode != qzSuccess)
        throw CQzToolError(qzExitUnreadable, QzDescribeFailure(path, "cannot read", nCode));
    return {bytes[kHeaderSize], bytes[kFilesFlagOffset] == 1 ? TRUE : FALSE};
}

void CQzLoadedFile::Load(const std::string& path, BYTE nKind)
{
    CQzCollection& collection = m_collection.Get();
    long nCode = collection.GetError();
    if (nCode == qzSuccess && m_bFilesEmbedded) {
        nCode = m_scratch.Create();
        if (nCode == qzSuccess)
            nCode = collection.SetFileDirectory(m_scratch.GetPath().c_str());
        if (nCode != qzSuccess)
            throw CQzToolError(qzExitUnwritable,
                               QzDescribeFailure("temporary directory",
                                                 "cannot hold the files inside " + path, nCode));
    }
    if (nCode == qzSuccess)
        nCode = collection.Load(path.c_str());
    if (nCode == qzSuccess)
        return;
    int nExit = IsReadFailure(nCode) ? qzExitUnreadable : qzExitMalformed;
    throw CQzToolError(nExit, QzDescribeFailure(path, IsReadFailure(nCode) ? "cannot read"
                                                                           : LoadProblem(nCode, nKind),
                                                nCode));
}
