/*
 * Has no strings to offer: empties the buffer and returns length 0.
 */
#include "qzkernel/platform/QzResources.h"

int QzLoadStringResource(HINSTANCE, UINT, char* pszBuffer, int nBufferSize)
{
    if (pszBuffer && nBufferSize > 0)
        pszBuffer[0] = '\0';
    return 0;
}
