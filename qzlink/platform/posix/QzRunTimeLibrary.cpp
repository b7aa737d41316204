/*
 * Maps library loading onto dlopen with every symbol resolved at load, so an unresolvable one
 * fails there and not at a later call.
 */
#include "qzlink/platform/QzRunTimeLibrary.h"

#include <dlfcn.h>

HMODULE QzLoadLibrary(const char* pszPath)
{
    if (!pszPath || !*pszPath)
        return nullptr;
    return dlopen(pszPath, RTLD_NOW | RTLD_LOCAL);
}

void* QzGetProcAddress(HMODULE hModule, const char* pszName)
{
    if (!hModule || !pszName)
        return nullptr;
    return dlsym(hModule, pszName);
}

BOOL QzFreeLibrary(HMODULE hModule)
{
    if (!hModule)
        return FALSE;
    return dlclose(hModule) == 0 ? TRUE : FALSE;
}
