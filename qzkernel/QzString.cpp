/*
 * Manages narrow texts in reference-counted blocks that copies of a string share. Assigning,
 * appending and formatting build a complete new block and put it in place through Adopt, which
 * gives up the old one; case conversion writes in place, after CopyBeforeWrite has made the block
 * private. Default-constructed and emptied strings share the static s_emptyData. Wide texts are
 * first converted to narrow ones. Formatting estimates the output length by walking the format,
 * prints, and prints again into a larger area when the estimate was short.
 */
#include "qzkernel/QzString.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "qzkernel/QzException.h"
#include "qzkernel/QzInterlocked.h"
#include "qzkernel/QzPool.h"
#include "qzkernel/QzReturnCode.h"
#include "qzkernel/platform/QzCodePage.h"
#include "qzkernel/platform/QzDebug.h"
#include "qzkernel/platform/QzResources.h"

namespace {

// Also handed out as the text of a block that has none, so readers get a terminated text in that
// case too.
char s_szEmptyText[1] = {'\0'};
// Constant-initialised, so it exists before any static string is built; its count starts
// at 1 and therefore never drops to zero.
SQzStringData s_emptyData = {s_szEmptyText, 1, 0};

const int kLoadStringArea = 4096;

// Narrow form of a wide text, as a malloc'ed text (null when the input is null).
char* WideToNarrow(const wchar_t* pw, size_t* pnLength)
{
    *pnLength = 0;
    // Null stays null with length 0; the assignment and append that follow treat it as an empty
    // text.
    if (!pw)
        return nullptr;
    // The first call just measures. Its count leaves out the terminator, hence the n + 1 in the
    // allocation and in the second call.
    size_t n = QzWideToMultiByte(pw, nullptr, 0);
    char* p = static_cast<char*>(std::malloc(n + 1));
    if (!p)
        QzThrowException(qzOutOfMemory, "Unable to create QZString", nullptr);
    QzWideToMultiByte(pw, p, n + 1);
    *pnLength = n;
    return p;
}

// A block of count 1 whose text room of nText bytes follows the block in the same allocation.
// When that much cannot be had the block comes alone with a null text (read as empty); when
// not even the block can, the failure is thrown.
SQzStringData* AllocBlock(size_t nText)
{
    size_t nBytes = sizeof(SQzStringData) + nText;
    // The choice depends on block and text together. The block records its pooled size, or 0 for
    // malloc, because FreeBlock must return the memory to where it came from.
    bool bPooled = nBytes <= QZ_POOL_MAX_BLOCK;
    void* pArea = bPooled ? QzPoolAlloc(nBytes) : std::malloc(nBytes);
    SQzStringData* pData = static_cast<SQzStringData*>(pArea);
    if (pData) {
        *pData = SQzStringData{reinterpret_cast<char*>(pData + 1), 1,
                               bPooled ? static_cast<uint32_t>(nBytes) : 0u};
        return pData;
    }
    // A small block may still be had when the large one is not. Callers of NewBlock adopt it first
    // and then throw on the null text, so their string stays usable and reads as empty.
    pData = static_cast<SQzStringData*>(std::malloc(sizeof(SQzStringData)));
    if (!pData)
        QzThrowException(qzOutOfMemory, "Unable to create SQzStringData", nullptr);
    *pData = SQzStringData{nullptr, 1, 0};
    return pData;
}

// A text of its own (formatted texts) goes separately from the block.
void FreeBlock(SQzStringData* pData)
{
    // A text that does not start right behind the block was allocated by itself. The null text of
    // a block without room also gets here, and freeing null does nothing.
    if (pData->m_pszText != reinterpret_cast<char*>(pData + 1))
        std::free(pData->m_pszText);
    if (pData->m_nPoolBytes)
        QzPoolFree(pData, pData->m_nPoolBytes);
    else
        std::free(pData);
}

}  // namespace

// No count is added for the caller, so a holder must take its own, as the constructor from a block
// does.
SQzStringData* QzGetEmptyStringData()
{
    return &s_emptyData;
}

CQzString::CQzString() : m_pData(&s_emptyData)
{
    QzInterlockedIncrement(&m_pData->m_nRefs);
}

// A source whose block was released is copied as an empty string.
CQzString::CQzString(const CQzString& src) : m_pData(src.m_pData ? src.m_pData : &s_emptyData)
{
    QzInterlockedIncrement(&m_pData->m_nRefs);
}

// Delegating first gives the assignment a valid block to replace. It also makes the object count
// as constructed, so if the assignment throws, the destructor runs and returns the count.
CQzString::CQzString(const char* psz) : CQzString()
{
    *this = psz;
}

CQzString::CQzString(const wchar_t* psz) : CQzString()
{
    *this = psz;
}

// Adds a count of its own, unlike Adopt; the caller keeps the one it had.
CQzString::CQzString(SQzStringData* pData) : m_pData(pData ? pData : &s_emptyData)
{
    QzInterlockedIncrement(&m_pData->m_nRefs);
}

CQzString::~CQzString()
{
    Release();
}

// Leaves the string without a block, so a second call does nothing, and methods that go through
// CheckData throw until a block is adopted again.
void CQzString::Release()
{
    if (!m_pData)
        return;
    ReleaseData(m_pData);
    m_pData = nullptr;
}

void CQzString::ReleaseData(SQzStringData* pData)
{
    // The result of the decrement itself is tested, not a later read of the count, since another
    // thread may change the count in between. The static empty block must never reach FreeBlock.
    if (QzInterlockedDecrement(&pData->m_nRefs) <= 0 && pData != &s_emptyData)
        FreeBlock(pData);
}

SQzStringData* CQzString::NewData(const char* psz)
{
    if (!psz)
        psz = "";
    return NewBlock(psz, std::strlen(psz), nullptr, 0);
}

// Takes over a count that pData already carries and adds none. A new block comes with count 1; a
// shared one must be incremented by the caller first.
void CQzString::Adopt(SQzStringData* pData)
{
    Release();
    m_pData = pData;
}

void CQzString::CheckData(const char* pszMessage) const
{
    if (!m_pData)
        QzThrowException(qzGenericError, pszMessage, nullptr);
}

// Joins two byte ranges, which need no terminator, and adds one. The result may have a null text
// when memory is short, so callers must test m_pszText. The length tests keep a null pointer with
// length 0 away from memcpy.
SQzStringData* CQzString::NewBlock(const char* p1, size_t n1, const char* p2, size_t n2)
{
    SQzStringData* pData = AllocBlock(n1 + n2 + 1);
    char* p = pData->m_pszText;
    if (p) {
        if (n1)
            std::memcpy(p, p1, n1);
        if (n2)
            std::memcpy(p + n1, p2, n2);
        p[n1 + n2] = '\0';
    }
    return pData;
}

// Replaces the text by the current text followed by n bytes at p. The old block is released
// only once the new one is filled, so p may point into this string's own text.
void CQzString::AppendBytes(const char* p, size_t n)
{
    CheckData("Unable to create QZString");
    const char* pszOld = m_pData->m_pszText ? m_pData->m_pszText : "";
    SQzStringData* pData = NewBlock(pszOld, std::strlen(pszOld), p, n);
    // Adopting before the test means that after a failed allocation the exception leaves an empty
    // string, not the old text.
    Adopt(pData);
    if (!pData->m_pszText)
        QzThrowException(qzOutOfMemory, "Unable to create QZString", nullptr);
}

CQzString& CQzString::operator=(const CQzString& src)
{
    // Two strings on the same block are already equal, and skipping them saves a pair of count
    // changes.
    if (this == &src || m_pData == src.m_pData)
        return *this;
    SQzStringData* pData = src.m_pData ? src.m_pData : &s_emptyData;
    QzInterlockedIncrement(&pData->m_nRefs);
    Adopt(pData);
    return *this;
}

CQzString& CQzString::operator=(const char* psz)
{
    CheckData("Unable to create QZString");
    // The copy is made while the old block is still held, so psz may point into this string's own
    // text. Null is stored as an empty text.
    SQzStringData* pData = NewData(psz);
    Adopt(pData);
    if (!pData->m_pszText)
        QzThrowException(qzOutOfMemory, "Unable to create QZString", nullptr);
    return *this;
}

CQzString& CQzString::operator=(const wchar_t* psz)
{
    size_t n = 0;
    char* p = WideToNarrow(psz, &n);
    try {
        *this = p;
    } catch (CQzException*) {
        // The converted text is a plain malloc area that no destructor frees, so it is freed here
        // before the exception goes on.
        std::free(p);
        throw;
    }
    std::free(p);
    return *this;
}

CQzString& CQzString::operator=(char ch)
{
    // Assigning '\0' therefore gives an empty string.
    char sz[2] = {ch, '\0'};
    return *this = sz;
}

CQzString& CQzString::operator+=(const CQzString& s)
{
    const char* psz = s;
    AppendBytes(psz, std::strlen(psz));
    return *this;
}

CQzString& CQzString::operator+=(const char* psz)
{
    if (!psz)
        psz = "";
    AppendBytes(psz, std::strlen(psz));
    return *this;
}

CQzString& CQzString::operator+=(const wchar_t* psz)
{
    size_t n = 0;
    char* p = WideToNarrow(psz, &n);
    try {
        AppendBytes(p, n);
    } catch (CQzException*) {
        std::free(p);
        throw;
    }
    std::free(p);
    return *this;
}

CQzString& CQzString::operator+=(char ch)
{
    // Appending '\0' leaves the text as it was, since lengths are found by strlen.
    AppendBytes(&ch, 1);
    return *this;
}

// The pointer leads into the block, so it should not be used after this string is changed or
// destroyed.
CQzString::operator const char*() const
{
    CheckData("Unable to perform LPCTSTR()");
    return m_pData->m_pszText ? m_pData->m_pszText : s_szEmptyText;
}

// Counts bytes up to the terminator on each call, so a multibyte character counts more than once.
int CQzString::GetLength() const
{
    CheckData("Unable to perform GetLength");
    return m_pData->m_pszText ? static_cast<int>(std::strlen(m_pData->m_pszText)) : 0;
}

BOOL CQzString::IsEmpty() const
{
    CheckData("Unable to perform IsEmpty");
    return !m_pData->m_pszText || m_pData->m_pszText[0] == '\0';
}

int CQzString::Find(const char* pszSub) const
{
    const char* pszText = *this;
    // A null or empty search text is found at position 0, as strstr defines it.
    const char* p = std::strstr(pszText, pszSub ? pszSub : "");
    return p ? static_cast<int>(p - pszText) : -1;
}

int CQzString::FindOneOf(const char* pszSet) const
{
    const char* pszText = *this;
    // strcspn stops at the terminator when nothing matches, and the test of pszText[n] turns that
    // into -1. An empty set thus gives -1, where Find gives 0.
    size_t n = std::strcspn(pszText, pszSet ? pszSet : "");
    return pszText[n] ? static_cast<int>(n) : -1;
}

int CQzString::Compare(const char* psz) const
{
    return std::strcmp(*this, psz ? psz : "");
}

// Positions and counts are bytes. A negative nCount means the rest of the text, and a range past
// the end is cut: for "abcdef", Mid(4, 10) has nTake 2 and gives "ef", while Mid(7, 1) has nTake
// -1 and gives an empty string.
CQzString CQzString::Mid(int nFirst, int nCount) const
{
    if (nFirst < 0)
        nFirst = 0;
    int nLength = GetLength();
    long nTake = static_cast<long>(nLength) - nFirst;
    if (nCount >= 0 && nCount < nTake)
        nTake = nCount;
    CQzString result;
    if (nTake <= 0)
        return result;
    SQzStringData* pData = NewBlock(m_pData->m_pszText + nFirst, static_cast<size_t>(nTake), nullptr, 0);
    result.Adopt(pData);
    if (!pData->m_pszText)
        QzThrowException(qzOutOfMemory, "Unable to create QZString", nullptr);
    return result;
}

CQzString CQzString::Left(int nCount) const
{
    // A negative count must become 0 here, because Mid would take it as the whole rest.
    return Mid(0, nCount < 0 ? 0 : nCount);
}

CQzString CQzString::Right(int nCount) const
{
    if (nCount < 0)
        nCount = 0;
    // A count above the length makes the start negative, which Mid raises to 0: Right(10) of a
    // 6-byte text starts at -4 and returns all of it.
    return Mid(GetLength() - nCount, nCount);
}

void CQzString::Empty()
{
    CheckData("Unable to perform Empty");
    if (IsEmpty())
        return;
    // Adopt takes over a count, so one is added for this string first.
    QzInterlockedIncrement(&s_emptyData.m_nRefs);
    Adopt(&s_emptyData);
}

void CQzString::CopyBeforeWrite()
{
    // A single owner may write in place. s_emptyData keeps a base count of 1, so a string holding
    // it sees at least 2 and the shared empty text is not written to.
    if (!m_pData || QzInterlockedRead(&m_pData->m_nRefs) < 2)
        return;
    // The cast selects the constructor that copies the text; the copy constructor would share the
    // very block to be left. When copy goes out of scope, the new block's count is back to 1.
    CQzString copy(static_cast<const char*>(*this));
    *this = copy;
}

const char* CQzString::MakeUpper()
{
    CheckData("Unable to perform MakeUpper");
    CopyBeforeWrite();
    // Works byte by byte under the current C locale. The cast to unsigned char is needed because
    // toupper is undefined for negative values other than EOF.
    for (char* p = m_pData->m_pszText; p && *p; ++p)
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return *this;
}

const char* CQzString::MakeLower()
{
    CheckData("Unable to perform MakeLower");
    CopyBeforeWrite();
    for (char* p = m_pData->m_pszText; p && *p; ++p)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return *this;
}

// The string is emptied first, so a missing resource leaves it empty and returns FALSE, not the
// earlier text.
BOOL CQzString::LoadString(UINT nID, HINSTANCE hInstance)
{
    Empty();
    char* pArea = static_cast<char*>(std::malloc(kLoadStringArea));
    if (!pArea)
        return FALSE;
    int n = QzLoadStringResource(hInstance, nID, pArea, kLoadStringArea);
    BOOL bFound = n > 0;
    if (bFound)
        *this = pArea;
    std::free(pArea);
    return bFound;
}

void CQzString::Format(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    try {
        FormatV(pszFormat, args);
    } catch (CQzException*) {
        va_end(args);
        throw;
    }
    va_end(args);
}

namespace {

// Formats into a fresh malloc'ed area of nCapacity + 1 bytes; returns the length the whole
// output needs (which may exceed nCapacity, the text then being cut) or -1.
int FormatInto(char** ppText, long nCapacity, const char* pszFormat, va_list args)
{
    *ppText = static_cast<char*>(std::malloc(static_cast<size_t>(nCapacity) + 1));
    // Kept apart from the -1 of a formatting error, so that FormatV can report lack of memory by
    // its own code.
    if (!*ppText)
        return -2;
    // Printing uses up a va_list; the copy leaves args usable for a second pass.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(*ppText, static_cast<size_t>(nCapacity) + 1, pszFormat, copy);
    va_end(copy);
    return n;
}

}  // namespace

// The old block is adopted away only after printing, so arguments may point into this string's own
// text.
void CQzString::FormatV(const char* pszFormat, va_list args)
{
    CheckData("Unable to create QZString");
    if (!pszFormat)
        pszFormat = "";
    va_list estimateArgs;
    va_copy(estimateArgs, args);
    long nEstimate = QzEstimateFormatLength(pszFormat, estimateArgs);
    va_end(estimateArgs);

    // The estimate sizes the block; when it falls short the block grows to the real length,
    // so nothing is ever written past the allocation.
    char* pText = nullptr;
    int n = FormatInto(&pText, nEstimate, pszFormat, args);
    // With "%f" and 1e300 the estimate is 128 but the output needs 308 bytes, so a second pass
    // prints into an area of that size. An output exactly as long as the estimate fits, as the
    // area has one more byte for the terminator.
    if (n >= 0 && n > nEstimate) {
        std::free(pText);
        n = FormatInto(&pText, n, pszFormat, args);
    }
    if (n < 0) {
        std::free(pText);
        QzThrowException(n == -2 ? qzOutOfMemory : qzInvalidParameter, "Unable to perform Format",
                         nullptr);
    }
    // The text keeps its own allocation, and the pool size of 0 makes FreeBlock return both parts
    // with free.
    SQzStringData* pData = static_cast<SQzStringData*>(std::malloc(sizeof(SQzStringData)));
    if (!pData) {
        std::free(pText);
        QzThrowException(qzOutOfMemory, "Unable to create SQzStringData", nullptr);
    }
    *pData = SQzStringData{pText, 1, 0};
    Adopt(pData);
}

namespace {

enum EArgSize { kSizeDefault, kSizeNarrow, kSizeWide, kSizeLongLong, kSizeLongDouble };

// Cuts to the precision, then pads to the width: a text of 10 with width 8 and precision 5 counts
// as 8. A precision of 0 does not cut here.
long TextItemLength(long nText, long nWidth, long nPrecision)
{
    if (nText < 1)
        nText = 1;
    if (nPrecision != 0 && nText > nPrecision)
        nText = nPrecision;
    return nText < nWidth ? nWidth : nText;
}

long ReadDecimal(const char*& p)
{
    long n = 0;
    while (*p >= '0' && *p <= '9') {
        // Further digits are skipped but still consumed, so the result stays at or below
        // 999999999, and the sum of two such numbers fits a 32-bit long.
        if (n < 100000000)
            n = n * 10 + (*p - '0');
        ++p;
    }
    return n;
}

}  // namespace

// The upper bound of the output length, walking the format once and consuming the arguments.
// Arguments that the walk cannot type (an unsupported conversion) end the walk: the caller
// enlarges the block when the real output is longer.
long QzEstimateFormatLength(const char* pszFormat, va_list args)
{
    long nTotal = 0;
    for (const char* p = pszFormat; *p; ++p) {
        // For "%%" the second test moves p to the second percent sign, and the pair counts as one
        // character. Otherwise p now stands on the first character of a conversion.
        if (*p != '%' || *++p == '%') {
            ++nTotal;
            continue;
        }
        long nItem = 0;
        long nWidth = 0;
        for (; *p; ++p) {
            if (*p == '#')
                nTotal += 2;
            else if (*p == '*')
                nWidth = va_arg(args, int);
            else if (*p != '-' && *p != '+' && *p != '0' && *p != ' ')
                break;
        }
        if (nWidth == 0)
            nWidth = ReadDecimal(p);
        // A negative width passed for '*' means left alignment in printf, so -10 still takes 10
        // places.
        if (nWidth < 0) {
            QZ_ASSERT_TEXT("nWidth >= 0");
            nWidth = -nWidth;
        }
        long nPrecision = 0;
        long nMaxRead = -1;  // a precision bounds how much of a text argument may be read
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                nPrecision = va_arg(args, int);
                ++p;
            } else {
                nPrecision = ReadDecimal(p);
            }
            // printf treats a negative precision as none given, so nMaxRead stays -1 and the text
            // is measured to its terminator.
            if (nPrecision < 0) {
                QZ_ASSERT_TEXT("nPrecision >= 0");
                nPrecision = 0;
            } else {
                nMaxRead = nPrecision;
            }
        }
        EArgSize eSize = kSizeDefault;
        bool bLongPrefix = false;
        for (; *p; ++p) {
            if (*p == 'h') {
                eSize = kSizeNarrow;
            } else if (*p == 'l') {
                eSize = bLongPrefix ? kSizeLongLong : kSizeWide;
                bLongPrefix = true;
            } else if (*p == 'L') {
                eSize = kSizeLongDouble;
            } else if (*p != 'F' && *p != 'N') {
                break;
            }
        }
        if (!*p)
            break;
        switch (*p) {
        case 'c':
        case 'C':
            nItem = 2;
            (void)va_arg(args, int);
            break;
        case 's':
        case 'S': {
            // %S is wide unless an h precedes it, while %s is wide only after a single l.
            bool bWide = (*p == 'S') ? (eSize != kSizeNarrow) : (eSize == kSizeWide);
            long nText = 6;  // a null text prints as "(null)"
            // With a precision the text may end there without a terminator: read no further.
            if (bWide) {
                const wchar_t* pw = va_arg(args, const wchar_t*);
                if (pw)
                    nText = nMaxRead >= 0 ? nMaxRead : static_cast<long>(QzWideToMultiByte(pw, nullptr, 0));
            } else {
                const char* pa = va_arg(args, const char*);
                if (pa)
                    nText = static_cast<long>(nMaxRead >= 0 ? strnlen(pa, static_cast<size_t>(nMaxRead))
                                                            : std::strlen(pa));
            }
            nItem = TextItemLength(nText, nWidth, nPrecision);
            break;
        }
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            // The type taken must match what the caller passed, or the arguments after it would be
            // misread. A short arrives as int through promotion.
            if (eSize == kSizeLongLong)
                (void)va_arg(args, long long);
            else if (bLongPrefix)
                (void)va_arg(args, long);
            else
                (void)va_arg(args, int);
            // A 64-bit number needs at most 22 digits, in octal, so 32 leaves room for sign and
            // prefix. Width 10 with precision 40 raises it to 50.
            nItem = std::max(32L, nWidth + nPrecision);
            break;
        case 'p':
            (void)va_arg(args, void*);
            nItem = std::max(32L, nWidth + nPrecision);
            break;
        case 'e':
        case 'f':
        case 'g':
        case 'G':
            if (eSize == kSizeLongDouble)
                (void)va_arg(args, long double);
            else
                (void)va_arg(args, double);
            nItem = std::max(128L, nWidth + nPrecision);
            break;
        // The pointer is consumed to keep the later arguments in step, but nothing is printed.
        case 'n':
            (void)va_arg(args, void*);
            break;
        // For "%zu" the walk stops at the z, since the argument's type is unknown to it. The count
        // so far is returned, and FormatV's second pass makes up the rest.
        default:
            QZ_ASSERT_TEXT("0");
            return nTotal;
        }
        nTotal += nItem;
    }
    return nTotal;
}

// Compares text, not pointers; a null psz equals an empty string.
BOOL operator==(const CQzString& s, const char* psz)
{
    return s.Compare(psz) == 0;
}

BOOL operator!=(const CQzString& s, const char* psz)
{
    return s.Compare(psz) != 0;
}

BOOL operator==(const char* psz, const CQzString& s)
{
    return s.Compare(psz) == 0;
}

BOOL operator!=(const char* psz, const CQzString& s)
{
    return s.Compare(psz) != 0;
}

// Strings on different blocks are equal when their bytes match; case counts.
BOOL operator==(const CQzString& a, const CQzString& b)
{
    return a.Compare(b) == 0;
}

BOOL operator!=(const CQzString& a, const CQzString& b)
{
    return a.Compare(b) != 0;
}
