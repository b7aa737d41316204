/*
 * Converts text between wide characters and the multibyte encoding of the current C locale. On
 * success both functions answer the full length without the terminator, even when the buffer is
 * too small or null, so a caller can measure first and convert second.
 */
#include "qzkernel/platform/QzCodePage.h"

#include <climits>
#include <cstring>
#include <cwchar>

size_t QzWideToMultiByte(const wchar_t* pw, char* pOut, size_t nOut)
{
    std::mbstate_t state{};
    size_t nTotal = 0;
    size_t nWritten = 0;
    bool bRoom = pOut && nOut > 0;
    char buf[MB_LEN_MAX];
    for (; *pw; ++pw) {
        size_t n = std::wcrtomb(buf, *pw, &state);
        if (n == static_cast<size_t>(-1)) {
            buf[0] = '?';
            n = 1;
            state = std::mbstate_t{};
        }
        nTotal += n;
        // The strict comparison keeps a byte for the terminator. The first character that does not
        // fit whole ends the writing, so none is split or skipped.
        if (bRoom && nWritten + n < nOut) {
            std::memcpy(pOut + nWritten, buf, n);
            nWritten += n;
        } else {
            bRoom = false;
        }
    }
    if (pOut && nOut > 0)
        pOut[nWritten] = '\0';
    return nTotal;
}

size_t QzMultiByteToWide(const char* pa, wchar_t* pOut, size_t nOut)
{
    std::mbstate_t state{};
    size_t nTotal = 0;
    size_t nLeft = std::strlen(pa);
    bool bValid = true;
    while (nLeft > 0) {
        wchar_t wc = 0;
        size_t n = std::mbrtowc(&wc, pa, nLeft, &state);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
            // Malformed input answers -1, but the part before it is still written and terminated.
            bValid = false;
            break;
        }
        if (n == 0)
            break;
        if (pOut && nTotal + 1 < nOut)
            pOut[nTotal] = wc;
        ++nTotal;
        pa += n;
        nLeft -= n;
    }
    if (pOut && nOut > 0)
        pOut[nTotal < nOut ? nTotal : nOut - 1] = L'\0';
    return bValid ? nTotal : static_cast<size_t>(-1);
}
