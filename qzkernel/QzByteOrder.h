// Little-endian reading and writing of the fixed-size fields of the serialized stream, so that
// the bytes are the same on any host. On a little-endian host a field is one load or store of
// its width (built byte by byte it would be read back through a stalled store forward).
#pragma once

#include <cstdint>
#include <cstring>

// The same bits seen as another type of the same size (a float as its 32-bit pattern...).
template <typename TTo, typename TFrom>
inline TTo QzBitCast(TFrom value)
{
    static_assert(sizeof(TTo) == sizeof(TFrom), "sizes differ");
    TTo result;
    std::memcpy(&result, &value, sizeof(result));
    return result;
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

template <typename T>
inline void QzPutLE(unsigned char* p, T n)
{
    std::memcpy(p, &n, sizeof(n));
}

template <typename T>
inline T QzGetLE(const unsigned char* p)
{
    T n;
    std::memcpy(&n, p, sizeof(n));
    return n;
}

#else

template <typename T>
inline void QzPutLE(unsigned char* p, T n)
{
    for (size_t i = 0; i < sizeof(T); ++i)
        p[i] = static_cast<unsigned char>(n >> (8 * i));
}

template <typename T>
inline T QzGetLE(const unsigned char* p)
{
    T n = 0;
    for (size_t i = sizeof(T); i-- > 0;)
        n = static_cast<T>((n << 8) | p[i]);
    return n;
}

#endif

inline void QzPutLE16(unsigned char* p, uint16_t n)
{
    QzPutLE(p, n);
}

inline void QzPutLE32(unsigned char* p, uint32_t n)
{
    QzPutLE(p, n);
}

inline void QzPutLE64(unsigned char* p, uint64_t n)
{
    QzPutLE(p, n);
}

inline uint16_t QzGetLE16(const unsigned char* p)
{
    return QzGetLE<uint16_t>(p);
}

inline uint32_t QzGetLE32(const unsigned char* p)
{
    return QzGetLE<uint32_t>(p);
}

inline uint64_t QzGetLE64(const unsigned char* p)
{
    return QzGetLE<uint64_t>(p);
}
