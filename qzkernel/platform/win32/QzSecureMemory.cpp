/*
 * Zeroes memory in a way the optimizer may not drop, even when the buffer is never read again.
 */
#include "qzkernel/platform/QzSecureMemory.h"

#include <windows.h>

void QzSecureZeroMemory(void* p, size_t n)
{
    SecureZeroMemory(p, n);
}
