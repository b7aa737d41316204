// Converts any double into a calendar time and any calendar fields into an automation date,
// and checks that every accepted value comes back the same: the calendar time exactly, the
// double to within half a second.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qzkernel/platform/QzAutomationDate.h"

namespace {

bool SameTime(const SYSTEMTIME& a, const SYSTEMTIME& b)
{
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay &&
           a.wHour == b.wHour && a.wMinute == b.wMinute && a.wSecond == b.wSecond;
}

void CheckDate(DATE d)
{
    SYSTEMTIME st;
    if (!VariantTimeToSystemTime(d, &st))
        return;
    DATE back;
    if (!SystemTimeToVariantTime(&st, &back))
        abort();  // a time it gave must be accepted
    // Before day 0 the fraction runs the other way, so compare instants, not raw values.
    auto instant = [](DATE v) {
        double day = std::trunc(v);
        return day + std::fabs(v - day);
    };
    if (std::fabs(instant(back) - instant(d)) > 0.5 / 86400 + 1e-6)
        abort();
    SYSTEMTIME again;
    if (!VariantTimeToSystemTime(back, &again) || !SameTime(st, again) ||
        again.wDayOfWeek != st.wDayOfWeek || st.wDayOfWeek > 6)
        abort();
}

void CheckFields(const SYSTEMTIME& st)
{
    DATE d;
    if (!SystemTimeToVariantTime(&st, &d))
        return;
    SYSTEMTIME back;
    if (!VariantTimeToSystemTime(d, &back) || !SameTime(st, back))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize >= sizeof(DATE)) {
        DATE d;
        std::memcpy(&d, pData, sizeof d);
        CheckDate(d);
    }
    if (nSize >= sizeof(SYSTEMTIME)) {
        SYSTEMTIME st;
        std::memcpy(&st, pData + nSize - sizeof st, sizeof st);
        CheckFields(st);
    }
    return 0;
}
