/*
 * Encodes names, type codes, values and file contents and gathers them in one block that goes out
 * through OutputBlock. WriteElement tries WriteInPlace first and otherwise produces the same bytes
 * piecewise through WriteType, WriteString and Write, which turns to WriteAcross at a block's end.
 * Between writes m_nPos stays below m_nBlockSize, because a block filled exactly is output at
 * once. The bLast of a write therefore reaches OutputBlock only when that write ends on a block's
 * end; otherwise the caller has to end the stream with Flush.
 */
#include "qzkernel/QzGenericPutBlock.h"

#include <cerrno>
#include <cstring>

#include "qzkernel/QzByteOrder.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzFile.h"
#include "qzkernel/QzFileRef.h"
#include "qzkernel/QzReturnCode.h"
#include "qzkernel/QzSlot.h"

namespace {

const long kFilePiece = 2048;
const char kOpenError[] = "can't open file %s, error %ld";
const char kReadError[] = "can't read file %s, error %ld";

}  // namespace

BOOL QzIsStreamType(long nType)
{
    return nType == qzSlotString || (nType >= qzSlotByte && nType <= qzSlotUndefined) ||
           nType == qzSlotFileRef || nType == qzSlotPointer;
}

// m_pBlockBytes is taken from m_Block, so m_Block must stay declared before it in the class:
// members are initialised in the order of their declaration. A size below 1 asks the buffer for 0
// bytes, and CheckBlock then records the error.
CQzGenericPutBlock::CQzGenericPutBlock(long nBlockSize, BOOL bStreamed, BOOL bWithFiles)
    : m_bWithFiles(bWithFiles),
      m_Block(nullptr, nBlockSize > 0 ? nBlockSize : 0),
      m_nBlockSize(nBlockSize),
      m_pBlockBytes(m_Block.GetData()),
      m_nPos(0),
      m_bStreamed(bStreamed)
{
    CheckBlock();
}

CQzGenericPutBlock::CQzGenericPutBlock(long nBlockSize, BOOL bStreamed, BOOL bWithFiles,
                                       char* pWindow)
    : m_bWithFiles(bWithFiles),
      m_Block(pWindow, nBlockSize > 0 ? nBlockSize : 0, FALSE, FALSE),
      m_nBlockSize(nBlockSize),
      m_pBlockBytes(m_Block.GetData()),
      m_nPos(0),
      m_bStreamed(bStreamed)
{
    CheckBlock();
}

void CQzGenericPutBlock::CheckBlock()
{
    // The block's length is kept as an int32_t in m_nLength, so a size beyond that range is
    // refused. The error stays in the object, where BlockError finds it for later writes.
    if (m_nBlockSize < 1 || !QzFitsInt32(m_nBlockSize))
        SetError(qzInvalidParameter);
    else if (m_Block.GetError() != qzSuccess || !m_pBlockBytes)
        SetError(m_Block.GetError() != qzSuccess ? m_Block.GetError() : qzOutOfMemory);
}

void CQzGenericPutBlock::SetWindow(char* pWindow)
{
    // Both pointers must move together: the writes here copy to m_pBlockBytes, while OutputBlock
    // gets at the bytes through m_Block.
    m_pBlockBytes = pWindow;
    if (CQzBuffData* pData = m_Block.GetBuffData())
        pData->m_pBytes = pWindow;
}

CQzGenericPutBlock::~CQzGenericPutBlock() = default;

long CQzGenericPutBlock::WriteAt(long, const void*, long)
{
    return qzSuccess;
}

long CQzGenericPutBlock::Flush(BOOL bLast)
{
    if (m_nPos == 0)
        return qzSuccess;
    CQzBuffData* pData = m_Block.GetBuffData();
    // OutputBlock learns the filled size from m_nLength, which holds it only for the call: with 30
    // bytes in a block of 100 it is 30, then 100 again. m_nPos returns to 0 on failure too, so the
    // bytes of a failed block are not output a second time.
    pData->m_nLength = static_cast<int32_t>(m_nPos);
    long nCode = OutputBlock(bLast);
    pData->m_nLength = static_cast<int32_t>(m_nBlockSize);
    m_nPos = 0;
    return nCode;
}

// Large writes (the bytes of a big Buff) go out block by block straight from the caller's
// memory: the block's data points at them for the time of the call.
long CQzGenericPutBlock::OutputWhole(const char* pData, BOOL bLast)
{
    CQzBuffData* pBlock = m_Block.GetBuffData();
    pBlock->m_pBytes = const_cast<char*>(pData);
    pBlock->m_nLength = static_cast<int32_t>(m_nBlockSize);
    long nCode = OutputBlock(bLast);
    // Restored from m_pBlockBytes rather than from a saved pointer, since a subclass may move its
    // window with SetWindow during OutputBlock.
    pBlock->m_pBytes = m_pBlockBytes;
    pBlock->m_nLength = static_cast<int32_t>(m_nBlockSize);
    return nCode;
}

long CQzGenericPutBlock::WriteAcross(const void* pData, long nLen, BOOL bLast)
{
    if (!pData)
        return qzGenericError;
    long nCode = BlockError();
    if (nCode != qzSuccess)
        return nCode;
    if (nLen < 0)
        return qzInvalidParameter;
    const char* p = static_cast<const char*>(pData);
    // With blocks of 100 bytes, 90 of them filled, and nLen 250: 10 bytes complete the current
    // block, 200 go out as two whole blocks from the caller's memory, and 40 are copied to the
    // start of the block.
    long nRoom = m_nBlockSize - m_nPos;
    if (nLen <= nRoom) {
        std::memcpy(m_pBlockBytes + m_nPos, p, static_cast<size_t>(nLen));
        m_nPos += nLen;
        // Output at exactly full keeps at least one byte of room for the next write, and it is the
        // case in which bLast can go with this block.
        return m_nPos == m_nBlockSize ? Flush(bLast) : qzSuccess;
    }
    std::memcpy(m_pBlockBytes + m_nPos, p, static_cast<size_t>(nRoom));
    m_nPos = m_nBlockSize;
    nCode = Flush(FALSE);
    p += nRoom;
    long nRest = nLen - nRoom;
    while (nCode == qzSuccess && nRest >= m_nBlockSize) {
        nRest -= m_nBlockSize;
        // A whole block is the last one only when it uses up the data; a remainder waits in the
        // block for a later write or Flush.
        nCode = OutputWhole(p, bLast && nRest == 0);
        p += m_nBlockSize;
    }
    if (nCode != qzSuccess)
        return nCode;
    std::memcpy(m_pBlockBytes, p, static_cast<size_t>(nRest));
    m_nPos = nRest;
    return qzSuccess;
}

long CQzGenericPutBlock::WriteString(const char* psz, BOOL bLast)
{
    if (!psz)
        return qzGenericError;
    // The terminator counts, so a stored length is at least 1: "AB" becomes the form byte 1, the
    // length 3 in four bytes, and three bytes of text, 8 in all.
    size_t n = std::strlen(psz) + 1;
    if (n > INT32_MAX)
        return qzInvalidParameter;
    unsigned char head[5];
    // Names and short texts go into the block in one piece when they leave room after them.
    if (BlockError() == 0 && static_cast<long>(sizeof(head) + n) < m_nBlockSize - m_nPos) {
        unsigned char* p = reinterpret_cast<unsigned char*>(m_pBlockBytes + m_nPos);
        p[0] = 1;
        QzPutLE32(p + 1, static_cast<uint32_t>(n));
        std::memcpy(p + sizeof(head), psz, n);
        m_nPos += static_cast<long>(sizeof(head) + n);
        return qzSuccess;
    }
    head[0] = 1;
    QzPutLE32(head + 1, static_cast<uint32_t>(n));
    long nCode = Write(head, sizeof(head), FALSE);
    if (nCode != qzSuccess)
        return nCode;
    return Write(psz, static_cast<long>(n), bLast);
}

long CQzGenericPutBlock::WriteType(const char* pszName, int nType, BOOL bLast, BOOL bNamed)
{
    if (bNamed) {
        long nCode = WriteString(pszName, FALSE);
        if (nCode != qzSuccess)
            return nCode;
    }
    unsigned char cType = static_cast<unsigned char>(nType);
    return Write(&cType, 1, bLast);
}

// The common element, a name and a value that fit in the current block, laid out there in
// one piece: the bytes are those the piecewise writes below produce.
BOOL CQzGenericPutBlock::WriteInPlace(const char* pszName, int nType, const void* pValue,
                                      long nLen, BOOL bNamed)
{
    if ((bNamed && !pszName) || !pValue || nLen < 0 || nLen >= m_nBlockSize)
        return FALSE;
    // strnlen stops at the block size, so a very long name is not scanned to its end; it then
    // counts as m_nBlockSize + 1 and the test of nNeed turns it away.
    size_t nName = bNamed ? strnlen(pszName, static_cast<size_t>(m_nBlockSize)) + 1 : 0;
    size_t nHead = 0;
    size_t nValue = static_cast<size_t>(nLen);
    if (nType == qzSlotString) {
        nHead = 5;
        nValue = strnlen(static_cast<const char*>(pValue), static_cast<size_t>(m_nBlockSize)) + 1;
    } else if (nType == qzSlotBuff) {
        nHead = 4;
    }
    // A String "hi" named "A" needs 5 + 2 bytes for the name, 1 for the type code and 5 + 3 for
    // the text, 16 in all. A need equal to the block size is refused as well, since a full block
    // has to be output, which is left to the piecewise writes.
    size_t nNeed = (bNamed ? 5 + nName : 0) + 1 + nHead + nValue;
    if (nNeed >= static_cast<size_t>(m_nBlockSize))
        return FALSE;
    unsigned char* p = Room(static_cast<long>(nNeed));
    if (!p)
        return FALSE;
    if (bNamed) {
        p[0] = 1;
        QzPutLE32(p + 1, static_cast<uint32_t>(nName));
        std::memcpy(p + 5, pszName, nName);
        p += 5 + nName;
    }
    *p++ = static_cast<unsigned char>(nType);
    if (nType == qzSlotString) {
        p[0] = 1;
        QzPutLE32(p + 1, static_cast<uint32_t>(nValue));
    } else if (nType == qzSlotBuff) {
        QzPutLE32(p, static_cast<uint32_t>(nValue));
    }
    std::memcpy(p + nHead, pValue, nValue);
    Advance(static_cast<long>(nNeed));
    return TRUE;
}

long CQzGenericPutBlock::WriteElement(const char* pszName, int nType, const void* pValue,
                                      long nLen, BOOL bLast, BOOL bNamed)
{
    if (!QzIsStreamType(nType))
        return qzGenericError;
    // A File Ref is kept out because its pValue is a structure, not the bytes to store.
    // WriteInPlace returns FALSE before it has written anything, so the piecewise path starts from
    // the same position.
    if (nType != qzSlotFrame && nType != qzSlotArray && nType != qzSlotFileRef &&
        WriteInPlace(pszName, nType, pValue, nLen, bNamed))
        return qzSuccess;
    BOOL bBody = nType == qzSlotFrame || nType == qzSlotArray;
    // For a frame or an array the type code is the last thing written here, so it takes bLast; for
    // other types the value follows and carries the flag.
    long nCode = WriteType(pszName, nType, bBody ? bLast : FALSE, bNamed);
    if (nCode != qzSuccess || bBody)
        return nCode;
    switch (nType) {
    case qzSlotString:
        return WriteString(static_cast<const char*>(pValue), bLast);
    case qzSlotBuff: {
        if (nLen < 0 || !QzFitsInt32(nLen))
            return qzInvalidParameter;
        unsigned char length[4];
        QzPutLE32(length, static_cast<uint32_t>(nLen));
        // An empty Buff ends with its length: the final block must carry the last flag.
        nCode = Write(length, sizeof(length), bLast && nLen == 0);
        if (nCode != qzSuccess || nLen == 0)
            return nCode;
        return Write(pValue, nLen, bLast);
    }
    case qzSlotFileRef:
        return WriteFileRef(static_cast<SQzFileRefData*>(const_cast<void*>(pValue)), bLast);
    default:
        return Write(pValue, nLen, bLast);
    }
}

long CQzGenericPutBlock::WriteFileRef(SQzFileRefData* pRef, BOOL bLast)
{
    if (!pRef)
        return qzGenericError;
    if (!m_bWithFiles) {
        long nCode = WriteString(pRef->m_strPath, FALSE);
        if (nCode == qzSuccess)
            nCode = WriteString(pRef->m_strName, FALSE);
        if (nCode != qzSuccess)
            return nCode;
        unsigned char flags[2] = {static_cast<unsigned char>(pRef->m_bNamed ? 1 : 0),
                                  static_cast<unsigned char>(pRef->m_bAutoDelete ? 1 : 0)};
        return Write(flags, sizeof(flags), bLast);
    }
    BOOL bOpened = FALSE;
    // A reference that came from a peer counts as not opened whatever its path names, so its
    // contents are not read; like a file that cannot be opened, it is sent with a marked name and
    // size 0.
    if (!pRef->m_bFromPeer) {
        CQzFile probe;
        bOpened = probe.OpenForRead(pRef->m_strPath) == qzSuccess;
    }
    if (!bOpened) {
        long nCode = QzCatchCode([&]() -> long {
            CQzString strMarked(QZ_INVALID_FILEREF_MARKER);
            strMarked += pRef->m_strName;
            pRef->m_strName = strMarked;
            return qzSuccess;
        });
        if (nCode != qzSuccess)
            return nCode;
    }
    long nCode = WriteString(pRef->m_strName, FALSE);
    if (nCode != qzSuccess)
        return nCode;
    return WriteFileContents(pRef->m_strPath, bLast, bOpened);
}

long CQzGenericPutBlock::FileError(long nCode, const char* pszFormat, const char* pszPath,
                                   long nErrno)
{
    // The result of QzCatchCode is not used: when the message cannot be built, the caller still
    // gets the code of the file error.
    QzCatchCode([&]() -> long {
        m_strErrorText.Format(pszFormat, pszPath, nErrno);
        return qzSuccess;
    });
    return nCode;
}

long CQzGenericPutBlock::WriteFileContents(const char* pszPath, BOOL bLast, BOOL bContents)
{
    unsigned char size[4] = {0, 0, 0, 0};
    if (!bContents)
        return Write(size, sizeof(size), bLast);
    CQzFile file;
    // Cleared first, so that a failure that sets no errno is reported with 0 and not with the
    // number of an earlier error.
    errno = 0;
    if (file.OpenForRead(pszPath) != qzSuccess)
        return FileError(qzFileRefOpenError, kOpenError, pszPath, errno);
    unsigned long nSize = 0;
    if (file.GetSize(&nSize) != qzSuccess)
        return FileError(qzFileRefReadError, kReadError, pszPath, errno);
    // The format carries a signed 32-bit size.
    if (nSize > INT32_MAX)
        return FileError(qzFileRefReadError, kReadError, pszPath, EFBIG);
    QzPutLE32(size, static_cast<uint32_t>(nSize));
    long nCode = Write(size, sizeof(size), bLast && nSize == 0);
    char piece[kFilePiece];
    // The size is already in the stream, so the loop stops at nSize bytes even if the file grows
    // meanwhile: 5000 bytes go as pieces of 2048, 2048 and 904.
    for (unsigned long nDone = 0; nCode == qzSuccess && nDone < nSize;) {
        long n = static_cast<long>(nSize - nDone < kFilePiece ? nSize - nDone : kFilePiece);
        errno = 0;
        if (file.Read(piece, n) != qzSuccess)
            return FileError(qzFileRefReadError, kReadError, pszPath, errno);
        nDone += static_cast<unsigned long>(n);
        // The last flag goes with the last piece that holds bytes.
        nCode = Write(piece, n, bLast && nDone == nSize);
    }
    return nCode;
}
