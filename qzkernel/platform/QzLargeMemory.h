// Zero-filled memory for tables of megabytes that are read at random places (a large frame's
// index): where the system offers it, the memory is backed by huge pages, so that such reads
// miss the address translation cache far less often.
#pragma once

#include <cstddef>

// Tables from this size on are worth a mapping of their own.
const size_t QZ_LARGE_MEMORY_FROM = size_t(2) << 20;

// nBytes of zeroes, or null when memory is short.
void* QzLargeAlloc(size_t nBytes);
// Gives back what QzLargeAlloc(nBytes) returned. Null does nothing.
void QzLargeFree(void* p, size_t nBytes);
