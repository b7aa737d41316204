// Dotted slot-path texts: adding anything to a path appends "." and that thing's text.
#pragma once

#include "qzkernel/QzString.h"

class CQzPath {
public:
    // Explicit, so that two strings never add up to a path by accident.
    explicit CQzPath(long n);
    explicit CQzPath(int n) : CQzPath(static_cast<long>(n)) {}
    explicit CQzPath(char ch);
    explicit CQzPath(const CQzString& s);
    explicit CQzPath(const char* psz);
    CQzPath(const CQzPath& src);
    virtual ~CQzPath();

    CQzPath& operator=(const CQzPath& src);
    operator const char*() const { return m_str; }

    // Appends "." and the text; the building step of every operator+.
    CQzPath& Append(const char* psz);

    CQzString m_str;
};

CQzPath operator+(const CQzPath& a, const CQzPath& b);
CQzPath operator+(const CQzPath& a, const CQzString& b);
CQzPath operator+(const CQzString& a, const CQzPath& b);
CQzPath operator+(const CQzPath& a, const char* b);
CQzPath operator+(const char* a, const CQzPath& b);
CQzPath operator+(const CQzPath& a, char b);
CQzPath operator+(char a, const CQzPath& b);
CQzPath operator+(const CQzPath& a, long b);
CQzPath operator+(long a, const CQzPath& b);
CQzPath operator+(const CQzPath& a, int b);
CQzPath operator+(int a, const CQzPath& b);
CQzPath operator+(const CQzPath& a, const wchar_t* b);
CQzPath operator+(const wchar_t* a, const CQzPath& b);
CQzPath operator+(const CQzPath& a, wchar_t b);
CQzPath operator+(wchar_t a, const CQzPath& b);
