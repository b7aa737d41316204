#include "qzaddon/QzExtensionValue.h"

#include <mutex>

namespace {

// Extensions of one host may run on several threads; the lock keeps each call whole.
std::mutex g_extensionLock;
long g_nExtensionValue = 0;
CQzString g_strExtensionText;

}  // namespace

long QzGetExtensionValue()
{
    std::lock_guard<std::mutex> guard(g_extensionLock);
    return g_nExtensionValue;
}

long QzSetExtensionValue(long n)
{
    std::lock_guard<std::mutex> guard(g_extensionLock);
    g_nExtensionValue = n;
    return n;
}

CQzString QzSetExtensionText(const char* psz)
{
    // Built outside the lock: a copy that throws leaves the old text in place.
    CQzString strNew(psz);
    std::lock_guard<std::mutex> guard(g_extensionLock);
    g_strExtensionText = strNew;
    return g_strExtensionText;
}
