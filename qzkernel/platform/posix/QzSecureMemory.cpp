/*
 * Clears memory through explicit_bzero, which the compiler does not optimise away.
 */
#include "qzkernel/platform/QzSecureMemory.h"

#include <cstring>

void QzSecureZeroMemory(void* p, size_t n)
{
    explicit_bzero(p, n);
}
