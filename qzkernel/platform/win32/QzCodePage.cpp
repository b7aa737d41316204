#include "qzkernel/platform/QzCodePage.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>

namespace {

// Units of the UTF-16 character at pw: 2 for a surrogate pair, else 1.
size_t WideCharUnits(const wchar_t* pw)
{
    return (pw[0] >= 0xD800 && pw[0] <= 0xDBFF && pw[1] >= 0xDC00 && pw[1] <= 0xDFFF) ? 2 : 1;
}

// Bytes of the narrow character at pa in code page nCodePage (at least 1, at most nLeft).
size_t NarrowCharBytes(UINT nCodePage, const char* pa, size_t nLeft)
{
    unsigned char b = static_cast<unsigned char>(*pa);
    size_t n = 1;
    if (nCodePage == CP_UTF8)
        n = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    else if (IsDBCSLeadByteEx(nCodePage, b))
        n = 2;
    return n < nLeft ? n : nLeft;
}

int ToNarrow(const wchar_t* pw, int nUnits, char* pOut, int nOut)
{
    return WideCharToMultiByte(CP_ACP, 0, pw, nUnits, pOut, nOut, nullptr, nullptr);
}

}  // namespace

size_t QzWideToMultiByte(const wchar_t* pw, char* pOut, size_t nOut)
{
    size_t nUnits = std::wcslen(pw);
    if (nUnits > INT32_MAX)
        return 0;
    int nTotal = nUnits ? ToNarrow(pw, static_cast<int>(nUnits), nullptr, 0) : 0;
    if (!pOut || nOut == 0)
        return static_cast<size_t>(nTotal);
    if (static_cast<size_t>(nTotal) < nOut) {
        int n = nTotal ? ToNarrow(pw, static_cast<int>(nUnits), pOut, nTotal) : 0;
        pOut[n] = '\0';
        return static_cast<size_t>(nTotal);
    }
    // It does not fit: the longest run of whole characters that does.
    size_t nWritten = 0;
    char buf[16];
    for (size_t i = 0; i < nUnits;) {
        size_t nChar = WideCharUnits(pw + i);
        int n = ToNarrow(pw + i, static_cast<int>(nChar), buf, sizeof buf);
        if (n <= 0 || nWritten + static_cast<size_t>(n) >= nOut)
            break;
        std::memcpy(pOut + nWritten, buf, static_cast<size_t>(n));
        nWritten += static_cast<size_t>(n);
        i += nChar;
    }
    pOut[nWritten] = '\0';
    return static_cast<size_t>(nTotal);
}

size_t QzMultiByteToWide(const char* pa, wchar_t* pOut, size_t nOut)
{
    UINT nCodePage = GetACP();
    size_t nLeft = std::strlen(pa);
    size_t nTotal = 0;
    bool bValid = true;
    wchar_t buf[4];
    // One character at a time, so that a text cut by the buffer, or invalid from some byte
    // on, still gives every whole character before that point.
    while (nLeft > 0) {
        size_t nBytes = NarrowCharBytes(nCodePage, pa, nLeft);
        int n = MultiByteToWideChar(nCodePage, MB_ERR_INVALID_CHARS, pa, static_cast<int>(nBytes), buf, 4);
        if (n <= 0) {
            bValid = false;
            break;
        }
        if (pOut && nTotal + static_cast<size_t>(n) < nOut)
            std::memcpy(pOut + nTotal, buf, static_cast<size_t>(n) * sizeof(wchar_t));
        else if (pOut && nTotal < nOut)
            nOut = nTotal + 1;  // a character that does not fit ends what is written
        nTotal += static_cast<size_t>(n);
        pa += nBytes;
        nLeft -= nBytes;
    }
    if (pOut && nOut > 0)
        pOut[nTotal < nOut ? nTotal : nOut - 1] = L'\0';
    return bValid ? nTotal : static_cast<size_t>(-1);
}
