// Little-endian reading and writing of the fixed-size fields of the serialized stream, byte
// by byte, so that the bytes are the same on any host.
#pragma once

#include <cstdint>
#include <cstring>

inline void QzPutLE16(unsigned char* p, uint16_t n)
{
    p[0] = static_cast<unsigned char>(n);
    p[1] = static_cast<unsigned char>(n >> 8);
}

inline void QzPutLE32(unsigned char* p, uint32_t n)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(n >> (8 * i));
}

inline void QzPutLE64(unsigned char* p, uint64_t n)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(n >> (8 * i));
}

inline uint16_t QzGetLE16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t QzGetLE32(const unsigned char* p)
{
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i)
        n = (n << 8) | p[i];
    return n;
}

inline uint64_t QzGetLE64(const unsigned char* p)
{
    uint64_t n = 0;
    for (int i = 7; i >= 0; --i)
        n = (n << 8) | p[i];
    return n;
}

// The same bits seen as another type of the same size (a float as its 32-bit pattern...).
template <typename TTo, typename TFrom>
inline TTo QzBitCast(TFrom value)
{
    static_assert(sizeof(TTo) == sizeof(TFrom), "sizes differ");
    TTo result;
    std::memcpy(&result, &value, sizeof(result));
    return result;
}
