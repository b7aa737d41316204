#include "qzkernel/QzConv.h"

#include <cinttypes>
#include <cstdio>
#include <cwchar>
#include <utility>

#include "qzkernel/platform/QzCodePage.h"
#include "qzkernel/platform/QzDebug.h"

wchar_t* QzA2W(wchar_t* lpw, const char* lpa, int nChars)
{
    if (!lpa)
        return nullptr;
    QZ_ASSERT(lpw != 0);
    if (!lpw || nChars <= 0)
        return lpw;
    lpw[0] = L'\0';
    size_t n = QzMultiByteToWide(lpa, lpw, static_cast<size_t>(nChars));
    if (n == static_cast<size_t>(-1) || n >= static_cast<size_t>(nChars))
        QZ_ASSERT_TEXT("MultiByteToWideChar(0, 0, lpa, -1, lpw, nChars)");
    return lpw;
}

// The caller's nChars bounds the output: the text is cut rather than written past it.
char* QzW2A(char* lpa, const wchar_t* lpw, int nChars)
{
    if (!lpw)
        return nullptr;
    QZ_ASSERT(lpa != 0);
    if (!lpa || nChars <= 0)
        return lpa;
    lpa[0] = '\0';
    size_t n = QzWideToMultiByte(lpw, lpa, static_cast<size_t>(nChars));
    if (n >= static_cast<size_t>(nChars))
        QZ_ASSERT_TEXT("WideCharToMultiByte(0, 0, lpw, -1, lpa, nChars, 0, 0)");
    return lpa;
}

namespace {

// The small work area of the integer and pointer texts: it holds any of them.
template <typename T>
CQzString PrintSmall(const char* pszFormat, T value)
{
    char sz[32];
    std::snprintf(sz, sizeof sz, pszFormat, value);
    return CQzString(sz);
}

}  // namespace

CQzString QzPointerToString(const void* p)
{
    return PrintSmall("%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
}

CQzString QzByteToString(BYTE n)
{
    return PrintSmall("%u", static_cast<unsigned>(n));
}

CQzString QzShortToString(short n)
{
    return PrintSmall("%d", static_cast<int>(n));
}

// The kit's long is 32-bit on the wire and in texts: a wider value shows as it wraps there.
CQzString QzLongToString(long n)
{
    return PrintSmall("%ld", static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(n))));
}

CQzString QzFloatToString(float f)
{
    CQzString s;
    s.Format("%f", static_cast<double>(f));
    return s;
}

CQzString QzDoubleToString(double d)
{
    CQzString s;
    s.Format("%lf", d);
    return s;
}

namespace {

// The wide form of psz in a new[] area; a text the locale rejects gives the empty text.
wchar_t* NewWide(const char* psz)
{
    if (!psz)
        psz = "";
    size_t n = QzMultiByteToWide(psz, nullptr, 0);
    if (n == 0 || n == static_cast<size_t>(-1)) {
        wchar_t* p = new wchar_t[1];
        p[0] = L'\0';
        return p;
    }
    wchar_t* p = new wchar_t[n + 1];
    QzMultiByteToWide(psz, p, n + 1);
    return p;
}

}  // namespace

CQzWideString::CQzWideString() : m_pwsz(NewWide(nullptr)) {}

CQzWideString::CQzWideString(const char* psz) : m_pwsz(NewWide(psz)) {}

CQzWideString::CQzWideString(const CQzString& s) : m_pwsz(NewWide(s)) {}

CQzWideString::CQzWideString(const CQzWideString& src) : m_pwsz(nullptr)
{
    size_t n = std::wcslen(src.m_pwsz);
    m_pwsz = new wchar_t[n + 1];
    std::wmemcpy(m_pwsz, src.m_pwsz, n + 1);
}

CQzWideString::~CQzWideString()
{
    delete[] m_pwsz;
}

CQzWideString& CQzWideString::operator=(const char* psz)
{
    wchar_t* p = NewWide(psz);
    delete[] m_pwsz;
    m_pwsz = p;
    return *this;
}

CQzWideString& CQzWideString::operator=(const CQzString& s)
{
    return *this = static_cast<const char*>(s);
}

CQzWideString& CQzWideString::operator=(const CQzWideString& src)
{
    if (this == &src)
        return *this;
    CQzWideString copy(src);
    std::swap(m_pwsz, copy.m_pwsz);
    return *this;
}
