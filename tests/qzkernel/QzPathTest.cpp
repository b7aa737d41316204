/*
 * Checks that CQzPath turns texts, characters and numbers into path text, and that + joins two
 * operands with a dot in either order, leaving both unchanged.
 */
#include <gtest/gtest.h>

#include "common/QzTestUtil.h"
#include "qzkernel/QzPath.h"

TEST(QzPath, ConstructorsStoreTheirTexts)
{
    EXPECT_STREQ(CQzPath(-5L), "-5");
    EXPECT_STREQ(CQzPath(7), "7");
    EXPECT_STREQ(CQzPath('c'), "c");
    EXPECT_STREQ(CQzPath(CQzString("s")), "s");
    EXPECT_STREQ(CQzPath("text"), "text");
    CQzPath a("a");
    CQzPath b(a);
    // self is another name for b, so the next line assigns the object to itself and its text must
    // survive.
    const CQzPath& self = b;
    b = self;
    EXPECT_STREQ(b, "a");
}

TEST(QzPath, EveryOperandPairJoinsWithADot)
{
    CQzPath a("a");
    CQzString s("s");
    // Numbers are written as signed 32-bit values: 4294967296 keeps only zero bits and gives "0",
    // while 2147483648 becomes -2147483648. Empty operands still get their dot.
    struct {
        CQzPath result;
        const char* pszExpected;
    } cases[] = {
        {CQzPath("1*pltinfo") + "1*plt", "1*pltinfo.1*plt"},
        {a + CQzPath("b"), "a.b"},
        {a + s, "a.s"},
        {s + a, "s.a"},
        {"x" + a, "x.a"},
        {a + 'y', "a.y"},
        {'y' + a, "y.a"},
        {a + 3L, "a.3"},
        {3L + a, "3.a"},
        {a + 3, "a.3"},
        {a + L"w", "a.w"},
        {L"w" + a, "w.a"},
        {a + L'v', "a.v"},
        {L'v' + a, "v.a"},
        {CQzPath("") + "b", ".b"},
        {a + "", "a."},
        {a + "b" + "c", "a.b.c"},
        {a + (-2147483647L - 1), "a.-2147483648"},
        {a + QzTestLong(4294967296), "a.0"},
        {QzTestLong(2147483648) + a, "-2147483648.a"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.result, c.pszExpected);
    EXPECT_STREQ(a, "a");  // no operand changes
}
