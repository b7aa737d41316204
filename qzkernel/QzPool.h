// Memory for the data model's fixed-size records (collection data, entry blocks, array
// elements, small text blocks, slot payloads), in the spirit of a lookaside list: blocks of a
// few size classes come from a per-thread cache of free blocks, refilled from and drained to
// process-wide lists in batches; the process-wide lists are refilled by carving slabs. A
// block may be freed on any thread: it joins that thread's cache. Slabs stay with the process
// for reuse, reachable from the process-wide lists (so leak checkers see no leak); sizes
// above the largest class go to malloc and free.
#pragma once

#include <cstddef>

// The largest size served from the pool; larger ones are plain malloc and free.
const size_t QZ_POOL_MAX_BLOCK = 4096;

// A block of at least nBytes, or null when memory is short.
void* QzPoolAlloc(size_t nBytes);
// Returns a block from QzPoolAlloc; nBytes is the size it was asked for. Null does nothing.
void QzPoolFree(void* p, size_t nBytes);
// The bytes QzPoolAlloc(nBytes) really provides (nBytes itself above the largest class).
size_t QzPoolBlockSize(size_t nBytes);
