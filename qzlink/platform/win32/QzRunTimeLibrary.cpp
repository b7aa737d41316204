/*
 * Thin wrappers over the Win32 loader calls; a null path, module or name gives null or FALSE
 * without reaching the system.
 */
#include "qzlink/platform/QzRunTimeLibrary.h"

HMODULE QzLoadLibrary(const char* pszPath)
{
    return pszPath ? LoadLibraryA(pszPath) : nullptr;
}

void* QzGetProcAddress(HMODULE hModule, const char* pszName)
{
    if (!hModule || !pszName)
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(hModule, pszName));
}

BOOL QzFreeLibrary(HMODULE hModule)
{
    return hModule && FreeLibrary(hModule) ? TRUE : FALSE;
}
