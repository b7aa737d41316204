/*
 * An atomic flag admits one thread at a time to glibc's malloc_trim; a caller finding it set
 * returns at once.
 */
#include "qzbroker/platform/QzMemoryTrim.h"

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void QzReturnFreeMemory()
{
#if defined(__GLIBC__)
    static std::atomic<bool> s_bTrimming{false};
    if (s_bTrimming.exchange(true))
        return;
    malloc_trim(0);
    s_bTrimming.store(false);
#endif
}
