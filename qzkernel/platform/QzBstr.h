// Automation texts (BSTR): wide texts with a length prefix, allocated and freed only through
// the functions below.
//
// The character unit is wchar_t (32-bit here, one character per unit in a UTF-8 locale), so
// that a BSTR converts with the kit's wide-text conversions and L"" literals serve as
// OLECHAR texts. The 32-bit prefix before the first character holds the byte length of the
// text (terminator not counted), as on the platform this layer stands in for; SysStringLen
// answers in characters. A BSTR may hold null characters; it is always terminated.
#pragma once

#include "qzkernel/QzTypes.h"

#ifdef _WIN32
// BSTR and its functions are the system's own (OLE automation); OLECHAR is the 16-bit wchar_t.
#include <oleauto.h>
#else

typedef wchar_t OLECHAR;
typedef OLECHAR* BSTR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

// A new BSTR holding a copy of psz up to its terminator; null for a null psz or when memory
// runs out.
BSTR SysAllocString(const OLECHAR* psz);
// A new BSTR of cch characters copied from pch (null characters included), or zero-filled
// when pch is null; null when memory runs out or cch is beyond the 32-bit byte length.
BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch);
// Frees a BSTR allocated above; a null BSTR is ignored.
void SysFreeString(BSTR bstr);
// The length in characters (0 for a null BSTR).
UINT SysStringLen(BSTR bstr);
// The length in bytes (0 for a null BSTR).
UINT SysStringByteLen(BSTR bstr);

#endif

// A new BSTR holding the narrow text psz (null: the empty text) converted in the process
// locale. A byte that does not begin a valid character becomes U+FFFD, so that no text is
// refused, as the platform's code-page conversion refuses none. Null when memory runs out.
BSTR QzBstrFromMultiByte(const char* psz);
