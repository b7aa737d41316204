// Automation dates: a double counting days since midnight of 1899-12-30, the fraction giving
// the time of day. Before that midnight the integer part is negative while the fraction
// still counts forward from midnight: -1.25 is 1899-12-29 06:00. Calendar dates are
// proleptic Gregorian from year 100 to year 9999, to the second.
#pragma once

#include "qzkernel/QzTypes.h"

#ifdef _WIN32
// DATE and the two conversions are the system's own (OLE automation).
#include <oleauto.h>
#else

typedef double DATE;

// Converts a calendar time (milliseconds and day of week ignored) into an automation date.
// Returns FALSE, leaving *pvtime untouched, for a field out of range (year 100-9999,
// month 1-12, a day of that month, hour 0-23, minute and second 0-59).
int SystemTimeToVariantTime(const SYSTEMTIME* pst, DATE* pvtime);
// Converts an automation date into a calendar time, rounded to the nearest second, with the
// day of week (Sunday = 0) and milliseconds 0. Returns FALSE, leaving *pst untouched, for a
// value outside 0100-01-01 to 9999-12-31 23:59:59 or not a number.
int VariantTimeToSystemTime(DATE vtime, SYSTEMTIME* pst);

#endif
