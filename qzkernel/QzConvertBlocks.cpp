/*
 * Feeds a serialized stream into, or draws it from, a memory buffer or a file, one block at a
 * time. The two writers receive finished blocks in OutputBlock and can patch earlier output
 * through WriteAt; the two readers refill m_Block on each successful InputBlock and then set
 * m_nUndelivered to what is left. The buffer writer saves copies by letting blocks be filled
 * inside the output's own allocation, so the window has to move after each block. Failures travel
 * as return codes or in an object's error state.
 */
#include "qzkernel/QzConvertBlocks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "qzkernel/QzException.h"
#include "qzkernel/QzReturnCode.h"

namespace {

// Makes block a view on n bytes at p. A view this reader made, or the empty data it started
// with, is pointed at the new bytes when nobody else shares it, instead of a new view being
// made for every block.
void SetView(CQzBuffer& block, const char* p, long n)
{
    CQzBuffData* pData = block.GetBuffData();
    // A count of 1 protects blocks that somebody has kept: repointing shared data would change
    // their bytes too. Data that owns bytes is not reused, because overwriting m_pBytes would lose
    // the only pointer to that memory.
    if (pData && pData->m_nRefCount == 1 && (!pData->m_bOwner || !pData->m_pBytes) &&
        block.IsValid() && pData->IsValid() && n > 0) {
        pData->m_bOwner = FALSE;
        pData->m_pBytes = const_cast<char*>(p);
        pData->m_nLength = pData->m_nAllocated = static_cast<int32_t>(n);
        return;
    }
    block = CQzBuffer(const_cast<char*>(p), n, FALSE, FALSE);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CQzConvertToBufferBlock

char* CQzConvertToBufferBlock::FirstWindow(long nBlockSize)
{
    // Allocated with malloc because Reserve later grows the same memory with realloc.
    return nBlockSize > 0 && QzFitsInt32(nBlockSize)
               ? static_cast<char*>(std::malloc(static_cast<size_t>(nBlockSize)))
               : nullptr;
}

// The output takes over the first window's memory at once, so that it is freed whatever
// happens next.
CQzConvertToBufferBlock::CQzConvertToBufferBlock(long nBlockSize, BOOL bWithFiles)
    : CQzGenericPutBlock(nBlockSize, FALSE, bWithFiles, FirstWindow(nBlockSize))
{
    CQzBuffData* pOutput = m_Output.GetBuffData();
    if (!pOutput || m_Output.GetError() != qzSuccess) {
        // Without usable output data nothing would take over the window, so it is freed here and
        // the base's pointer cleared. An error already set by the base is kept.
        std::free(m_pBlockBytes);
        SetWindow(nullptr);
        if (IsValid())
            SetError(m_Output.GetError() != qzSuccess ? m_Output.GetError() : qzOutOfMemory);
        return;
    }
    if (!m_pBlockBytes)
        return;
    // Output and window now share one allocation. Only its size is recorded here; m_nLength grows
    // as OutputBlock accepts bytes.
    pOutput->m_pBytes = m_pBlockBytes;
    pOutput->m_nAllocated = static_cast<int32_t>(m_nBlockSize);
}

CQzConvertToBufferBlock::~CQzConvertToBufferBlock() = default;

bool CQzConvertToBufferBlock::Reserve(long nMore)
{
    CQzBuffData* pOutput = m_Output.GetBuffData();
    // With 2048-byte blocks and 2048 bytes allocated and used, Reserve(0) needs 4096 and doubling
    // gives the same. One block later it needs 6144 and doubling gives 8192, so the block after
    // that fits without a reallocation.
    long nNeed = static_cast<long>(pOutput->m_nLength) + nMore + m_nBlockSize;
    if (nNeed <= pOutput->m_nAllocated)
        return true;
    long nSize = std::max(nNeed, 2 * static_cast<long>(pOutput->m_nAllocated));
    // When doubling passes the 32-bit limit, the exact need is tried before giving up.
    if (!QzFitsInt32(nSize))
        nSize = nNeed;
    if (!QzFitsInt32(nSize))
        return false;
    // A successful realloc may move the bytes, which leaves the window pointer stale until
    // OutputBlock sets it again. A failed one leaves the old memory valid and still held by the
    // output.
    char* p = static_cast<char*>(std::realloc(pOutput->m_pBytes, static_cast<size_t>(nSize)));
    if (!p)
        return false;
    pOutput->m_pBytes = p;
    pOutput->m_nAllocated = static_cast<int32_t>(nSize);
    return true;
}

// A block filled in the window only moves the output's end; a block of the caller's own
// bytes (a large write) is copied behind it. Then the window moves to the new end.
long CQzConvertToBufferBlock::OutputBlock(BOOL)
{
    CQzBuffData* pOutput = m_Output.GetBuffData();
    long nAdd = m_Block.GetLength();
    const char* pBytes = m_Block.GetData();
    if (!pOutput || !pBytes || nAdd < 0)
        return qzOutOfMemory;
    if (pBytes != m_pBlockBytes) {
        if (!Reserve(nAdd))
            return qzOutOfMemory;
        std::memcpy(pOutput->m_pBytes + pOutput->m_nLength, pBytes, static_cast<size_t>(nAdd));
    }
    pOutput->m_nLength += static_cast<int32_t>(nAdd);
    // The length is advanced first because Reserve measures from it. Even a block that needed no
    // copy has used up its window, so room for a whole new one is needed.
    if (!Reserve(0))
        return qzOutOfMemory;
    SetWindow(pOutput->m_pBytes + pOutput->m_nLength);
    return qzSuccess;
}

long CQzConvertToBufferBlock::WriteAt(long nPos, const void* pData, long nLen)
{
    // Only bytes already output can be patched, not those still in the window: with 100 bytes out,
    // 4 bytes at 96 are accepted and 4 bytes at 97 are refused.
    if (nPos < 0 || nLen < 0 || !pData || m_Output.GetLength() < nPos + nLen)
        return qzBuffError;
    std::memcpy(m_Output.GetData() + nPos, pData, static_cast<size_t>(nLen));
    return qzSuccess;
}

// ---------------------------------------------------------------------------------------------
// CQzConvertFromBufferBlock

CQzConvertFromBufferBlock::CQzConvertFromBufferBlock(long nMaxBlockSize, const CQzBuffer& input)
    : CQzGenericGetBlock(nMaxBlockSize), m_Input(input), m_pNext(nullptr), m_nRemaining(0)
{
    long nLength = m_Input.GetLength();
    if (nLength > 0) {
        m_pNext = m_Input.GetData();
        m_nRemaining = nLength;
    }
    m_nUndelivered = m_nRemaining;
}

CQzConvertFromBufferBlock::~CQzConvertFromBufferBlock() = default;

long CQzConvertFromBufferBlock::InputBlock()
{
    // Reading past the end is an error, not an empty block, so a caller stops once m_nUndelivered
    // is 0.
    if (m_nRemaining <= 0 || m_nMaxBlockSize <= 0)
        return qzGenericError;
    // An input of 5000 bytes with a maximum of 2048 is delivered as 2048, 2048 and 904.
    long n = std::min(m_nMaxBlockSize, m_nRemaining);
    SetView(m_Block, m_pNext, n);
    if (m_Block.GetError() != qzSuccess)
        return m_Block.GetError();
    m_pNext += n;
    m_nRemaining -= n;
    m_nUndelivered = m_nRemaining;
    return qzSuccess;
}

// ---------------------------------------------------------------------------------------------
// CQzSaveBlock

CQzSaveBlock::CQzSaveBlock(long nBlockSize, const char* pszPath, BOOL bWithFiles)
    : CQzGenericPutBlock(nBlockSize, FALSE, bWithFiles), m_strPath(pszPath)
{
}

CQzSaveBlock::~CQzSaveBlock() = default;

long CQzSaveBlock::OutputBlock(BOOL)
{
    // A failed open leaves the file closed, so the next block tries to open it again.
    if (!m_File.IsOpen()) {
        long nCode = m_File.OpenForWrite(m_strPath);
        if (nCode != qzSuccess)
            return nCode;
    }
    return m_File.Write(m_Block.GetData(), m_Block.GetLength());
}

long CQzSaveBlock::WriteAt(long nPos, const void* pData, long nLen)
{
    return m_File.WriteAt(nPos, pData, nLen);
}

// ---------------------------------------------------------------------------------------------
// CQzLoadBlock

CQzLoadBlock::CQzLoadBlock(long nMaxBlockSize, const char* pszPath)
    : CQzGenericGetBlock(nMaxBlockSize), m_strPath(pszPath), m_nRemaining(0), m_bOpened(FALSE)
{
}

CQzLoadBlock::~CQzLoadBlock() = default;

long CQzLoadBlock::InputBlock()
{
    if (!m_bOpened) {
        long nCode = m_File.OpenForRead(m_strPath);
        if (nCode != qzSuccess)
            return nCode;
        // Set before the size is checked: if that check fails, m_nRemaining stays 0 and later
        // calls end in qzGenericError without opening the file again.
        m_bOpened = TRUE;
        unsigned long nSize = 0;
        nCode = m_File.GetSize(&nSize);
        if (nCode != qzSuccess)
            return nCode;
        if (nSize > INT32_MAX)
            return qzInvalidSize;
        m_nRemaining = static_cast<long>(nSize);
    }
    if (m_nRemaining <= 0 || m_nMaxBlockSize <= 0)
        return qzGenericError;
    long n = std::min(m_nMaxBlockSize, m_nRemaining);
    // The block of the previous call is read into again when nobody else holds it.
    CQzBuffData* pData = m_Block.GetBuffData();
    // An unshared block of the right length is reused, so a new one is needed for the first block,
    // a shorter last block, or after somebody kept the previous one.
    if (!pData || pData->m_nRefCount != 1 || m_Block.GetLength() != n || !m_Block.GetData())
        m_Block = CQzBuffer(nullptr, n);
    if (m_Block.GetError() != qzSuccess)
        return m_Block.GetError();
    if (m_File.Read(m_Block.GetData(), n) != qzSuccess)
        return qzGenericReadError;
    m_nRemaining -= n;
    m_nUndelivered = m_nRemaining;
    return qzSuccess;
}
