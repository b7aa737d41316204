#include <gtest/gtest.h>

#include <cstring>

#include "qzaddon/QzAddon.h"

// Each test runs in a process of its own, so the first reads see the values of the load.
TEST(QzExtensionValue, StartsAtZeroAndKeepsWhatIsStored)
{
    EXPECT_EQ(0, QzGetExtensionValue());
    EXPECT_EQ(-42, QzSetExtensionValue(-42));
    EXPECT_EQ(-42, QzGetExtensionValue());
    EXPECT_EQ(0x7fffffffL, QzSetExtensionValue(0x7fffffffL));
    EXPECT_EQ(0x7fffffffL, QzGetExtensionValue());
}

TEST(QzExtensionValue, TextIsACopyOfTheCallersText)
{
    char sz[] = "first";
    CQzString strFirst = QzSetExtensionText(sz);
    std::strcpy(sz, "xxxxx");
    EXPECT_STREQ("first", strFirst);

    CQzString strSecond = QzSetExtensionText("second");
    EXPECT_STREQ("second", strSecond);
    EXPECT_STREQ("first", strFirst);  // an earlier answer is not changed by a later call
    EXPECT_STREQ("", QzSetExtensionText(nullptr));
}
