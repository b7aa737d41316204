/*
 * Replaces %NAME% references with environment values in a single pass, so that a value's own '%'
 * signs are not expanded, and copies out the result if it fits. The answer is the size needed,
 * terminator included; when it exceeds nSize, nothing was written.
 */
#include "qzkernel/platform/QzEnvironment.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Expand(const char* pszSrc)
{
    std::string out;
    const char* p = pszSrc;
    while (*p) {
        const char* pszClose = *p == '%' ? std::strchr(p + 1, '%') : nullptr;
        if (!pszClose) {
            out += *p++;
            continue;
        }
        std::string name(p + 1, pszClose);
        const char* pszValue = name.empty() ? nullptr : std::getenv(name.c_str());
        // With only B set, "%A%B%" first yields "%A", then the scan resumes at the second '%' and
        // finds %B%.
        if (!pszValue) {
            // Not a reference: keep the text up to the second '%', which may open the next one.
            out.append(p, pszClose);
            p = pszClose;
            continue;
        }
        out += pszValue;
        p = pszClose + 1;
    }
    return out;
}

}  // namespace

DWORD QzExpandEnvironmentStrings(const char* pszSrc, char* pszDst, DWORD nSize)
{
    if (!pszSrc)
        return 0;
    std::string out = Expand(pszSrc);
    if (out.size() + 1 > UINT32_MAX)
        return 0;
    DWORD nNeeded = static_cast<DWORD>(out.size() + 1);
    if (pszDst && nNeeded <= nSize)
        std::memcpy(pszDst, out.c_str(), nNeeded);
    return nNeeded;
}
