/*
 * Implements byte buffers as handles on a counted CQzBuffData. A new data object starts with one
 * reference, which AdoptNew takes over, while Attach adds a reference for data that is already
 * held elsewhere; Release gives one back. Write and the += operators change the shared bytes in
 * place through Grow, so other handles see the result. Reset, LoadFromFile, Encrypt and Decrypt
 * instead build new data and move only this handle to it, leaving other handles on the old bytes.
 * Writing, GetAt, Mid and Copy throw on an unusable buffer, whereas GetData, GetLength and the
 * file and cipher calls report it by their result.
 */
#include "qzkernel/QzBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "qzkernel/QzException.h"
#include "qzkernel/QzFile.h"
#include "qzkernel/QzInterlocked.h"
#include "qzkernel/QzReturnCode.h"

namespace {

const char kConcatError[] = "Error while concatenating buffers";
const char kAddError[] = "Error while adding buffers";

// The lowest five decimal digits of a key are the exponent, the next five the modulus; only
// keys whose arithmetic stays within 32 bits (modulus at most 65536) are accepted.
bool SplitKey(unsigned long nKey, uint32_t* pnExponent, uint32_t* pnModulus)
{
    *pnExponent = static_cast<uint32_t>(nKey % 100000);
    *pnModulus = static_cast<uint32_t>((nKey / 100000) % 100000);
    // Key 323300017 splits into exponent 17 and modulus 3233. With a modulus of at most 65536, a
    // remainder is at most 65535 and its square, 4294836225, still fits uint32_t.
    return *pnExponent >= 1 && *pnModulus >= 2 && *pnModulus <= 65536;
}

// x^k mod m for k >= 1 and x < 65536; x^1 is x itself, as the stored ciphers expect.
uint32_t ModPower(uint32_t x, uint32_t k, uint32_t m)
{
    if (k == 1)
        return x;
    // Halves the exponent at each level, so the depth grows with its bits. For x = 65, k = 17, m =
    // 3233 the powers 2, 4 and 8 give 992, 1232 and 1547; squaring 1547 gives 789, and the odd
    // exponent multiplies by 65 once more for 2790.
    uint32_t nHalf = ModPower(x, k / 2, m);
    uint32_t nResult = (nHalf * nHalf) % m;
    if (k % 2 == 1)
        nResult = (nResult * x) % m;
    return nResult;
}

bool Overlaps(const void* p, const char* pFirst, long nSize)
{
    // std::less gives a total order even for pointers into unrelated blocks, where the built-in
    // operators promise none. Only the start address p is tested, and a null or empty block
    // contains nothing.
    std::less_equal<const void*> le;
    std::less<const void*> lt;
    return pFirst && le(pFirst, p) && lt(p, pFirst + nSize);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CQzBuffData

void CQzBuffData::Init(long nSize, BOOL bOwner)
{
    // This reference belongs to the creator; AdoptNew takes it over without counting up.
    m_nRefCount = 1;
    m_nLength = 0;
    m_nAllocated = 0;
    m_pBytes = nullptr;
    m_bOwner = bOwner;
    m_nGrowBy = 1;
    m_nFill = 0;
    // Sizes are 32-bit; a data object in error keeps no bytes and a length of 0.
    if (nSize < 0)
        SetError(qzGenericError);
    else if (!QzFitsInt32(nSize))
        SetError(qzOutOfMemory);
}

CQzBuffData::CQzBuffData()
{
    Init(0, TRUE);
}

CQzBuffData::CQzBuffData(const void* pData, long nSize)
{
    Init(nSize, TRUE);
    // Size 0 is valid here and leaves m_pBytes null; Grow later allocates the first block.
    if (GetError() != qzSuccess || nSize == 0)
        return;
    m_pBytes = static_cast<char*>(pData ? std::malloc(static_cast<size_t>(nSize)) : std::calloc(static_cast<size_t>(nSize), 1));
    if (!m_pBytes) {
        SetError(qzOutOfMemory);
        return;
    }
    if (pData)
        std::memcpy(m_pBytes, pData, static_cast<size_t>(nSize));
    m_nLength = m_nAllocated = static_cast<int32_t>(nSize);
}

CQzBuffData::CQzBuffData(void* pData, long nSize, BOOL bCopy, BOOL bOwn)
{
    // A private copy always belongs to the data, whatever bOwn says, so it is never leaked.
    Init(nSize, bCopy ? TRUE : bOwn);
    // Unlike the constructor above, size 0 is an error here. m_pBytes stays null on each refusal,
    // so the destructor does not free the caller's memory.
    if (GetError() != qzSuccess || nSize <= 0 || !pData) {
        SetError(qzGenericError);
        return;
    }
    if (!bCopy) {
        // With bOwn set the block must come from malloc, since Grow may pass it to realloc and the
        // destructor to free.
        m_pBytes = static_cast<char*>(pData);
    } else {
        m_pBytes = static_cast<char*>(std::malloc(static_cast<size_t>(nSize)));
        if (!m_pBytes) {
            SetError(qzGenericError);
            return;
        }
        std::memcpy(m_pBytes, pData, static_cast<size_t>(nSize));
    }
    m_nLength = m_nAllocated = static_cast<int32_t>(nSize);
}

CQzBuffData::~CQzBuffData()
{
    if (m_pBytes && m_bOwner)
        std::free(m_pBytes);
}

// ---------------------------------------------------------------------------------------------
// CQzBuffer: construction and sharing

CQzBuffer::CQzBuffer() : m_pBuffData(nullptr)
{
    // The nothrow form gives null instead of an exception, and AdoptNew turns that into the
    // buffer's error state.
    AdoptNew(new (std::nothrow) CQzBuffData());
}

CQzBuffer::CQzBuffer(const void* pData, long nSize) : m_pBuffData(nullptr)
{
    AdoptNew(new (std::nothrow) CQzBuffData(pData, nSize));
}

CQzBuffer::CQzBuffer(void* pData, long nSize, BOOL bCopy, BOOL bOwn) : m_pBuffData(nullptr)
{
    AdoptNew(new (std::nothrow) CQzBuffData(pData, nSize, bCopy, bOwn));
}

CQzBuffer::CQzBuffer(const CQzBuffer& src) : CQzObject(), m_pBuffData(nullptr)
{
    // Attach throws when src has no data; the wrapper turns that into an error state, so copying
    // such a buffer does not throw from here. When src has data, the copy takes the error state of
    // that data object.
    long nResult = QzCatchCode([&]() -> long {
        Attach(src.m_pBuffData);
        return qzSuccess;
    });
    if (nResult != qzSuccess)
        SetError(qzGenericError);
}

CQzBuffer::CQzBuffer(CQzBuffData* pData) : m_pBuffData(nullptr)
{
    // Checked before Attach, which would throw for null; the constructor sets an error instead.
    if (!pData) {
        SetError(qzGenericError);
        return;
    }
    Attach(pData);
}

CQzBuffer::~CQzBuffer()
{
    Release();
}

// Takes over a data object just created with its one reference (null: it could not be made).
void CQzBuffer::AdoptNew(CQzBuffData* pData)
{
    // The old data goes even when pData is null, so a failed Reset leaves a handle without data
    // and in error qzOutOfMemory.
    Release();
    if (!pData) {
        SetError(qzOutOfMemory);
        return;
    }
    m_pBuffData = pData;
    SetError(pData->GetError());
}

void CQzBuffer::Attach(CQzBuffData* pData)
{
    if (!pData)
        QzThrowException(qzGenericError, nullptr, nullptr);
    // Attaching the data already held changes neither the count nor this handle's error state.
    if (pData == m_pBuffData)
        return;
    // Counting up comes first, so pData is already held when Release may delete the old data.
    QzInterlockedIncrement(&pData->m_nRefCount);
    Release();
    m_pBuffData = pData;
    SetError(pData->GetError());
}

void CQzBuffer::Release()
{
    if (!m_pBuffData)
        return;
    if (QzInterlockedDecrement(&m_pBuffData->m_nRefCount) <= 0)
        delete m_pBuffData;
    // Clearing the pointer makes a second Release harmless, such as the destructor's after an
    // explicit call; GetLength gives -1 from then on.
    m_pBuffData = nullptr;
}

CQzBuffer& CQzBuffer::operator=(const CQzBuffer& src)
{
    if (this != &src)
        Attach(src.m_pBuffData);
    return *this;
}

// The data of a usable buffer; a buffer without data or in error throws qzGenericError.
CQzBuffData* CQzBuffer::CheckData() const
{
    if (!m_pBuffData || GetError() != qzSuccess)
        QzThrowException(qzGenericError, nullptr, nullptr);
    return m_pBuffData;
}

char* CQzBuffer::GetData() const
{
    if (!m_pBuffData || GetError() != qzSuccess)
        return nullptr;
    // Also null for a usable buffer that has nothing allocated yet, so GetLength is what tells
    // empty (0) from unusable (-1).
    return m_pBuffData->m_pBytes;
}

long CQzBuffer::GetLength() const
{
    if (!m_pBuffData || GetError() != qzSuccess)
        return -1;
    return m_pBuffData->m_nLength;
}

void CQzBuffer::SetGrowBy(long nGrowBy, int nFill)
{
    CQzBuffData* p = CheckData();
    // Clamps the step to 1 to INT32_MAX before narrowing. Step and fill belong to the shared data,
    // so they change for each handle on it.
    p->m_nGrowBy = static_cast<int32_t>(std::min<long>(std::max<long>(nGrowBy, 1), INT32_MAX));
    p->m_nFill = nFill;
}

void CQzBuffer::GetGrowBy(long* pnGrowBy, char* pcFill) const
{
    CQzBuffData* p = CheckData();
    if (pnGrowBy)
        *pnGrowBy = p->m_nGrowBy;
    if (pcFill)
        *pcFill = static_cast<char>(p->m_nFill);
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// Makes room for nNeeded bytes by whole steps. Memory the data does not own (a view) is
// never reallocated: the bytes move to a new block of the data's own.
void Grow(CQzBuffData* p, long nNeeded)
{
    if (nNeeded <= p->m_nAllocated)
        return;
    long nStep = p->m_nGrowBy < 1 ? 1 : p->m_nGrowBy;
    // Rounds up to whole steps. With 10 bytes allocated, step 16 and 30 needed, (20 + 15) / 16
    // gives 2 steps and a new size of 42.
    long nSteps = (nNeeded - p->m_nAllocated + nStep - 1) / nStep;
    // The cap can cut the last step short but still covers nNeeded, which Write has already
    // limited to INT32_MAX.
    long nNew = std::min<long>(p->m_nAllocated + nSteps * nStep, INT32_MAX);
    char* pNew;
    if (p->m_bOwner) {
        // The result goes to pNew first: when realloc fails, the old block stays valid and p is
        // unchanged. With no block yet, realloc acts as malloc.
        pNew = static_cast<char*>(std::realloc(p->m_pBytes, static_cast<size_t>(nNew)));
    } else {
        pNew = static_cast<char*>(std::malloc(static_cast<size_t>(nNew)));
        if (pNew && p->m_nLength > 0)
            std::memcpy(pNew, p->m_pBytes, static_cast<size_t>(p->m_nLength));
    }
    if (!pNew)
        QzThrowException(qzOutOfMemory, kConcatError, nullptr);
    p->m_pBytes = pNew;
    // After the move a former view owns its block, and later writes no longer reach the caller's
    // memory.
    p->m_bOwner = TRUE;
    p->m_nAllocated = static_cast<int32_t>(nNew);
}

}  // namespace

void CQzBuffer::Write(long nPos, const void* pData, long nLen)
{
    CQzBuffData* p = CheckData();
    // A null source is allowed with length 0, which is what an empty source buffer passes.
    if (nLen < 0 || (nLen > 0 && !pData))
        QzThrowException(qzInvalidParameter, nullptr, nullptr);
    if (nPos < 0)
        nPos = p->m_nLength;
    // Comparing with INT32_MAX - nPos avoids forming a sum that could overflow. nPos is tested
    // first, so the difference is not negative.
    if (nPos > INT32_MAX || nLen > INT32_MAX - nPos)
        QzThrowException(qzOutOfMemory, kConcatError, nullptr);
    long nNeeded = nPos + nLen;
    // A source inside this buffer's own bytes is found again after they move.
    bool bInside = Overlaps(pData, p->m_pBytes, p->m_nAllocated);
    // The offset has to be taken before Grow, because the old address may no longer be valid
    // afterwards.
    long nSourceOffset = bInside ? static_cast<const char*>(pData) - p->m_pBytes : 0;
    Grow(p, nNeeded);
    if (bInside)
        pData = p->m_pBytes + nSourceOffset;
    // With 3 bytes in use, writing 2 bytes at 5 sets bytes 3 and 4 to the fill byte and makes the
    // length 7. A write of length 0 past the end pads in the same way.
    if (nPos > p->m_nLength)
        std::memset(p->m_pBytes + p->m_nLength, static_cast<char>(p->m_nFill), static_cast<size_t>(nPos - p->m_nLength));
    // memmove, because the source may overlap the target when it lies in this buffer.
    if (nLen > 0)
        std::memmove(p->m_pBytes + nPos, pData, static_cast<size_t>(nLen));
    // Overwriting inside the used bytes never shortens the buffer.
    if (nNeeded > p->m_nLength)
        p->m_nLength = static_cast<int32_t>(nNeeded);
}

void CQzBuffer::Write(long nPos, const CQzBuffer& src)
{
    if (src.GetLength() < 0)
        QzThrowException(qzInvalidParameter, nullptr, nullptr);
    // The length is read before anything grows, so appending a buffer to itself adds its old
    // contents exactly once.
    Write(nPos, src.GetData(), src.GetLength());
}

void CQzBuffer::Write(long nPos, char c)
{
    Write(nPos, &c, 1);
}

CQzBuffer& CQzBuffer::operator+=(const CQzBuffer& src)
{
    // Write would refuse this buffer too; testing here first attaches the text for adding.
    if (!m_pBuffData || GetError() != qzSuccess)
        QzThrowException(qzGenericError, kAddError, nullptr);
    Write(-1, src);
    return *this;
}

CQzBuffer& CQzBuffer::operator+=(char c)
{
    Write(-1, c);
    return *this;
}

CQzBuffer& CQzBuffer::operator+=(const char* psz)
{
    // A null text counts as empty and appends nothing, though an unusable buffer still throws.
    Write(-1, psz, psz ? static_cast<long>(std::strlen(psz)) : 0);
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Reading and copies

char CQzBuffer::GetAt(long nPos) const
{
    CQzBuffData* p = CheckData();
    if (nPos < 0)
        nPos = 0;
    if (nPos >= p->m_nLength)
        return static_cast<char>(p->m_nFill);
    return p->m_pBytes[nPos];
}

CQzBuffer CQzBuffer::Mid(long nFirst, long nCount) const
{
    CQzBuffData* p = CheckData();
    if (nFirst < 0)
        nFirst = 0;
    // A start at or past the end leaves nothing to copy, so the result is only padding, or empty
    // when nCount is negative.
    long nAvailable = nFirst < p->m_nLength ? p->m_nLength - nFirst : 0;
    if (nCount < 0)
        nCount = nAvailable;
    if (!QzFitsInt32(nCount))
        QzThrowException(qzOutOfMemory, nullptr, nullptr);
    CQzBuffer result(nullptr, nCount);
    if (result.GetError() != qzSuccess)
        QzThrowException(qzOutOfMemory, nullptr, nullptr);
    // From 10 bytes, Mid(8, 5) copies 2 and fills the remaining 3.
    long nCopied = std::min(nCount, nAvailable);
    if (nCopied > 0)
        std::memcpy(result.GetData(), p->m_pBytes + nFirst, static_cast<size_t>(nCopied));
    if (nCount > nCopied)
        std::memset(result.GetData() + nCopied, static_cast<char>(p->m_nFill), static_cast<size_t>(nCount - nCopied));
    // The fill byte is used for the padding but not passed on: the result has its own data with
    // step 1 and fill 0.
    return result;
}

CQzBuffer CQzBuffer::Copy() const
{
    CQzBuffData* p = CheckData();
    // Copies only the bytes in use; growth step and fill start again at their defaults.
    return CQzBuffer(p->m_pBytes, p->m_nLength);
}

void CQzBuffer::Reset()
{
    AdoptNew(new (std::nothrow) CQzBuffData());
}

// ---------------------------------------------------------------------------------------------
// Files

long CQzBuffer::SaveToFile(const char* pszPath)
{
    // Tested before the file is opened, so an unusable buffer does not create or truncate
    // anything.
    long nLength = GetLength();
    if (nLength < 0)
        return qzGenericError;
    CQzFile file;
    if (file.OpenForWrite(pszPath) != qzSuccess)
        return qzOpenFileError;
    long nResult = file.Write(GetData(), nLength);
    file.Close();
    return nResult;
}

long CQzBuffer::LoadFromFile(const char* pszPath)
{
    CQzFile file;
    if (file.OpenForRead(pszPath) != qzSuccess)
        return qzOpenFileError;
    unsigned long nSize = 0;
    if (file.GetSize(&nSize) != qzSuccess)
        return qzGenericError;
    // The size must be tested before it is narrowed to long for the allocation.
    if (nSize > INT32_MAX)
        return qzOutOfMemory;
    // The file is read into a separate buffer, so a failed read leaves this one as it was.
    CQzBuffer contents(nullptr, static_cast<long>(nSize));
    if (contents.GetError() != qzSuccess)
        return contents.GetError();
    if (file.Read(contents.GetData(), static_cast<long>(nSize)) != qzSuccess)
        return qzGenericReadError;
    file.Close();
    // Attach adds a second reference, and the one held by contents ends with the function, leaving
    // this handle's own.
    Attach(contents.m_pBuffData);
    return qzSuccess;
}

// ---------------------------------------------------------------------------------------------
// Encryption

namespace {

// Each byte becomes the 16-bit unit b^e mod m, low byte first.
void EncryptBytes(const BYTE* pIn, BYTE* pOut, long nCount, uint32_t nExponent, uint32_t nModulus)
{
    for (long i = 0; i < nCount; ++i) {
        // With exponent 17 and modulus 3233, byte 65 becomes 2790, stored as 0xE6 then 0x0A.
        uint32_t nUnit = ModPower(pIn[i], nExponent, nModulus);
        pOut[2 * i] = static_cast<BYTE>(nUnit & 0xFF);
        pOut[2 * i + 1] = static_cast<BYTE>(nUnit >> 8);
    }
}

// Each 16-bit unit u becomes the byte u^e mod m.
void DecryptUnits(const BYTE* pIn, BYTE* pOut, long nCount, uint32_t nExponent, uint32_t nModulus)
{
    for (long i = 0; i < nCount; ++i) {
        // Puts the unit together low byte first whatever the machine's byte order: 0xE6, 0x0A
        // gives 2790, which exponent 2753 with modulus 3233 turns back into 65.
        uint32_t nUnit = pIn[2 * i] | (static_cast<uint32_t>(pIn[2 * i + 1]) << 8);
        pOut[i] = static_cast<BYTE>(ModPower(nUnit, nExponent, nModulus));
    }
}

// Replaces the buffer's data by its enciphered (or deciphered) form; on any refusal the
// buffer keeps its data.
long Cipher(CQzBuffer& buffer, unsigned long nKey, bool bEncrypt)
{
    uint32_t nExponent;
    uint32_t nModulus;
    if (!SplitKey(nKey, &nExponent, &nModulus))
        return qzInvalidParameter;
    long nLength = buffer.GetLength();
    if (nLength < 0)
        return qzGenericError;
    // The output takes two bytes for each input byte and must itself stay within 32-bit sizes.
    if (bEncrypt && nLength > INT32_MAX / 2)
        return qzOutOfMemory;
    // Enciphered data is made of whole 16-bit units.
    if (!bEncrypt && nLength % 2 != 0)
        return qzInvalidParameter;
    long nCount = bEncrypt ? nLength : nLength / 2;
    // The output needs its own block, as its size differs from the input's and a failed allocation
    // must leave the buffer unchanged.
    CQzBuffer result(nullptr, bEncrypt ? nLength * 2 : nCount);
    if (result.GetError() != qzSuccess)
        return result.GetError();
    const BYTE* pIn = reinterpret_cast<const BYTE*>(buffer.GetData());
    BYTE* pOut = reinterpret_cast<BYTE*>(result.GetData());
    if (bEncrypt)
        EncryptBytes(pIn, pOut, nCount, nExponent, nModulus);
    else
        DecryptUnits(pIn, pOut, nCount, nExponent, nModulus);
    // Only this handle moves to the result; others that shared the old data still see the bytes
    // from before.
    buffer.Attach(result.GetBuffData());
    return qzSuccess;
}

}  // namespace

long CQzBuffer::Encrypt(unsigned long nKey)
{
    return Cipher(*this, nKey, true);
}

long CQzBuffer::Decrypt(unsigned long nKey)
{
    // The exponent must be the counterpart of the one used to encrypt, under the same modulus:
    // data made with key 323300017 is read back with 323302753.
    return Cipher(*this, nKey, false);
}

// ---------------------------------------------------------------------------------------------
// Free functions

CQzBuffer operator+(const CQzBuffer& a, const CQzBuffer& b)
{
    // The clamp only keeps -1 out of the sum; an unusable operand still throws in the += below.
    long nTotal = std::max(a.GetLength(), 0L) + std::max(b.GetLength(), 0L);
    if (nTotal > INT32_MAX)
        QzThrowException(qzOutOfMemory, kConcatError, nullptr);
    CQzBuffer result;
    // A step of the full length makes the first growth large enough for both. For 3 and 4 bytes,
    // the first += allocates 7 and the second fits. The result keeps this step for later writes.
    result.SetGrowBy(nTotal, 0);
    result += a;
    result += b;
    return result;
}

BOOL operator==(const CQzBuffer& a, const CQzBuffer& b)
{
    if (&a == &b)
        return TRUE;
    long nLength = a.GetLength();
    if (nLength != b.GetLength())
        return FALSE;
    // Two empty buffers are equal, and so are two unusable ones, both with length -1; an empty and
    // an unusable one differ. The return also keeps null pointers away from memcmp.
    if (nLength <= 0)
        return TRUE;
    return std::memcmp(a.GetData(), b.GetData(), static_cast<size_t>(nLength)) == 0;
}

BOOL operator!=(const CQzBuffer& a, const CQzBuffer& b)
{
    return !(a == b);
}

char** QzAdvancePointer(char** ppData, long n)
{
    if (ppData && n != 0)
        *ppData += n;
    return ppData;
}

long QzReverseCopy(const void* pSrc, void* pDst, long nCount)
{
    // A null pointer with a positive count copies nothing and returns 0; a count of 0 or less is
    // returned as it came.
    if (!pSrc || !pDst || nCount <= 0)
        return nCount > 0 ? 0 : nCount;
    const BYTE* pIn = static_cast<const BYTE*>(pSrc);
    BYTE* pOut = static_cast<BYTE*>(pDst);
    // The same block is reversed by swapping, since the loop below would overwrite bytes it has
    // yet to read. For that reason, ranges that overlap only in part must not be passed.
    if (pIn == pOut) {
        std::reverse(pOut, pOut + nCount);
        return nCount;
    }
    for (long i = 0; i < nCount; ++i)
        pOut[i] = pIn[nCount - 1 - i];
    return nCount;
}
