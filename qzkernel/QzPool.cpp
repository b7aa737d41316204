#include "qzkernel/QzPool.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "qzkernel/platform/QzLargeMemory.h"

// Under AddressSanitizer every block is its own allocation, so that the sanitizer checks each
// record's bounds and lifetime and the leak checker names each leaked record.
#if defined(__SANITIZE_ADDRESS__)
#define QZ_POOL_PLAIN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QZ_POOL_PLAIN 1
#endif
#endif

namespace {

// Classes of 16 to 256 bytes by steps of 16, then four per doubling up to 4096.
const int kClasses = 32;
const size_t kSlabBytes = 64 * 1024;
// Blocks moved at once between a thread's cache and the process-wide list.
const size_t kBatchBytes = 16 * 1024;
// Once the pool holds this many slabs, it cuts the next ones from large areas (see
// QzLargeMemory.h): the records of large frames and arrays are then walked without a miss of
// the address translation cache every few records, and a small program keeps small slabs.
const size_t kSlabsBeforeAreas = 64;

int ClassOf(size_t n)
{
    if (n <= 256)
        return n == 0 ? 0 : static_cast<int>((n - 1) >> 4);
    int nBit = 63 - __builtin_clzll(static_cast<unsigned long long>(n - 1));
    return 16 + (nBit - 8) * 4 + static_cast<int>((n - 1 - (size_t(1) << nBit)) >> (nBit - 2));
}

constexpr size_t SizeOfClass(int nClass)
{
    if (nClass < 16)
        return static_cast<size_t>(nClass + 1) * 16;
    int nBit = 8 + (nClass - 16) / 4;
    return (size_t(1) << nBit) + static_cast<size_t>((nClass - 16) % 4 + 1) * (size_t(1) << (nBit - 2));
}

}  // namespace

size_t QzPoolBlockSize(size_t nBytes)
{
    return nBytes > QZ_POOL_MAX_BLOCK ? nBytes : SizeOfClass(ClassOf(nBytes));
}

#ifdef QZ_POOL_PLAIN

void* QzPoolAlloc(size_t nBytes)
{
    return std::malloc(QzPoolBlockSize(nBytes));
}

void QzPoolFree(void* p, size_t)
{
    std::free(p);
}

#else

namespace {

constexpr unsigned BatchOf(int nClass)
{
    size_t n = kBatchBytes / SizeOfClass(nClass);
    return static_cast<unsigned>(n < 4 ? 4 : n);
}

// A thread's cache of a class hands its surplus back above this many blocks.
struct SCacheLimits {
    unsigned m_nMost[kClasses] = {};
    constexpr SCacheLimits()
    {
        for (int c = 0; c < kClasses; ++c)
            m_nMost[c] = 4 * BatchOf(c);
    }
};
constexpr SCacheLimits s_limits;

struct SFreeBlock {
    SFreeBlock* m_pNext;
};

// A list of free blocks with its length.
struct SFreeList {
    SFreeBlock* m_pHead;
    unsigned m_nCount;

    void Push(void* p)
    {
        SFreeBlock* pBlock = static_cast<SFreeBlock*>(p);
        pBlock->m_pNext = m_pHead;
        m_pHead = pBlock;
        ++m_nCount;
    }
    void* Pop()
    {
        SFreeBlock* pBlock = m_pHead;
        m_pHead = pBlock->m_pNext;
        --m_nCount;
        return pBlock;
    }
    // Moves up to n blocks from the front of this list to the front of to.
    void MoveTo(SFreeList& to, unsigned n)
    {
        while (n-- > 0 && m_pHead)
            to.Push(Pop());
    }
};

// The process-wide lists, and the slabs they were cut from (each slab starts with the link to
// the previous one). Never destroyed: records freed during the process's exit still come back.
struct SGlobalPool {
    std::mutex m_lock;
    SFreeList m_lists[kClasses] = {};
    void* m_pSlabs = nullptr;
    size_t m_nSlabs = 0;
    // The rest of the large area slabs are being cut from.
    char* m_pArea = nullptr;
    size_t m_nAreaLeft = 0;

    // Gives the cache up to a batch of blocks, cutting a new slab when none is free.
    bool Refill(int nClass, SFreeList& cache)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        SFreeList& list = m_lists[nClass];
        if (!list.m_pHead && !CutSlab(nClass, list))
            return false;
        list.MoveTo(cache, BatchOf(nClass));
        return true;
    }
    void Take(int nClass, SFreeList& cache, unsigned n)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        cache.MoveTo(m_lists[nClass], n);
    }
    char* NewSlab();
    bool CutSlab(int nClass, SFreeList& list)
    {
        const size_t nHeader = 16;
        size_t nSize = SizeOfClass(nClass);
        char* pSlab = NewSlab();
        if (!pSlab)
            return false;
        *reinterpret_cast<void**>(pSlab) = m_pSlabs;
        m_pSlabs = pSlab;
        ++m_nSlabs;
        for (size_t nAt = nHeader; nAt + nSize <= kSlabBytes; nAt += nSize)
            list.Push(pSlab + nAt);
        return true;
    }
};

char* SGlobalPool::NewSlab()
{
    if (m_nSlabs < kSlabsBeforeAreas)
        return static_cast<char*>(std::malloc(kSlabBytes));
    if (m_nAreaLeft == 0) {
        m_pArea = static_cast<char*>(QzLargeAlloc(QZ_LARGE_MEMORY_FROM));
        if (!m_pArea)
            return static_cast<char*>(std::malloc(kSlabBytes));
        m_nAreaLeft = QZ_LARGE_MEMORY_FROM;
    }
    char* pSlab = m_pArea;
    m_pArea += kSlabBytes;
    m_nAreaLeft -= kSlabBytes;
    return pSlab;
}

SGlobalPool& Global()
{
    static SGlobalPool* s_pPool = new SGlobalPool;
    return *s_pPool;
}

// The calling thread's cache. Plain data, so that it stays usable to the end of the thread;
// a guard object drains it when the thread ends, after which the thread uses the process-wide
// lists directly. m_bReady is set while the cache serves (armed, and the thread not ending),
// so that the common path tests one flag.
struct SThreadCache {
    SFreeList m_lists[kClasses];
    bool m_bReady;
    bool m_bArmed;
    bool m_bGone;
};
thread_local SThreadCache t_cache;

struct SCacheGuard {
    bool m_bActive = false;
    ~SCacheGuard()
    {
        t_cache.m_bReady = false;
        for (int c = 0; c < kClasses; ++c)
            Global().Take(c, t_cache.m_lists[c], t_cache.m_lists[c].m_nCount);
        t_cache.m_bGone = true;
    }
};
thread_local SCacheGuard t_guard;

// The cache of a thread that has not used it yet, or null for a thread past its end.
__attribute__((noinline)) SThreadCache* ArmCache()
{
    SThreadCache* pCache = &t_cache;
    if (pCache->m_bGone)
        return nullptr;
    if (!pCache->m_bArmed) {
        pCache->m_bArmed = true;
        t_guard.m_bActive = true;  // the guard's end drains the cache
    }
    pCache->m_bReady = true;
    return pCache;
}

__attribute__((noinline)) void* AllocSlow(int nClass)
{
    SThreadCache* pCache = ArmCache();
    SFreeList single = {nullptr, 0};
    SFreeList& list = pCache ? pCache->m_lists[nClass] : single;
    if (!list.m_pHead && !Global().Refill(nClass, list))
        return nullptr;
    void* p = list.Pop();
    // A thread past its end took a batch for one block: the rest goes back.
    if (!pCache && single.m_pHead)
        Global().Take(nClass, single, single.m_nCount);
    return p;
}

__attribute__((noinline)) void FreeSlow(void* p, int nClass)
{
    SThreadCache* pCache = ArmCache();
    if (!pCache) {
        SFreeList single = {nullptr, 0};
        single.Push(p);
        Global().Take(nClass, single, 1);
        return;
    }
    SFreeList& list = pCache->m_lists[nClass];
    list.Push(p);
    // A thread that frees what others allocate hands the surplus back in batches.
    if (list.m_nCount > s_limits.m_nMost[nClass])
        Global().Take(nClass, list, 2 * BatchOf(nClass));
}

}  // namespace

// The common paths: one look at the thread's cache, one list operation.
void* QzPoolAlloc(size_t nBytes)
{
    if (nBytes > QZ_POOL_MAX_BLOCK)
        return std::malloc(nBytes);
    int nClass = ClassOf(nBytes);
    SThreadCache* pCache = &t_cache;
    if (__builtin_expect(pCache->m_bReady, 1)) {
        SFreeList& list = pCache->m_lists[nClass];
        if (list.m_pHead)
            return list.Pop();
    }
    return AllocSlow(nClass);
}

void QzPoolFree(void* p, size_t nBytes)
{
    if (!p)
        return;
    if (nBytes > QZ_POOL_MAX_BLOCK) {
        std::free(p);
        return;
    }
    int nClass = ClassOf(nBytes);
    SThreadCache* pCache = &t_cache;
    if (__builtin_expect(pCache->m_bReady, 1)) {
        SFreeList& list = pCache->m_lists[nClass];
        if (list.m_nCount < s_limits.m_nMost[nClass]) {
            list.Push(p);
            return;
        }
    }
    FreeSlow(p, nClass);
}

#endif
