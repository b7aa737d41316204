/*
 * Drives QzSetResult and QzGetResult against a CQzFrame and checks what lands in its RESULT
 * sub-frame: a code, a message and, when there is one, a reason. On writing, trailing line ends
 * are cut, an empty message gives way to the name of the code and an empty reason is left out. On
 * reading, the outputs are filled even when the call returns an error, so a result without a
 * reason still yields its code and message.
 */
#include <gtest/gtest.h>

#include "qzkernel/QzArray.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzResult.h"

TEST(QzResult, MissingMessageBecomesTheCodeName)
{
    CQzFrame frame;
    QzSetResult(frame, qzTimeout, nullptr, nullptr);
    EXPECT_EQ(frame.GetCount(), 1);
    long n = 0;
    EXPECT_EQ(frame.GetLong("RESULT.CODE", &n), qzSuccess);
    EXPECT_EQ(n, 22);
    CQzString s;
    EXPECT_EQ(frame.GetString("RESULT.MESSAGE", &s), qzSuccess);
    EXPECT_STREQ(s, "qzTimeout");
    EXPECT_EQ(frame.Lookup("RESULT.REASON", nullptr), qzPathError);

    // An empty message counts as none, like null above. Code 16 has no name, so the text is built
    // from its number.
    QzSetResult(frame, 16, "", nullptr);
    EXPECT_EQ(frame.GetString("RESULT.MESSAGE", &s), qzSuccess);
    EXPECT_STREQ(s, "Unknown Error = 16");
}

TEST(QzResult, TrailingCarriageReturnsGoFirstThenLineFeeds)
{
    struct {
        const char* pszMessage;
        const char* pszReason;
        const char* pszStoredMessage;
        const char* pszStoredReason;
    } cases[] = {
        {"done\n\n", nullptr, "done", nullptr},
        {"done\r\n", nullptr, "done\r", nullptr},
        {"done\n\r\r", "detail\r", "done", "detail"},
        {"ok", "a\r\n\n", "ok", "a\r"},
        {"\n\r", "\r\r", "qzPathError", nullptr},  // nothing but line ends: the code's name
    };
    // The two passes never alternate. "done\r\n" ends in a line feed, so the first pass finds no
    // carriage return and the second leaves "done\r"; "done\n\r\r" loses both returns, then the
    // line feed.
    for (const auto& c : cases) {
        CQzFrame frame;
        QzSetResult(frame, qzPathError, c.pszMessage, c.pszReason);
        long nCode = 0;
        CQzString sMessage, sReason;
        long nRead = QzGetResult(frame, &nCode, &sMessage, &sReason);
        EXPECT_EQ(nCode, qzPathError);
        EXPECT_STREQ(sMessage, c.pszStoredMessage);
        if (c.pszStoredReason) {
            EXPECT_EQ(nRead, qzSuccess);
            EXPECT_STREQ(sReason, c.pszStoredReason);
        } else {
            EXPECT_EQ(nRead, qzPathError);
            EXPECT_STREQ(sReason, "");
        }
    }
}

TEST(QzResult, NewResultWithoutReasonRemovesTheOldOne)
{
    CQzFrame frame;
    QzSetResult(frame, qzGenericError, "failed", "because");
    EXPECT_EQ(frame.GetString("RESULT.REASON", nullptr), qzSuccess);
    QzSetResult(frame, qzSuccess, "fine", nullptr);
    EXPECT_EQ(frame.Lookup("RESULT.REASON", nullptr), qzPathError);
    CQzFrame result;
    ASSERT_EQ(frame.GetFrame("RESULT", &result), qzSuccess);
    EXPECT_EQ(result.GetCount(), 2);
}

TEST(QzResult, ReadingWhatIsMissingOrMistyped)
{
    CQzFrame frame;
    long nCode = 5;
    CQzString sMessage("stale"), sReason("stale");
    EXPECT_EQ(QzGetResult(frame, &nCode, &sMessage, &sReason), qzPathError);
    EXPECT_EQ(nCode, 0);
    EXPECT_STREQ(sMessage, "");
    EXPECT_STREQ(sReason, "");

    frame.SetString("RESULT.CODE", "not a number");
    frame.SetString("RESULT.MESSAGE", "m");
    frame.SetLong("RESULT.REASON", 3);
    nCode = 5;
    // A mistyped slot does not end the reading: CODE resets nCode from 5 to 0, yet MESSAGE is
    // still delivered. Null outputs change nothing about the type check.
    EXPECT_EQ(QzGetResult(frame, &nCode, &sMessage, &sReason), qzTypeMismatch);
    EXPECT_EQ(nCode, 0);
    EXPECT_STREQ(sMessage, "m");
    EXPECT_EQ(QzGetResult(frame, nullptr, nullptr, nullptr), qzTypeMismatch);
}

TEST(QzResult, ScalarResultSlotIsReplacedButAnArrayThrows)
{
    CQzFrame frame;
    frame.SetLong("RESULT", 1);
    QzSetResult(frame, qzSuccess, "ok", nullptr);
    EXPECT_EQ(frame.GetFrame("RESULT", nullptr), qzSuccess);

    CQzFrame withArray;
    withArray.SetEmptyArray("RESULT");
    // Starting from qzSuccess makes the last check fail if nothing is thrown. The exception
    // arrives as a pointer, so the handler has to release it with Delete.
    long nThrown = qzSuccess;
    try {
        QzSetResult(withArray, qzSuccess, "ok", nullptr);
    } catch (CQzException* e) {
        nThrown = e->GetCode();
        e->Delete();
    }
    EXPECT_EQ(nThrown, qzPathError);
}
