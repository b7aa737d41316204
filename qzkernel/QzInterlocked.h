// Interlocked counters: the reference counts of shared strings, buffers, file references and
// collections are 32-bit and change only through these calls.
#pragma once

#include "qzkernel/QzTypes.h"

inline int32_t QzInterlockedIncrement(int32_t* pn)
{
    return __atomic_add_fetch(pn, 1, __ATOMIC_ACQ_REL);
}

inline int32_t QzInterlockedDecrement(int32_t* pn)
{
    return __atomic_sub_fetch(pn, 1, __ATOMIC_ACQ_REL);
}

inline int32_t QzInterlockedRead(const int32_t* pn)
{
    return __atomic_load_n(pn, __ATOMIC_ACQUIRE);
}
