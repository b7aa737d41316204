/*
 * Converts a string in the system's ANSI code page to a new BSTR, measuring first and then
 * converting; null counts as empty.
 */
#include "qzkernel/platform/QzBstr.h"

#include <climits>
#include <cstring>

BSTR QzBstrFromMultiByte(const char* psz)
{
    if (!psz)
        psz = "";
    size_t nBytes = std::strlen(psz);
    // MultiByteToWideChar fails for length 0, so an empty string is made directly.
    if (nBytes == 0)
        return SysAllocStringLen(L"", 0);
    if (nBytes > INT_MAX / 2)
        return nullptr;
    // Without MB_ERR_INVALID_CHARS the system turns invalid bytes into U+FFFD and refuses none.
    int nChars = MultiByteToWideChar(CP_ACP, 0, psz, static_cast<int>(nBytes), nullptr, 0);
    if (nChars <= 0)
        return nullptr;
    BSTR bstr = SysAllocStringLen(nullptr, static_cast<UINT>(nChars));
    if (bstr)
        MultiByteToWideChar(CP_ACP, 0, psz, static_cast<int>(nBytes), bstr, nChars);
    return bstr;
}
