/*
 * Checks the text forms of numbers and pointers, and the conversions between narrow and wide text,
 * both into buffers the caller owns and through a holder that owns its text. The tests that cross
 * between narrow and wide switch to a UTF-8 locale first and go back to the C locale as their last
 * step.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <cwchar>

#include "common/platform/QzTestPlatform.h"
#include "common/QzTestUtil.h"
#include "qzkernel/QzConv.h"

TEST(QzConv, NumberAndPointerTexts)
{
    EXPECT_STREQ(QzByteToString(200), "200");
    EXPECT_STREQ(QzByteToString(0), "0");
    EXPECT_STREQ(QzShortToString(-5), "-5");
    EXPECT_STREQ(QzShortToString(-32768), "-32768");
    // Written as a subtraction because 2147483648 does not fit a 32-bit long, so its negation
    // cannot serve as the literal.
    EXPECT_STREQ(QzLongToString(-2147483647L - 1), "-2147483648");
    EXPECT_STREQ(QzLongToString(2147483647L), "2147483647");
    // A value wider than 32 bits shows as the 32-bit long it wraps to.
    EXPECT_STREQ(QzLongToString(QzTestLong(2147483648)), "-2147483648");
    // Only the low 32 bits count: 2^32 + 5 leaves 5, and one below the 32-bit minimum wraps round
    // to the maximum.
    EXPECT_STREQ(QzLongToString(QzTestLong(4294967296 + 5)), "5");
    EXPECT_STREQ(QzLongToString(QzTestLong(-2147483649)), "2147483647");
    EXPECT_STREQ(QzPointerToString(reinterpret_cast<const void*>(0x1F)), "1f");
    EXPECT_STREQ(QzPointerToString(nullptr), "0");
    EXPECT_STREQ(QzFloatToString(0.1f), "0.100000");
    EXPECT_STREQ(QzDoubleToString(2.5), "2.500000");
    EXPECT_STREQ(QzDoubleToString(-1e20), "-100000000000000000000.000000");
}

TEST(QzConv, WideAndNarrowIntoCallerBuffers)
{
    ASSERT_TRUE(QzTestSetUtf8Locale());
    wchar_t w[8] = {L'z', 0};
    EXPECT_EQ(QzA2W(w, nullptr, 8), nullptr);
    EXPECT_EQ(w[0], L'z');  // untouched
    EXPECT_EQ(QzA2W(w, "caf\xc3\xa9", 8), w);
    EXPECT_STREQ(w, L"caf\u00e9");

    char a[16] = "keep";
    EXPECT_EQ(QzW2A(a, nullptr, 16), nullptr);
    EXPECT_STREQ(a, "keep");
    EXPECT_EQ(QzW2A(a, L"caf\u00e9", 16), a);
    EXPECT_STREQ(a, "caf\xc3\xa9");
    QzTestSetCLocale();
}

TEST(QzConv, ConversionsStopAtTheCallersCapacity)
{
    ASSERT_TRUE(QzTestSetUtf8Locale());
    QzDebugLines debug;
    char a[5];
    // The fill makes a write beyond the four bytes offered visible in a[4].
    std::memset(a, 'X', sizeof a);
    QzW2A(a, L"\u00e9\u00e9\u00e9", 4);  // 6 bytes needed, 3 bytes of room: one character
    EXPECT_STREQ(a, "\xc3\xa9");
    EXPECT_EQ(a[4], 'X');

    wchar_t w[4];
    w[3] = L'X';
    // The capacity includes the terminator: 3 leaves room for two characters, and w[3] must keep
    // its mark.
    QzA2W(w, "abcdef", 3);
    EXPECT_STREQ(w, L"ab");
    EXPECT_EQ(w[3], L'X');
#ifndef NDEBUG
    EXPECT_NE(debug.All().find("MultiByteToWideChar"), std::string::npos);
#endif
    QzTestSetCLocale();
}

TEST(QzConv, WideStringHolder)
{
    ASSERT_TRUE(QzTestSetUtf8Locale());
    CQzWideString empty;
    EXPECT_STREQ(empty, L"");
    CQzWideString fromNull(static_cast<const char*>(nullptr));
    EXPECT_STREQ(fromNull, L"");
    CQzWideString w("first");
    w = "second";  // the first text is freed (checked by the leak sanitizer)
    EXPECT_STREQ(w, L"second");
    w = CQzString("caf\xc3\xa9");
    EXPECT_STREQ(w, L"caf\u00e9");
    // Neither byte can occur in UTF-8, and the holder ends up empty.
    CQzWideString bad("\xff\xfe");
    EXPECT_STREQ(bad, L"");
    CQzWideString copy = w;
    const CQzWideString& self = copy;
    // Assignment replaces the held text, so assigning a holder to itself must not lose it.
    copy = self;
    EXPECT_STREQ(copy, L"caf\u00e9");
    QzTestSetCLocale();
}
