// Basic types of the kit. The interfaces were drawn against 32-bit Windows; these names keep
// their meaning on Linux x86-64. LONG stays the C++ long (64-bit here) so that overloads on
// BOOL and long remain distinct, while everything stored, hashed or serialized as 32-bit uses
// the fixed-width types.
#pragma once

#include <cstddef>
#include <cstdint>

typedef long LONG;
typedef unsigned long ULONG;
typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef unsigned int UINT;
typedef void* HINSTANCE;
typedef void* HANDLE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// The calendar record of the platform clock; the kit's dates copy its first seven fields.
struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// TRUE when n fits the 32-bit range that the kit stores and serializes.
inline bool QzFitsInt32(long n) { return n >= INT32_MIN && n <= INT32_MAX; }
