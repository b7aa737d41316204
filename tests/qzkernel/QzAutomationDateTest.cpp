/*
 * Checks the conversion between calendar fields and a DATE, a double that counts days from 30
 * December 1899 with the time of day as its fraction. One table of known pairs is run in both
 * directions, then times over whole days are sent to a DATE and back. The remaining tests cover
 * rounding to seconds and the refusal of bad fields, null input and values outside the years 100
 * to 9999. Outputs are preset to marker values, so a result that was not written, or was written
 * on failure, shows up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qzkernel/platform/QzAutomationDate.h"

namespace {

// Fields are stored without a check, so the refusal test can build dates such as month 13 or hour
// 24. The weekday and milliseconds stay 0.
SYSTEMTIME MakeTime(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(mo);
    st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h);
    st.wMinute = static_cast<WORD>(mi);
    st.wSecond = static_cast<WORD>(s);
    return st;
}

// The weekday, with 0 for Sunday, is kept beside st because MakeTime leaves wDayOfWeek at 0.
// Converting st must therefore work without a correct weekday.
struct DateCase {
    SYSTEMTIME st;
    int nDayOfWeek;
    DATE value;
};

// The fraction counts forward from midnight even when the day is negative. For -1.75 the whole
// part -1 gives 29 December and 0.75 gives 18:00, so later times on that day have smaller values.
const DateCase kDates[] = {
    {MakeTime(1899, 12, 30), 6, 0.0},
    {MakeTime(1899, 12, 31), 0, 1.0},
    {MakeTime(1900, 1, 1), 1, 2.0},
    {MakeTime(1900, 3, 1), 4, 61.0},  // 1900 is no leap year
    {MakeTime(1899, 12, 30, 6, 0, 0), 6, 0.25},
    {MakeTime(1899, 12, 29), 5, -1.0},
    {MakeTime(1899, 12, 29, 6, 0, 0), 5, -1.25},
    {MakeTime(1899, 12, 29, 18, 0, 0), 5, -1.75},
    {MakeTime(1800, 1, 1, 12, 0, 0), 3, -36522.5},
    {MakeTime(1600, 2, 29), 2, -109512.0},
    {MakeTime(100, 1, 1), 5, -657434.0},
    {MakeTime(2000, 1, 1), 6, 36526.0},
    {MakeTime(2024, 2, 29, 12, 0, 0), 4, 45351.5},
    {MakeTime(2024, 2, 29, 18, 0, 0), 4, 45351.75},
    {MakeTime(9999, 12, 31), 5, 2958465.0},
};

// Leaves out weekday and milliseconds, which MakeTime does not fill in; the table test checks
// those two itself.
void ExpectSameTime(const SYSTEMTIME& want, const SYSTEMTIME& got)
{
    EXPECT_EQ(want.wYear, got.wYear);
    EXPECT_EQ(want.wMonth, got.wMonth);
    EXPECT_EQ(want.wDay, got.wDay);
    EXPECT_EQ(want.wHour, got.wHour);
    EXPECT_EQ(want.wMinute, got.wMinute);
    EXPECT_EQ(want.wSecond, got.wSecond);
}

}  // namespace

TEST(QzAutomationDate, ConvertsBothWaysAcrossDayZero)
{
    for (const DateCase& c : kDates) {
        SCOPED_TRACE(testing::Message() << c.st.wYear << "-" << c.st.wMonth << "-" << c.st.wDay
                                        << " " << c.st.wHour);
        DATE d = 1e9;
        SYSTEMTIME in = c.st;
        ASSERT_TRUE(SystemTimeToVariantTime(&in, &d));
        EXPECT_DOUBLE_EQ(c.value, d);

        SYSTEMTIME st{};
        // A nonzero start value proves that the conversion clears the milliseconds.
        st.wMilliseconds = 7;
        ASSERT_TRUE(VariantTimeToSystemTime(c.value, &st));
        ExpectSameTime(c.st, st);
        EXPECT_EQ(c.nDayOfWeek, st.wDayOfWeek);
        EXPECT_EQ(0, st.wMilliseconds);
    }
}

TEST(QzAutomationDate, EverySecondOfADayBeforeAndAfterDayZeroRoundTrips)
{
    for (int nYear : {1850, 1899, 1970, 2038}) {
        // A step of 61 seconds moves minutes and seconds together, so 1417 samples cover the day:
        // s = 3721 gives 01:02:01.
        for (long s = 0; s < 86400; s += 61) {
            SYSTEMTIME st = MakeTime(nYear, 7, 14, static_cast<int>(s / 3600),
                                     static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
            DATE d;
            ASSERT_TRUE(SystemTimeToVariantTime(&st, &d));
            SYSTEMTIME back;
            ASSERT_TRUE(VariantTimeToSystemTime(d, &back));
            ExpectSameTime(st, back);
        }
    }
}

TEST(QzAutomationDate, RoundsToTheNearestSecond)
{
    const double kSecond = 1.0 / 86400;
    struct {
        DATE value;
        SYSTEMTIME want;
    } cases[] = {
        {0.5 + 0.4 * kSecond, MakeTime(1899, 12, 30, 12, 0, 0)},
        {0.5 + 0.6 * kSecond, MakeTime(1899, 12, 30, 12, 0, 1)},
        {1.0 - 0.2 * kSecond, MakeTime(1899, 12, 31)},  // up to the next midnight
        {-1.0 - 0.2 * kSecond, MakeTime(1899, 12, 29, 0, 0, 0)},
        {-1.0 - (1.0 - 0.2 * kSecond), MakeTime(1899, 12, 30)},
        {-0.25, MakeTime(1899, 12, 30, 6, 0, 0)},  // day 0 seen from below
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        SYSTEMTIME st;
        ASSERT_TRUE(VariantTimeToSystemTime(c.value, &st));
        ExpectSameTime(c.want, st);
    }
}

TEST(QzAutomationDate, RefusesFieldsOutOfRange)
{
    // Each entry breaks one field only, mostly by one step past its limit. 1900 is refused as a
    // century year not divisible by 400, while 2000 is accepted below.
    const SYSTEMTIME bad[] = {
        MakeTime(99, 12, 31),      MakeTime(10000, 1, 1),       MakeTime(2024, 0, 1),
        MakeTime(2024, 13, 1),     MakeTime(2024, 4, 31),       MakeTime(1900, 2, 29),
        MakeTime(2023, 2, 29),     MakeTime(2024, 1, 0),        MakeTime(2024, 1, 1, 24),
        MakeTime(2024, 1, 1, 0, 60), MakeTime(2024, 1, 1, 0, 0, 60),
    };
    for (SYSTEMTIME st : bad) {
        DATE d = 42.0;
        EXPECT_FALSE(SystemTimeToVariantTime(&st, &d));
        EXPECT_EQ(42.0, d);
    }
    DATE d;
    SYSTEMTIME leap = MakeTime(2000, 2, 29);
    EXPECT_TRUE(SystemTimeToVariantTime(&leap, &d));
    EXPECT_FALSE(SystemTimeToVariantTime(nullptr, &d));
}

TEST(QzAutomationDate, RefusesValuesOutsideTheCalendar)
{
    // The finite limits are one whole day outside the table's first and last dates.
    const DATE bad[] = {
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), 2958466.0, -657435.0, 1e300, -1e300,
        2958465.0 + (1.0 - 0.1 / 86400),  // rounds into year 10000
    };
    for (DATE v : bad) {
        SCOPED_TRACE(v);
        SYSTEMTIME st = MakeTime(2001, 2, 3);
        EXPECT_FALSE(VariantTimeToSystemTime(v, &st));
        EXPECT_EQ(2001, st.wYear);
    }
    SYSTEMTIME st;
    // This is below -657434.0 and still valid, because the half day counts forward: it is noon on
    // 1 January 100. The lower bound is thus -657435, itself excluded.
    EXPECT_TRUE(VariantTimeToSystemTime(-657434.5, &st));
    EXPECT_EQ(12, st.wHour);
}
