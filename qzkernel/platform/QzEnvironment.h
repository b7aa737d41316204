// The process environment as the kit reads it.
#pragma once

#include "qzkernel/QzTypes.h"

// Copies pszSrc into pszDst with every %NAME% of a defined variable replaced by its value; a
// reference to an undefined variable stays as written. Returns the size of the result with its
// terminator; pszDst (nSize bytes) receives it only when it fits, and is left untouched
// otherwise. Returns 0 for a null source.
DWORD QzExpandEnvironmentStrings(const char* pszSrc, char* pszDst, DWORD nSize);
