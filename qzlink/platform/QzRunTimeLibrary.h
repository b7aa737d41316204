// Run-time loading of shared libraries: the kit binds optional services (the remote-access
// provider) only when an application first needs them.
#pragma once

#include "qzkernel/QzTypes.h"

#ifndef _WIN32
typedef void* HMODULE;
#endif

// Loads the library at pszPath (a bare name is looked up on the system's library search path), or
// takes one more reference on it when it is already loaded. Null when it cannot be loaded.
HMODULE QzLoadLibrary(const char* pszPath);
// The address of the exported symbol pszName, or null when the library does not export it.
void* QzGetProcAddress(HMODULE hModule, const char* pszName);
// Drops one reference on the library; TRUE on success.
BOOL QzFreeLibrary(HMODULE hModule);
