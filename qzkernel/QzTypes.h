// Basic types of the kit. The interfaces were drawn against 32-bit Windows; the platform layer
// gives these names their system meaning (or the same meaning where the system has none).
// Everything stored, hashed or serialized as 32-bit uses the fixed-width types.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qzkernel/platform/QzSystemTypes.h"

// TRUE when n fits the 32-bit range that the kit stores and serializes. Where long is 32 bits
// every value fits; the comparison runs in 64 bits so that it says so without a warning.
inline bool QzFitsInt32(long n)
{
    int64_t v = n;
    return v >= INT32_MIN && v <= INT32_MAX;
}
