/*
 * Reads the system clocks: the local wall-clock time, and a millisecond count that setting the
 * wall clock does not disturb.
 */
#include "qzkernel/platform/QzClock.h"

#include <ctime>

void QzGetLocalTime(SYSTEMTIME* pst)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    pst->wYear = static_cast<WORD>(local.tm_year + 1900);
    pst->wMonth = static_cast<WORD>(local.tm_mon + 1);
    pst->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    pst->wDay = static_cast<WORD>(local.tm_mday);
    pst->wHour = static_cast<WORD>(local.tm_hour);
    pst->wMinute = static_cast<WORD>(local.tm_min);
    pst->wSecond = static_cast<WORD>(local.tm_sec);
    pst->wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
}

DWORD QzGetTickCount()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Only the low 32 bits are kept, so the count wraps after about 49.7 days; unsigned
    // subtraction still gives the right interval across one wrap.
    return static_cast<DWORD>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                              static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}
