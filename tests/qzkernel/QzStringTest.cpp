/*
 * Checks CQzString through its text, its length and the address and reference count of the block
 * behind it. The sharing tests compare block pointers and counts, since equal text alone would not
 * show whether a copy was made. The formatting tests look at two stages: Estimate calls the length
 * estimator alone, and Format is then run for its final text. Conversion from wide text follows
 * the process-wide C locale, so tests that check non-ASCII results set the locale themselves
 * first.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdarg>
#include <string>

#include "common/platform/QzTestPlatform.h"
#include "common/QzTestUtil.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzReturnCode.h"
#include "qzkernel/QzString.h"

namespace {

int32_t Refs(const CQzString& s)
{
    return s.GetStringData()->m_nRefs;
}

// Turns a plain argument list into the va_list the estimator takes, so no text is produced. The
// arguments must match the conversions in the format, because the estimator fetches them by the
// types named there.
long Estimate(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    long n = QzEstimateFormatLength(pszFormat, args);
    va_end(args);
    return n;
}

// Volatile, so that the compiler cannot see the null text passed to Format.
const char* volatile s_pszNull = nullptr;

}  // namespace

TEST(QzString, EmptyStringsShareTheOneEmptyBlock)
{
    SQzStringData* pEmpty = QzGetEmptyStringData();
    // The empty block is shared across the process, so other strings may already hold it. The
    // checks therefore compare with this starting count: three empty strings add 3, and their
    // destruction takes 3 away.
    int32_t nBefore = pEmpty->m_nRefs;
    {
        CQzString a, b;
        CQzString c = "text";
        c.Empty();
        EXPECT_EQ(a.GetStringData(), pEmpty);
        EXPECT_EQ(b.GetStringData(), pEmpty);
        EXPECT_EQ(c.GetStringData(), pEmpty);
        EXPECT_EQ(pEmpty->m_nRefs, nBefore + 3);
        a.Empty();  // already empty: nothing changes
        EXPECT_EQ(pEmpty->m_nRefs, nBefore + 3);
    }
    EXPECT_EQ(pEmpty->m_nRefs, nBefore);
    EXPECT_STREQ(CQzString(static_cast<const char*>(nullptr)), "");
}

TEST(QzString, CopiesShareUntilChangedInPlace)
{
    CQzString b = "hello";
    CQzString a = b;
    EXPECT_EQ(a.GetStringData(), b.GetStringData());
    EXPECT_EQ(Refs(b), 2);
    // The block has two holders here, so the change must go to a block of its own. Both counts
    // then drop to 1 and b keeps its lower-case text.
    a.MakeUpper();
    EXPECT_STREQ(a, "HELLO");
    EXPECT_STREQ(b, "hello");
    EXPECT_NE(a.GetStringData(), b.GetStringData());
    EXPECT_EQ(Refs(b), 1);
    EXPECT_EQ(Refs(a), 1);
    a.MakeLower();
    EXPECT_STREQ(a, "hello");

    CQzString c;
    c = b;
    const CQzString& self = c;
    c = self;  // self-assignment keeps the share
    EXPECT_EQ(Refs(b), 2);
}

// The source pointer lies inside the block being replaced, so the old text has to stay readable
// until it has been copied. The offset case cuts "abcabc" at 3 and keeps the tail "abc".
TEST(QzString, AssignAndAppendFromOwnText)
{
    CQzString s = "abc";
    s += s;
    EXPECT_STREQ(s, "abcabc");
    s = static_cast<const char*>(s);
    EXPECT_STREQ(s, "abcabc");
    s = static_cast<const char*>(s) + 3;
    EXPECT_STREQ(s, "abc");
    s += 'd';
    s += static_cast<const char*>(nullptr);
    // What this appends depends on the locale in force, so the result is not compared; s is
    // overwritten at the end of the test.
    s += L"\u00e9";
    ASSERT_TRUE(QzTestSetUtf8Locale());
    CQzString w = L"caf\u00e9";
    EXPECT_STREQ(w, "caf\xc3\xa9");
    w += L"!";
    EXPECT_STREQ(w, "caf\xc3\xa9!");
    // Puts the C locale back, as the setting would otherwise carry over into later tests of the
    // same process.
    QzTestSetCLocale();
    s = 'x';
    EXPECT_STREQ(s, "x");
}

TEST(QzString, WideTextTheLocaleCannotHoldBecomesQuestionMarks)
{
    QzTestSetCLocale();
    CQzString s = L"a\u4e2db";
    EXPECT_STREQ(s, "a?b");
    CQzString n = static_cast<const wchar_t*>(nullptr);
    EXPECT_STREQ(n, "");
}

// A negative start counts as 0 with the count unchanged, so Mid(-3, 2) gives "ab". A negative
// count means the rest of the text for Mid, but nothing for Left and Right. Counts past the end
// are cut, as in Mid(5, 9), which gives "f".
TEST(QzString, MidLeftRightBounds)
{
    CQzString s = "abcdef";
    struct {
        CQzString result;
        const char* pszExpected;
    } cases[] = {
        {s.Mid(2, -1), "cdef"}, {s.Mid(10, 2), ""},   {s.Mid(-3, 2), "ab"},
        {s.Mid(0, 0), ""},      {s.Mid(5, 9), "f"},   {s.Mid(6, 1), ""},
        {s.Left(-1), ""},       {s.Left(2), "ab"},    {s.Left(99), "abcdef"},
        {s.Right(-1), ""},      {s.Right(2), "ef"},   {CQzString("abc").Right(10), "abc"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.result, c.pszExpected);
    // A slice beyond the end takes the shared empty block instead of one of its own.
    EXPECT_EQ(s.Mid(10, 2).GetStringData(), QzGetEmptyStringData());
}

TEST(QzString, FindCompareAndQueries)
{
    CQzString s = "one.two.three";
    EXPECT_EQ(s.Find("two"), 4);
    EXPECT_EQ(s.Find("four"), -1);
    EXPECT_EQ(s.Find(""), 0);
    // No x occurs in the text, so the answer is the first t, at index 4.
    EXPECT_EQ(s.FindOneOf("xt"), 4);
    EXPECT_EQ(s.FindOneOf("xyz"), -1);
    EXPECT_LT(s.Compare("one.two.thref"), 0);
    EXPECT_EQ(s.Compare("one.two.three"), 0);
    EXPECT_GT(CQzString("b").Compare("a"), 0);
    EXPECT_TRUE(s == "one.two.three");
    EXPECT_TRUE(s != "one");
    EXPECT_TRUE(CQzString("x") == CQzString("x"));
    EXPECT_EQ(s.GetLength(), 13);
    EXPECT_FALSE(s.IsEmpty());
    EXPECT_TRUE(CQzString().IsEmpty());
}

TEST(QzString, LoadStringReportsNoResourceAndEmpties)
{
    CQzString s = "old";
    EXPECT_FALSE(s.LoadString(101, nullptr));
    EXPECT_TRUE(s.IsEmpty());
}

// The estimates add up literal characters and one amount per conversion. An integer counts at
// least 32, so "%d-%s" with "x" gives 32 + 1 + 1 = 34. Width and precision can raise that:
// "%40.10d" gives 50. A text counts its length cut to the precision, or the width if larger, and
// at least 1 even when empty.
TEST(QzString, FormatEstimatesFollowTheConversions)
{
    EXPECT_EQ(Estimate("%d-%s", 7, "x"), 34);
    EXPECT_EQ(Estimate("%5.2s", "abcdef"), 5);
    EXPECT_EQ(Estimate("%.2s", "abcdef"), 2);
    EXPECT_EQ(Estimate("%s", ""), 1);
    EXPECT_EQ(Estimate("%c%%", 'a'), 3);
    EXPECT_EQ(Estimate("%#x", 255), 34);
    EXPECT_EQ(Estimate("%40.10d", 1), 50);
    EXPECT_EQ(Estimate("%f", 1.0), 128);
    EXPECT_EQ(Estimate("%*d", 40, 1), 40);
    EXPECT_EQ(Estimate("%ls", L"abc"), 3);
    EXPECT_EQ(Estimate("%S", L"abcd"), 4);
    EXPECT_EQ(Estimate("%ld|%s", 5L, "abc"), 36);

    CQzString s;
    s.Format("%d-%s", 7, "x");
    EXPECT_STREQ(s, "7-x");
    s.Format("%5.2s", "abcdef");
    EXPECT_STREQ(s, "   ab");
    s.Format("%ld/%lu/%x/%c/%5.1f", -7L, 7UL, 255, 'z', 2.25);
    // 2.25 is exact in binary, so one decimal is a tie and rounds to the even digit, 2.2, padded
    // to five characters.
    EXPECT_STREQ(s, "-7/7/ff/z/  2.2");
}

TEST(QzString, FormatNeverWritesPastItsEstimate)
{
    QzDebugLines debug;
    CQzString s;
    // A floating value much wider than its 128-character estimate.
    s.Format("%f", 1e300);
    // 301 digits before the point, then the point and six decimals: 308 characters.
    EXPECT_EQ(s.GetLength(), 301 + 7);
    // A null text argument.
    s.Format("[%s]", s_pszNull);
    EXPECT_STREQ(s, "[(null)]");
    // An unsupported conversion ends the estimate; the output still comes out whole.
    std::string longText(500, 'q');
    s.Format("%E %s", 1.5, longText.c_str());
    EXPECT_EQ(std::string(s), "1.500000E+00 " + longText);
    // Negative width and precision from the argument list.
    s.Format("%*d|%.*s", -200, 1, -1, "abc");
    // A negative width means left-aligned in 200 columns, and a negative precision counts as none
    // given: 200 + 1 + 3 = 204.
    EXPECT_EQ(s.GetLength(), 204);
#ifndef NDEBUG
    EXPECT_NE(debug.All().find("nWidth >= 0"), std::string::npos);
#endif
    s.Format("%s", longText.c_str());
    EXPECT_EQ(std::string(s), longText);
    // With a precision the estimate reads a text argument no further, so the text needs no
    // terminator (the sanitizer's own printf check would read on, so only the estimate runs).
    const char unterminated[3] = {'a', 'b', 'c'};
    const wchar_t wideUnterminated[2] = {L'x', L'y'};
    // 3 + 1 + 2 + 1 + 1 = 8, the last 1 being the minimum for a text cut to nothing.
    EXPECT_EQ(Estimate("%.3s|%.2ls|%.0s", unterminated, wideUnterminated, unterminated), 8);
    // The format may be the string's own text.
    s = "%d!";
    // The format pointer refers to the block that receives the result, so it must stay valid until
    // the output has been made.
    s.Format(s, 42);
    EXPECT_STREQ(s, "42!");
}
