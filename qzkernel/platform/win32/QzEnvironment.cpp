#include "qzkernel/platform/QzEnvironment.h"

#include <cstring>
#include <vector>

DWORD QzExpandEnvironmentStrings(const char* pszSrc, char* pszDst, DWORD nSize)
{
    if (!pszSrc)
        return 0;
    // The system writes what fits even when the whole does not; the caller's buffer only
    // receives a complete result.
    std::vector<char> out(256);
    for (;;) {
        DWORD nNeeded = ExpandEnvironmentStringsA(pszSrc, out.data(), static_cast<DWORD>(out.size()));
        if (nNeeded == 0)
            return 0;
        if (nNeeded <= out.size()) {
            if (pszDst && nNeeded <= nSize)
                std::memcpy(pszDst, out.data(), nNeeded);
            return nNeeded;
        }
        out.resize(nNeeded);
    }
}
