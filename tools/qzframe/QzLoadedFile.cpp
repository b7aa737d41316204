/*
 * Loads a serialized file in two passes over the same path. ReadHeader first takes the 64 header
 * bytes and the kind byte, because the class of the collection and the need for a scratch
 * directory must be known before decoding. Load then lets the collection decode the whole file.
 * Failures on the way are turned into a CQzToolError whose exit code separates unreadable,
 * malformed and unwritable.
 */
#include "QzLoadedFile.h"

#include "qzjson/QzToolError.h"
#include "qzkernel/QzArray.h"
#include "qzkernel/QzFile.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzReturnCode.h"

namespace {

// The 64-byte header, then the kind byte.
const long kHeaderSize = 64;
// Only the value 1 in this byte counts as embedded files; 0 or 2 both give FALSE.
const long kFilesFlagOffset = 10;

// What a failed Load means, told in the words of a person looking at the file.
std::string LoadProblem(long nCode, int nKind)
{
    switch (nCode) {
    case qzBuffError:
        return "not a serialized stream: no signature";
    case qzTypeMismatch:
        return "kind byte " + std::to_string(nKind) + " at offset 64 names neither 1 (frame) nor 2 (array)";
    case qzGenericError:
        return "damaged or truncated stream";
    default:
        return "cannot be decoded";
    }
}

}  // namespace

// The header is read before the other constructor starts, so a throw there leaves no member to
// undo.
CQzLoadedFile::CQzLoadedFile(const char* pszPath) : CQzLoadedFile(pszPath, ReadHeader(pszPath))
{
}

// A kind byte that names no collection still gets a frame, so that Load gives its verdict.
CQzLoadedFile::CQzLoadedFile(const std::string& path, SHeader header)
    : m_bFilesEmbedded(header.bFilesEmbedded),
      m_pCollection(header.nKind == qzKindArray ? static_cast<CQzCollection*>(new CQzArray)
                                                 : new CQzFrame)
{
    // When Load throws, the members already built are destroyed in reverse order: the collection
    // first, then the scratch directory.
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
    // At least 65 bytes are needed: a file of exactly 64 has a full header but no kind byte.
    if (nSize < static_cast<unsigned long>(kHeaderSize + 1))
        throw CQzToolError(qzExitMalformed,
                           QzDescribeFailure(path, "not a serialized stream: shorter than its header",
                                             qzGenericError));
    unsigned char bytes[kHeaderSize + 1];
    nCode = file.Read(bytes, sizeof(bytes));
    if (nCode != qzSuccess)
        throw CQzToolError(qzExitUnreadable, QzDescribeFailure(path, "cannot read", nCode));
    return {bytes[kHeaderSize], bytes[kFilesFlagOffset] == 1 ? TRUE : FALSE};
}

void CQzLoadedFile::Load(const std::string& path, BYTE nKind)
{
    CQzCollection& collection = *m_pCollection;
    // An error the collection already holds skips both steps below and is reported at the end like
    // a failed Load.
    long nCode = collection.GetError();
    // The directory has to be set before Load, which unpacks the embedded files while it decodes.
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
    int nExit = QzIsReadFailure(nCode) ? qzExitUnreadable : qzExitMalformed;
    throw CQzToolError(nExit, QzDescribeFailure(path, QzIsReadFailure(nCode) ? "cannot read"
                                                                           : LoadProblem(nCode, nKind),
                                                nCode));
}
