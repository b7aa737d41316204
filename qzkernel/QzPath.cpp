/*
 * Builds dotted path texts. Each operator+ ends in Join, which copies the left text into a new
 * path and appends the right one, so neither operand changes; numbers and wide or single
 * characters become strings first. The one-operand constructors store their text without a dot.
 */
#include "qzkernel/QzPath.h"

#include "qzkernel/QzConv.h"

namespace {

CQzString WideText(const wchar_t* psz)
{
    return CQzString(psz);
}

CQzString WideCharText(wchar_t ch)
{
    wchar_t sz[2] = {ch, L'\0'};
    return CQzString(sz);
}

CQzString CharText(char ch)
{
    CQzString s;
    s = ch;
    return s;
}

CQzPath Join(const char* pszLeft, const char* pszRight)
{
    CQzPath path(pszLeft);
    path.Append(pszRight);
    return path;
}

}  // namespace

CQzPath::CQzPath(long n) : m_str(QzLongToString(n)) {}

CQzPath::CQzPath(char ch) : m_str(CharText(ch)) {}

CQzPath::CQzPath(const CQzString& s) : m_str(static_cast<const char*>(s)) {}

CQzPath::CQzPath(const char* psz) : m_str(psz) {}

CQzPath::CQzPath(const CQzPath& src) : m_str(src.m_str) {}

CQzPath::~CQzPath() = default;

CQzPath& CQzPath::operator=(const CQzPath& src)
{
    m_str = src.m_str;
    return *this;
}

CQzPath& CQzPath::Append(const char* psz)
{
    // The dot goes in even when the path is still empty: an empty path plus "x" gives ".x".
    m_str += '.';
    m_str += psz;
    return *this;
}

// A text converted for an operand is a temporary that lives until Join has returned, so the
// pointer taken from it stays valid.
CQzPath operator+(const CQzPath& a, const CQzPath& b) { return Join(a, b); }
CQzPath operator+(const CQzPath& a, const CQzString& b) { return Join(a, b); }
CQzPath operator+(const CQzString& a, const CQzPath& b) { return Join(a, b); }
CQzPath operator+(const CQzPath& a, const char* b) { return Join(a, b); }
CQzPath operator+(const char* a, const CQzPath& b) { return Join(a, b); }
CQzPath operator+(const CQzPath& a, char b) { return Join(a, CharText(b)); }
CQzPath operator+(char a, const CQzPath& b) { return Join(CharText(a), b); }
CQzPath operator+(const CQzPath& a, long b) { return Join(a, QzLongToString(b)); }
CQzPath operator+(long a, const CQzPath& b) { return Join(QzLongToString(a), b); }
// Without an exact match for int, the char, long and wchar_t forms would be equally good and the
// call ambiguous.
CQzPath operator+(const CQzPath& a, int b) { return a + static_cast<long>(b); }
CQzPath operator+(int a, const CQzPath& b) { return static_cast<long>(a) + b; }
CQzPath operator+(const CQzPath& a, const wchar_t* b) { return Join(a, WideText(b)); }
CQzPath operator+(const wchar_t* a, const CQzPath& b) { return Join(WideText(a), b); }
CQzPath operator+(const CQzPath& a, wchar_t b) { return Join(a, WideCharText(b)); }
CQzPath operator+(wchar_t a, const CQzPath& b) { return Join(WideCharText(a), b); }
