/*
 * Checks a date and time value that stores its fields as given, without range checks, and
 * compares, formats and converts them to and from SYSTEMTIME. The day of the week is carried along
 * but takes no part in comparison, and milliseconds are dropped.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "common/platform/QzTestPlatform.h"
#include "qzkernel/QzDateTime.h"

TEST(QzDateTime, CompareIgnoresDayOfWeekAndOrdersFieldByField)
{
    CQzDateTime a(2001, 12, 31, 23, 59, 59);
    CQzDateTime b(2002, 1, 1, 0, 0, 0);
    EXPECT_EQ(a.Compare(b), -1);
    EXPECT_EQ(b.Compare(a), 1);
    // SYSTEMTIME puts the day of the week before the day: 1 is the weekday and 31 the day.
    SYSTEMTIME st{2001, 12, 1, 31, 23, 59, 59, 500};
    CQzDateTime c(st);
    EXPECT_EQ(c.m_nDayOfWeek, 1);
    EXPECT_EQ(a.m_nDayOfWeek, 0);
    EXPECT_EQ(a.Compare(c), 0);
    EXPECT_EQ(CQzDateTime(2001, 12, 31, 23, 59, 58).Compare(a), -1);
}

TEST(QzDateTime, FormatAndUnvalidatedFields)
{
    EXPECT_STREQ(CQzDateTime(5, 1, 2, 3, 4, 5).Format(), "01/02/0005 03:04:05");
    EXPECT_STREQ(CQzDateTime(2001, 3, 7, 9, 5, 0).Format(), "03/07/2001 09:05:00");
    CQzDateTime odd(2001, 13, 40, 25, 61, 99);
    EXPECT_STREQ(odd.Format(), "13/40/2001 25:61:99");
    // Out-of-range fields still compare as plain numbers: month 13 is after month 12.
    EXPECT_EQ(odd.Compare(CQzDateTime(2001, 12, 40, 25, 61, 99)), 1);
}

TEST(QzDateTime, SystemTimeRoundTripKeepsSevenFields)
{
    // With seven arguments the third is the day of the week; the six-argument forms set it to 0.
    CQzDateTime d(2026, 12, 1, 21, 7, 5, 9);
    SYSTEMTIME st = d;
    EXPECT_EQ(st.wMilliseconds, 0);
    CQzDateTime back;
    back = st;
    EXPECT_EQ(back.m_nYear, 2026);
    EXPECT_EQ(back.m_nMonth, 12);
    EXPECT_EQ(back.m_nDayOfWeek, 1);
    EXPECT_EQ(back.m_nDay, 21);
    EXPECT_EQ(back.m_nHour, 7);
    EXPECT_EQ(back.m_nMinute, 5);
    EXPECT_EQ(back.m_nSecond, 9);
    back.Set(1999, 2, 3, 4, 5, 6);
    EXPECT_EQ(back.m_nDayOfWeek, 0);
    EXPECT_STREQ(back.Format(), "02/03/1999 04:05:06");
}

TEST(QzDateTime, NowComesFromTheLocalClock)
{
    time_t t = time(nullptr);
    tm local = QzTestLocalTime(t);
    CQzDateTime now;
    EXPECT_EQ(now.m_nYear, local.tm_year + 1900);
    EXPECT_EQ(now.m_nMonth, local.tm_mon + 1);
    EXPECT_GE(now.m_nDayOfWeek, 0);
    EXPECT_LE(now.m_nDayOfWeek, 6);
}
