// Tests run one at a time by ctest (tests/CMakeLists.txt) to check how the kit's test main reports
// skips; never discovered as part of a suite.
#include <gtest/gtest.h>

TEST(QzSkipReport, SkipsSayingWhy)
{
    GTEST_SKIP() << "the needed server is not installed";
}

TEST(QzSkipReport, SkipsSayingNothing)
{
    GTEST_SKIP();
}
