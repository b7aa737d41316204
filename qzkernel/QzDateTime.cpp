/*
 * Keeps a date and time as seven 16-bit fields and converts them to and from SYSTEMTIME with plain
 * casts. Construction and Set store the fields unchecked, and Compare and Format use them as they
 * stand.
 */
#include "qzkernel/QzDateTime.h"

#include "qzkernel/platform/QzClock.h"

CQzDateTime::CQzDateTime()
{
    SYSTEMTIME st;
    QzGetLocalTime(&st);
    *this = st;
}

// The day of week is stored as 0 whatever the date, and Set goes through here too, so the field
// means something only when it was given explicitly or came from a SYSTEMTIME.
CQzDateTime::CQzDateTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond)
    : CQzDateTime(nYear, nMonth, 0, nDay, nHour, nMinute, nSecond)
{
}

CQzDateTime::CQzDateTime(int nYear, int nMonth, int nDayOfWeek, int nDay, int nHour,
                         int nMinute, int nSecond)
    : m_nYear(static_cast<int16_t>(nYear)),
      m_nMonth(static_cast<int16_t>(nMonth)),
      m_nDayOfWeek(static_cast<int16_t>(nDayOfWeek)),
      m_nDay(static_cast<int16_t>(nDay)),
      m_nHour(static_cast<int16_t>(nHour)),
      m_nMinute(static_cast<int16_t>(nMinute)),
      m_nSecond(static_cast<int16_t>(nSecond))
{
}

CQzDateTime::CQzDateTime(const SYSTEMTIME& st)
{
    *this = st;
}

CQzDateTime& CQzDateTime::operator=(const SYSTEMTIME& st)
{
    m_nYear = static_cast<int16_t>(st.wYear);
    m_nMonth = static_cast<int16_t>(st.wMonth);
    m_nDayOfWeek = static_cast<int16_t>(st.wDayOfWeek);
    m_nDay = static_cast<int16_t>(st.wDay);
    m_nHour = static_cast<int16_t>(st.wHour);
    m_nMinute = static_cast<int16_t>(st.wMinute);
    m_nSecond = static_cast<int16_t>(st.wSecond);
    return *this;
}

CQzDateTime::operator SYSTEMTIME() const
{
    SYSTEMTIME st;
    st.wYear = static_cast<WORD>(m_nYear);
    st.wMonth = static_cast<WORD>(m_nMonth);
    st.wDayOfWeek = static_cast<WORD>(m_nDayOfWeek);
    st.wDay = static_cast<WORD>(m_nDay);
    st.wHour = static_cast<WORD>(m_nHour);
    st.wMinute = static_cast<WORD>(m_nMinute);
    st.wSecond = static_cast<WORD>(m_nSecond);
    // The class holds no milliseconds, so a round trip cuts the time down to the whole second.
    st.wMilliseconds = 0;
    return st;
}

void CQzDateTime::Set(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond)
{
    *this = CQzDateTime(nYear, nMonth, nDay, nHour, nMinute, nSecond);
}

int CQzDateTime::Compare(const CQzDateTime& other) const
{
    // Ordered from the largest unit to the smallest, so the first difference decides: January 31
    // against February 1 of one year differs at the month and gives -1 before the days are looked
    // at.
    const int16_t mine[] = {m_nYear, m_nMonth, m_nDay, m_nHour, m_nMinute, m_nSecond};
    const int16_t theirs[] = {other.m_nYear, other.m_nMonth, other.m_nDay,
                              other.m_nHour, other.m_nMinute, other.m_nSecond};
    for (int i = 0; i < 6; ++i) {
        if (mine[i] != theirs[i])
            return mine[i] < theirs[i] ? -1 : 1;
    }
    return 0;
}

CQzString CQzDateTime::Format() const
{
    CQzString s;
    // The precision pads with zeros: March 7, 2024 at 9:05:00 becomes "03/07/2024 09:05:00".
    s.Format("%2.2d/%2.2d/%4.4d %2.2d:%2.2d:%2.2d", m_nMonth, m_nDay, m_nYear, m_nHour,
             m_nMinute, m_nSecond);
    return s;
}
