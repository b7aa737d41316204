// String resources. Linux modules carry no string table, so every look-up reports that the
// resource does not exist.
#pragma once

#include "qzkernel/QzTypes.h"

// Copies resource nID of module hInstance into pszBuffer (nBufferSize bytes, terminator
// included) and returns its length; 0 when there is no such resource.
int QzLoadStringResource(HINSTANCE hInstance, UINT nID, char* pszBuffer, int nBufferSize);
