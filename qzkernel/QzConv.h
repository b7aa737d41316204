// Text conversions: narrow and wide text, and the display texts of numbers and pointers.
#pragma once

#include "qzkernel/QzString.h"

// Converts lpa into lpw (nChars wide characters, terminator included). Returns lpw, or null
// when lpa is null (lpw is then left untouched).
wchar_t* QzA2W(wchar_t* lpw, const char* lpa, int nChars);
// Converts lpw into lpa (nChars bytes, terminator included); unrepresentable characters
// become '?'. Returns lpa, or null when lpw is null (lpa is then left untouched).
char* QzW2A(char* lpa, const wchar_t* lpw, int nChars);

CQzString QzPointerToString(const void* p);
CQzString QzByteToString(BYTE n);
CQzString QzShortToString(short n);
// The 32-bit value of n in signed decimal: values outside 32 bits wrap as a 32-bit long does.
CQzString QzLongToString(long n);
CQzString QzFloatToString(float f);
CQzString QzDoubleToString(double d);

// A heap copy of a text in wide form; never null.
class CQzWideString {
public:
    CQzWideString();
    CQzWideString(const char* psz);
    CQzWideString(const CQzString& s);
    CQzWideString(const CQzWideString& src);
    ~CQzWideString();

    CQzWideString& operator=(const char* psz);
    CQzWideString& operator=(const CQzString& s);
    CQzWideString& operator=(const CQzWideString& src);

    operator const wchar_t*() const { return m_pwsz; }

private:
    wchar_t* m_pwsz;
};
