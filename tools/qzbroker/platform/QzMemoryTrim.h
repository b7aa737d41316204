// Giving freed memory back to the system: an allocator may keep what a large frame took long
// after the frame is gone, so a broker that once received a few large frames would hold them
// as resident memory for good.
#pragma once

#include <cstddef>

// Frames above this many bytes are worth a trim once released.
const size_t QZ_TRIM_AFTER_BYTES = 1024 * 1024;

// Returns free memory the allocator keeps to the system where the allocator keeps it (glibc);
// elsewhere it does nothing. A call while another thread's trim runs does nothing either: one
// trim serves every thread's memory.
void QzReturnFreeMemory();
