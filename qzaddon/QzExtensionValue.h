// The process-wide integer and text that the extensions loaded with this library share. Both
// exist from the library's load (0 and the empty text) to its unload.
#pragma once

#include "qzkernel/QzString.h"

long QzGetExtensionValue();
// Stores n and returns it.
long QzSetExtensionValue(long n);
// Replaces the text by a copy of psz (null gives the empty text) and returns a copy of it.
CQzString QzSetExtensionText(const char* psz);
