// The channel's block header as bytes, for the test peers and the benchmarks that speak the
// framed transports themselves: the payload length, 32-bit little-endian, then the last-block
// flag.
#pragma once

#include <cstdint>
#include <string>

#include "qzkernel/QzByteOrder.h"
#include "qzlink/QzChannel.h"

inline std::string QzBlockHeader(int32_t nLength, int nFlag)
{
    unsigned char head[QZ_BLOCK_HEADER_SIZE];
    QzPutLE32(head, static_cast<uint32_t>(nLength));
    head[QZ_BLOCK_FLAG_OFFSET] = static_cast<unsigned char>(nFlag);
    return std::string(reinterpret_cast<const char*>(head), sizeof(head));
}

// The payload length of a block header (at least QZ_BLOCK_HEADER_SIZE bytes at p).
inline int32_t QzBlockLength(const char* p)
{
    return static_cast<int32_t>(QzGetLE32(reinterpret_cast<const unsigned char*>(p)));
}
