// The basic types of the system interfaces the kit was drawn against. On Windows they are the
// system's own; elsewhere this header defines them with the same names and meanings. LONG
// stays the C++ long (64-bit on Linux x86-64, 32-bit on Windows) so that overloads on BOOL
// and long remain distinct types everywhere.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The kit's classes have members of these names; the platform layer calls the A forms.
#undef GetMessage
#undef LoadString

#else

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

#endif
