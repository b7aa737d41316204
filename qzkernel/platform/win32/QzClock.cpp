/*
 * Forwards the local time and the millisecond tick counter straight from the system; the tick
 * count wraps to zero after about 49.7 days.
 */
#include "qzkernel/platform/QzClock.h"

void QzGetLocalTime(SYSTEMTIME* pst)
{
    GetLocalTime(pst);
}

DWORD QzGetTickCount()
{
    return GetTickCount();
}
