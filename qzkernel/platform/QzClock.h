// The platform clock: local calendar time and a monotonic millisecond tick count.
#pragma once

#include "qzkernel/QzTypes.h"

// The current local time, day of the week counted from Sunday = 0.
void QzGetLocalTime(SYSTEMTIME* pst);
// Milliseconds of a monotonic clock (wraps at 2^32 as the Windows tick count does).
DWORD QzGetTickCount();
