// Narrow text shared by reference count. Copies share one block; a string takes a private
// copy only before changing its text in place (case mapping), every other change builds a
// new block.
#pragma once

#include <cstdarg>

#include "qzkernel/QzTypes.h"

// The shared text block: the text, owned by the block, and the number of strings on it. The
// text usually sits just after the block, in the same allocation, and goes with it.
// m_nPoolBytes is the size of a block from the pool that holds both, 0 for one from malloc.
struct SQzStringData {
    char* m_pszText;
    int32_t m_nRefs;
    uint32_t m_nPoolBytes;
};

class CQzString {
public:
    CQzString();
    CQzString(const CQzString& src);
    CQzString(const char* psz);
    CQzString(const wchar_t* psz);
    explicit CQzString(SQzStringData* pData);
    virtual ~CQzString();

    CQzString& operator=(const CQzString& src);
    CQzString& operator=(const char* psz);
    CQzString& operator=(const wchar_t* psz);
    CQzString& operator=(char ch);

    CQzString& operator+=(const CQzString& s);
    CQzString& operator+=(const char* psz);
    CQzString& operator+=(const wchar_t* psz);
    CQzString& operator+=(char ch);

    operator const char*() const;
    int GetLength() const;
    BOOL IsEmpty() const;
    int Find(const char* pszSub) const;
    int FindOneOf(const char* pszSet) const;
    int Compare(const char* psz) const;
    CQzString Mid(int nFirst, int nCount) const;
    CQzString Left(int nCount) const;
    CQzString Right(int nCount) const;

    void Empty();
    const char* MakeUpper();
    const char* MakeLower();
    void CopyBeforeWrite();
    BOOL LoadString(UINT nID, HINSTANCE hInstance = nullptr);
    void Format(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* pszFormat, va_list args);

    // The shared block, for code that checks sharing.
    SQzStringData* GetStringData() const { return m_pData; }

    // For holders of a block that are not strings (slots): a new block of count 1 holding a
    // copy of psz (its text null when that copy could not be allocated; the block itself
    // failing throws as operator= does), and the release of one reference on a block.
    static SQzStringData* NewData(const char* psz);
    static void ReleaseData(SQzStringData* pData);

private:
    void CheckData(const char* pszMessage) const;
    void Release();
    void Adopt(SQzStringData* pData);
    void AppendBytes(const char* p, size_t n);
    static SQzStringData* NewBlock(const char* p1, size_t n1, const char* p2, size_t n2);

    SQzStringData* m_pData;
};

// The one process-wide empty block: default-constructed and emptied strings share it.
SQzStringData* QzGetEmptyStringData();

// The upper bound that FormatV computes for the length of its output.
long QzEstimateFormatLength(const char* pszFormat, va_list args);

BOOL operator==(const CQzString& s, const char* psz);
BOOL operator!=(const CQzString& s, const char* psz);
BOOL operator==(const char* psz, const CQzString& s);
BOOL operator!=(const char* psz, const CQzString& s);
BOOL operator==(const CQzString& a, const CQzString& b);
BOOL operator!=(const CQzString& a, const CQzString& b);
