/*
 * Loads a string resource as ANSI text, returning 0 without a system call when there is no room
 * for even a terminator.
 */
#include "qzkernel/platform/QzResources.h"

int QzLoadStringResource(HINSTANCE hInstance, UINT nID, char* pszBuffer, int nBufferSize)
{
    if (!pszBuffer || nBufferSize <= 0)
        return 0;
    return LoadStringA(hInstance, nID, pszBuffer, nBufferSize);
}
