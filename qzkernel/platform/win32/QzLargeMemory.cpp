#include "qzkernel/platform/QzLargeMemory.h"

#include <windows.h>

// Committed pages read as zeroes. Large pages need a privilege that applications seldom hold:
// the memory is plain pages here.
void* QzLargeAlloc(size_t nBytes)
{
    return VirtualAlloc(nullptr, nBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void QzLargeFree(void* p, size_t)
{
    if (p)
        VirtualFree(p, 0, MEM_RELEASE);
}
