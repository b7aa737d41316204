// Byte buffers: handles on shared, reference-counted bytes. Copying a handle shares the bytes
// and a write through any handle is seen by all of them; only Copy duplicates.
#pragma once

#include "qzkernel/QzObject.h"

// The shared bytes of one or more buffers. The bytes come from malloc and grow with realloc.
class CQzBuffData : public CQzObject {
public:
    // Empty: no bytes, owner, step 1, fill 0.
    CQzBuffData();
    // nSize bytes copied from pData, or zeros when pData is null; nSize < 0 is qzGenericError,
    // a failed allocation qzOutOfMemory.
    CQzBuffData(const void* pData, long nSize);
    // Copies (bCopy) or adopts the caller's memory. A copy always belongs to the data; adopted
    // memory is freed (free) with the data when bOwn is set. A view that must grow moves to
    // memory of its own. nSize <= 0 or a null pData is qzGenericError.
    CQzBuffData(void* pData, long nSize, BOOL bCopy, BOOL bOwn);
    virtual ~CQzBuffData();
    CQzBuffData(const CQzBuffData&) = delete;
    CQzBuffData& operator=(const CQzBuffData&) = delete;

    int32_t m_nRefCount;   // handles on this data; 1 at creation; interlocked
    int32_t m_nLength;     // bytes in use
    int32_t m_nAllocated;  // bytes allocated
    char* m_pBytes;        // null when nothing is allocated
    BOOL m_bOwner;         // free m_pBytes on destruction
    int32_t m_nGrowBy;     // growth step, at least 1
    int32_t m_nFill;       // byte for gaps and reads past the end

private:
    void Init(long nSize, BOOL bOwner);
};

class CQzBuffer : public CQzObject {
public:
    CQzBuffer();
    // A private copy of nSize bytes (zeros when pData is null).
    CQzBuffer(const void* pData, long nSize);
    // Copies or wraps caller memory; with bCopy and bOwn FALSE the buffer is a view on memory
    // the caller keeps alive and frees.
    CQzBuffer(void* pData, long nSize, BOOL bCopy, BOOL bOwn);
    // Shares src's data; a src without data gives the error qzGenericError.
    CQzBuffer(const CQzBuffer& src);
    // Shares pData as Attach does: its count goes up by one, and the caller keeps the reference
    // it already holds.
    explicit CQzBuffer(CQzBuffData* pData);
    virtual ~CQzBuffer();

    // Shares pData after releasing the current data; null throws qzGenericError.
    void Attach(CQzBuffData* pData);
    // Drops this handle's reference; the last one deletes the data.
    void Release();
    CQzBuffData* GetBuffData() const { return m_pBuffData; }

    CQzBuffer& operator=(const CQzBuffer& src);

    // The first byte; null when the buffer is in error or has no data.
    char* GetData() const;
    // Bytes in use; -1 when the buffer is in error or has no data.
    long GetLength() const;

    // Growth step (1 when nGrowBy < 1) and fill byte.
    void SetGrowBy(long nGrowBy, int nFill);
    void GetGrowBy(long* pnGrowBy, char* pcFill) const;

    // Writes nLen bytes at nPos (nPos < 0 appends), filling a gap before nPos with the fill
    // byte and growing by whole steps. Throws qzGenericError without data, qzInvalidParameter
    // for a negative length or a null source, qzOutOfMemory when the size cannot be allocated.
    void Write(long nPos, const void* pData, long nLen);
    // Writes all of src; src in error throws qzInvalidParameter. src may be this buffer.
    void Write(long nPos, const CQzBuffer& src);
    void Write(long nPos, char c);

    // The byte at nPos (negative counts as 0), or the fill byte past the end.
    char GetAt(long nPos) const;
    // A new buffer of exactly nCount bytes from nFirst (nCount < 0: to the end), padded with
    // the fill byte beyond the end.
    CQzBuffer Mid(long nFirst, long nCount) const;

    CQzBuffer& operator+=(const CQzBuffer& src);
    CQzBuffer& operator+=(char c);
    // Appends the text's bytes without its terminator.
    CQzBuffer& operator+=(const char* psz);

    // A new buffer with a private copy of the bytes in use.
    CQzBuffer Copy() const;
    // Releases the data and starts again with new empty data.
    void Reset();

    // Writes the bytes in use to a file, created or truncated: a return code.
    long SaveToFile(const char* pszPath);
    // Replaces the buffer by the whole contents of a file: a return code; unchanged on failure.
    long LoadFromFile(const char* pszPath);

    // Per-byte modular exponentiation with the key's lowest five decimal digits as exponent
    // (at least 1) and the next five as modulus (2 to 65536); another key is
    // qzInvalidParameter and leaves the buffer unchanged. Encrypt turns n bytes into n 16-bit
    // little-endian units, Decrypt turns them back.
    long Encrypt(unsigned long nKey);
    long Decrypt(unsigned long nKey);

protected:
    CQzBuffData* m_pBuffData;

private:
    CQzBuffData* CheckData() const;
    void AdoptNew(CQzBuffData* pData);
};

// a followed by b, built with one allocation.
CQzBuffer operator+(const CQzBuffer& a, const CQzBuffer& b);
// TRUE for the same object or equal lengths and bytes.
BOOL operator==(const CQzBuffer& a, const CQzBuffer& b);
BOOL operator!=(const CQzBuffer& a, const CQzBuffer& b);

// Adds n to *ppData when n is not 0; returns ppData.
char** QzAdvancePointer(char** ppData, long n);
// Copies nCount bytes so that the last source byte comes first; returns nCount.
long QzReverseCopy(const void* pSrc, void* pDst, long nCount);
