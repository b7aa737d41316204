/*
 * Checks the error state an object carries, the lookup from return code to name, and an exception
 * that holds a code and two texts. Exceptions travel by pointer, so a handler reads what it needs
 * and then calls Delete on the object. QzCatchCode wraps that pattern, turning a throw into an
 * ordinary return value.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "qzkernel/QzException.h"
#include "qzkernel/QzObject.h"
#include "qzkernel/QzReturnCode.h"

TEST(QzObject, ErrorStateAndCopy)
{
    CQzObject a;
    EXPECT_EQ(a.GetError(), 0);
    EXPECT_TRUE(a.IsValid());
    EXPECT_EQ(a.SetError(qzPathError), qzPathError);
    EXPECT_FALSE(a.IsValid());
    // Copying carries the error state along, so b starts out invalid with the code set on a.
    CQzObject b(a);
    EXPECT_EQ(b.GetError(), qzPathError);
    EXPECT_EQ(b.Reserved1(), 6);
}

TEST(QzReturnCode, NamesOfEveryRangeAndUnknownNumbers)
{
    // The rows sit on both sides of the gaps between code ranges: 15 is named and 16 is not, 97 is
    // named and 98 is not. An unnamed number is formatted into the text, sign included.
    struct {
        long nCode;
        const char* pszName;
    } cases[] = {
        {0, "qzSuccess"},
        {1, "qzGenericError"},
        {15, "qzUnknownRequest"},
        {16, "Unknown Error = 16"},
        {17, "qzBrokerNeeded"},
        {19, "Unknown Error = 19"},
        {39, "Unknown Error = 39"},
        {85, "Unknown Error = 85"},
        {86, "qzInvalidPassword"},
        {97, "qzProxyNotResponding"},
        {98, "Unknown Error = 98"},
        {102, "qzQZSQLDatabaseError"},
        {111, "qzQZSQLLoginFailed"},
        {112, "Unknown Error = 112"},
        {120, "qzQZSQLTableOrViewAlreadyExists"},
        {130, "qzQZSQLODBCDriverError"},
        {180, "qzQZSQLInternalError"},
        {200, "qzExtensionUnknownRequest"},
        {301, "qzNotesNotFound"},
        {309, "qzNotesNotInitialized"},
        {401, "qzTextOpenFileError"},
        {404, "qzFileNameMissing"},
        {1000, "qzRasGenericError"},
        {1004, "qzRasNoPhoneBookEntryError"},
        {1005, "Unknown Error = 1005"},
        {1012, "qzRasConnected"},
        {-3, "Unknown Error = -3"},
        {-2147483647L - 1, "Unknown Error = -2147483648"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(QzGetReturnCodeName(c.nCode), c.pszName) << c.nCode;
}

TEST(QzReturnCode, EveryNamedCodeNamesItself)
{
    // The enumeration and the name table are written from one list; check that they agree.
    EXPECT_STREQ(QzGetReturnCodeName(qzInternalTimeout), "qzInternalTimeout");
    EXPECT_STREQ(QzGetReturnCodeName(qzHTTPError), "qzHTTPError");
    EXPECT_STREQ(QzGetReturnCodeName(qzCheckError), "qzCheckError");
    // Probes -10 to 1099 and adds one for each number whose lookup is not null. Adding or removing
    // a named code in that span means changing the 135 below.
    int nNamed = 0;
    for (long n = -10; n < 1100; ++n)
        nNamed += QzFindReturnCodeName(n) != nullptr;
    EXPECT_EQ(nNamed, 135);
}

TEST(QzException, DefaultAndExplicitValues)
{
    CQzException e;
    EXPECT_EQ(e.GetCode(), 1);
    EXPECT_STREQ(e.GetMessage(), "Unknown error");
    EXPECT_STREQ(e.GetReason(), "");

    // Null texts are stored as empty strings, so the getters still return usable pointers.
    CQzException f(qzTimeout, nullptr, nullptr);
    ASSERT_NE(f.GetMessage(), nullptr);
    ASSERT_NE(f.GetReason(), nullptr);
    EXPECT_STREQ(f.GetMessage(), "");

    f.SetMessage("first");
    f.SetMessage("second");  // the first copy is freed (checked by the leak sanitizer)
    f.SetReason(nullptr);
    f.SetCode(qzPathError);
    EXPECT_STREQ(f.GetMessage(), "second");
    EXPECT_STREQ(f.GetReason(), "");
    EXPECT_EQ(f.GetCode(), qzPathError);
}

TEST(QzException, ThrownByPointerAndCaughtIntoACode)
{
    try {
        QzThrowException(38, nullptr, nullptr);
        FAIL() << "QzThrowException returned";
    } catch (CQzException* e) {
        EXPECT_EQ(e->GetCode(), 38);
        EXPECT_STREQ(e->GetMessage(), "");
        EXPECT_STREQ(e->GetReason(), "");
        // Delete comes last because the code and texts are read from the object.
        e->Delete();
    }
    // The lambda spells out its long result because, with no return statement, it would otherwise
    // deduce void.
    long nCode = QzCatchCode([]() -> long { QzThrowException(qzTimeout, "late", "peer"); });
    EXPECT_EQ(nCode, qzTimeout);
    EXPECT_EQ(QzCatchCode([] { return 5L; }), 5);
}
