// Narrow/wide text conversion in the process locale (the stand-in for the Windows code page).
#pragma once

#include <cstddef>

// Converts pw to narrow text. Characters the locale cannot represent become '?'. When pOut is
// not null, writes at most nOut - 1 bytes (never part of a character) and a terminator.
// Returns the byte length of the whole conversion, terminator not counted.
size_t QzWideToMultiByte(const wchar_t* pw, char* pOut, size_t nOut);

// Converts pa to wide text. When pOut is not null, writes at most nOut - 1 characters and a
// terminator. Returns the character length of the whole conversion, terminator not counted,
// or (size_t)-1 when pa is not valid in the locale (pOut then holds what was converted).
size_t QzMultiByteToWide(const char* pa, wchar_t* pOut, size_t nOut);
