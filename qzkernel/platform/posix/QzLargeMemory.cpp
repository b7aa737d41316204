#include "qzkernel/platform/QzLargeMemory.h"

#include <cstdint>

#include <sys/mman.h>

namespace {

const size_t kHugePage = size_t(2) << 20;

size_t Rounded(size_t nBytes)
{
    return (nBytes + kHugePage - 1) & ~(kHugePage - 1);
}

}  // namespace

// The mapping is made one huge page larger and cut to an aligned start: only aligned
// ranges can be huge pages. Fresh anonymous pages read as zeroes.
void* QzLargeAlloc(size_t nBytes)
{
    size_t nSize = Rounded(nBytes);
    if (nSize < nBytes)
        return nullptr;
    void* pMap = mmap(nullptr, nSize + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pMap == MAP_FAILED)
        return nullptr;
    uintptr_t nMap = reinterpret_cast<uintptr_t>(pMap);
    uintptr_t nStart = (nMap + kHugePage - 1) & ~(uintptr_t(kHugePage) - 1);
    if (nStart > nMap)
        munmap(pMap, nStart - nMap);
    size_t nTail = nMap + nSize + kHugePage - (nStart + nSize);
    if (nTail)
        munmap(reinterpret_cast<void*>(nStart + nSize), nTail);
#if defined(MADV_HUGEPAGE)
    madvise(reinterpret_cast<void*>(nStart), nSize, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(nStart);
}

void QzLargeFree(void* p, size_t nBytes)
{
    if (p)
        munmap(p, Rounded(nBytes));
}
