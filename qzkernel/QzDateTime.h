// A calendar date and wall-clock time to the second, in local time; neither validated nor
// normalised.
#pragma once

#include "qzkernel/QzString.h"
#include "qzkernel/QzTypes.h"

class CQzDateTime {
public:
    CQzDateTime();
    CQzDateTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond);
    CQzDateTime(int nYear, int nMonth, int nDayOfWeek, int nDay, int nHour, int nMinute,
                int nSecond);
    CQzDateTime(const CQzDateTime& src) = default;
    CQzDateTime(const SYSTEMTIME& st);

    CQzDateTime& operator=(const CQzDateTime& src) = default;
    CQzDateTime& operator=(const SYSTEMTIME& st);
    operator SYSTEMTIME() const;

    void Set(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond);
    // -1, 0 or 1 by year, month, day, hour, minute and second; the day of week takes no part.
    int Compare(const CQzDateTime& other) const;
    // "MM/DD/YYYY hh:mm:ss".
    CQzString Format() const;

    int16_t m_nYear;
    int16_t m_nMonth;
    int16_t m_nDayOfWeek;
    int16_t m_nDay;
    int16_t m_nHour;
    int16_t m_nMinute;
    int16_t m_nSecond;
};
