/*
 * Builds length-prefixed wide strings on the C heap: one block holds a 32-bit byte count, the
 * characters and a terminator, and callers get a pointer to the first character. The length and
 * freeing functions step back from that pointer to the prefix, so they take only null or a string
 * laid out this way. A length over the limit or a failed allocation answers null.
 */
#include "qzkernel/platform/QzBstr.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

namespace {

// The prefix sits directly before the first character.
DWORD* PrefixOf(BSTR bstr)
{
    return reinterpret_cast<DWORD*>(bstr) - 1;
}

// The largest length whose byte count, terminator included, still fits the 32-bit prefix.
constexpr UINT kMaxChars = (UINT32_MAX - sizeof(DWORD)) / sizeof(OLECHAR) - 1;

}  // namespace

BSTR SysAllocString(const OLECHAR* psz)
{
    if (!psz)
        return nullptr;
    // Counting stops at the first null character; text with nulls inside it has to go through
    // SysAllocStringLen.
    size_t n = std::wcslen(psz);
    if (n > kMaxChars)
        return nullptr;
    return SysAllocStringLen(psz, static_cast<UINT>(n));
}

BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch)
{
    if (cch > kMaxChars)
        return nullptr;
    size_t nBytes = static_cast<size_t>(cch) * sizeof(OLECHAR);
    // With 4-byte characters, three of them take 4 + 12 + 4 = 20 bytes, and the prefix says 12.
    void* pBlock = std::malloc(sizeof(DWORD) + nBytes + sizeof(OLECHAR));
    if (!pBlock)
        return nullptr;
    DWORD* pPrefix = static_cast<DWORD*>(pBlock);
    *pPrefix = static_cast<DWORD>(nBytes);
    BSTR bstr = reinterpret_cast<BSTR>(pPrefix + 1);
    // Without a source the caller gets cch zeroed characters to fill in.
    if (pch)
        std::memcpy(bstr, pch, nBytes);
    else
        std::memset(bstr, 0, nBytes);
    bstr[cch] = L'\0';
    return bstr;
}

void SysFreeString(BSTR bstr)
{
    if (bstr)
        std::free(PrefixOf(bstr));
}

UINT SysStringLen(BSTR bstr)
{
    return bstr ? *PrefixOf(bstr) / sizeof(OLECHAR) : 0;
}

UINT SysStringByteLen(BSTR bstr)
{
    return bstr ? *PrefixOf(bstr) : 0;
}

BSTR QzBstrFromMultiByte(const char* psz)
{
    if (!psz)
        psz = "";
    std::wstring text;
    std::mbstate_t state{};
    size_t nLeft = std::strlen(psz);
    try {
        text.reserve(nLeft);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // At most one character per byte: the reserved room is never outgrown.
    while (nLeft > 0) {
        wchar_t wc = 0;
        size_t n = std::mbrtowc(&wc, psz, nLeft, &state);
        // A malformed or cut-off sequence costs one byte and becomes one replacement character;
        // the state is reset because it is unspecified after an error.
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
            wc = L'\uFFFD';
            n = 1;
            state = std::mbstate_t{};
        }
        text.push_back(wc);
        psz += n;
        nLeft -= n;
    }
    if (text.size() > kMaxChars)
        return nullptr;
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}
