/*
 * Converts between calendar times and automation dates, which count days from 1899-12-30 and hold
 * the time of day as a fraction. Both directions go through a day number counted from 1970-01-01,
 * which the civil-calendar helpers map to and from year, month and day. Years 100 to 9999 are
 * accepted; other input answers FALSE and leaves the output untouched.
 */
#include "qzkernel/platform/QzAutomationDate.h"

#include <cmath>

namespace {

constexpr long kSecondsPerDay = 86400;

// Days from 1970-01-01 to a proleptic Gregorian date (the civil-calendar algorithm).
long DaysFromCivil(long y, long m, long d)
{
    // Years are counted from 1 March, so that the leap day comes last and January and February
    // belong to the year before.
    y -= m <= 2;
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    // 1 March gives day 0 of such a year, and 29 February gives 337 + 29 - 1 = 365.
    long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(long z, long* py, long* pm, long* pd)
{
    z += 719468;
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    *pd = doy - (153 * mp + 2) / 5 + 1;
    *pm = mp < 10 ? mp + 3 : mp - 9;
    *py = yoe + era * 400 + (*pm <= 2);
}

bool IsLeapYear(long y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

long DaysInMonth(long y, long m)
{
    static const long kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// The day 0 of automation dates, as a day number of DaysFromCivil.
const long kEpochDay = DaysFromCivil(1899, 12, 30);
const long kFirstDay = DaysFromCivil(100, 1, 1) - kEpochDay;
const long kLastDay = DaysFromCivil(9999, 12, 31) - kEpochDay;

bool IsValidSystemTime(const SYSTEMTIME& st)
{
    if (st.wYear < 100 || st.wYear > 9999 || st.wMonth < 1 || st.wMonth > 12)
        return false;
    if (st.wDay < 1 || st.wDay > DaysInMonth(st.wYear, st.wMonth))
        return false;
    return st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60;
}

}  // namespace

int SystemTimeToVariantTime(const SYSTEMTIME* pst, DATE* pvtime)
{
    if (!pst || !pvtime || !IsValidSystemTime(*pst))
        return FALSE;
    long nDay = DaysFromCivil(pst->wYear, pst->wMonth, pst->wDay) - kEpochDay;
    // Milliseconds are not carried into the date, and wDayOfWeek is not looked at.
    long nSeconds = pst->wHour * 3600L + pst->wMinute * 60L + pst->wSecond;
    double dTime = static_cast<double>(nSeconds) / kSecondsPerDay;
    // Before day 0 the time of day is carried with the sign of the day.
    double dDay = static_cast<double>(nDay);
    *pvtime = nDay >= 0 ? dDay + dTime : dDay - dTime;
    return TRUE;
}

int VariantTimeToSystemTime(DATE vtime, SYSTEMTIME* pst)
{
    if (!pst || !std::isfinite(vtime))
        return FALSE;
    // Truncation goes toward zero, so -1.25 splits into day -1 and 0.25 of a day: 1899-12-29
    // 06:00, matching how the other direction encodes it.
    double dDay = std::trunc(vtime);
    if (dDay < static_cast<double>(kFirstDay) || dDay > static_cast<double>(kLastDay))
        return FALSE;
    long nDay = static_cast<long>(dDay);
    long nSeconds = std::lround(std::fabs(vtime - dDay) * kSecondsPerDay);
    if (nSeconds >= kSecondsPerDay) {
        // Rounded up to the next midnight.
        nSeconds = 0;
        ++nDay;
        if (nDay > kLastDay)
            return FALSE;
    }
    long y, m, d;
    CivilFromDays(nDay + kEpochDay, &y, &m, &d);
    // Sunday is 0, so Thursday adds 4. The remainder is negative for dates well before 1970: day
    // -5 gives -1, which becomes 6, a Saturday.
    long nWeekDay = (nDay + kEpochDay + 4) % 7;  // 1970-01-01 was a Thursday
    pst->wYear = static_cast<WORD>(y);
    pst->wMonth = static_cast<WORD>(m);
    pst->wDayOfWeek = static_cast<WORD>(nWeekDay < 0 ? nWeekDay + 7 : nWeekDay);
    pst->wDay = static_cast<WORD>(d);
    pst->wHour = static_cast<WORD>(nSeconds / 3600);
    pst->wMinute = static_cast<WORD>(nSeconds / 60 % 60);
    pst->wSecond = static_cast<WORD>(nSeconds % 60);
    pst->wMilliseconds = 0;
    return TRUE;
}
