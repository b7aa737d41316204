// A short tour of the data library's basic types: strings, return codes, dates and slot
// paths. Run it with `make demo`.
#include <cstdio>

#include "qzkernel/QzKernel.h"

static void ShowStrings()
{
    CQzString greeting = "Hello";
    CQzString copy = greeting;  // shares the same text block, no allocation
    copy += ", broker";         // builds a new block; greeting is unchanged
    std::printf("string copied, then appended to: '%s' stays, the copy is '%s' (%d bytes)\n",
                static_cast<const char*>(greeting), static_cast<const char*>(copy), copy.GetLength());
    CQzString upper = copy;
    upper.MakeUpper();  // takes a private copy before changing the text in place
    std::printf("string operations: MakeUpper '%s', Mid(2, 3) '%s', Find(\"broker\") %d\n",
                static_cast<const char*>(upper), static_cast<const char*>(copy.Mid(2, 3)),
                copy.Find("broker"));
}

static void ShowReturnCodes()
{
    const long codes[] = {qzSuccess, qzTimeout, qzPathError, qzChannelBroken, 16};
    for (long nCode : codes)
        std::printf("return code %ld is named %s\n", nCode, static_cast<const char*>(QzGetReturnCodeName(nCode)));
    try {
        QzThrowException(qzInvalidParameter, "count must be positive", "got -1");
    } catch (CQzException* e) {
        std::printf("exception caught: code %s, message '%s', reason '%s'\n",
                    static_cast<const char*>(QzGetReturnCodeName(e->GetCode())),
                    e->GetMessage(), e->GetReason());
        e->Delete();
    }
}

static void ShowDates()
{
    CQzDateTime now;
    CQzDateTime launch(2026, 12, 21, 7, 5, 0);
    std::printf("date now: %s\n", static_cast<const char*>(now.Format()));
    std::printf("date fixed: %s (%s now)\n", static_cast<const char*>(launch.Format()),
                launch.Compare(now) < 0 ? "before" : "not before");
}

static void ShowPaths()
{
    CQzPath line = CQzPath("order") + "lines" + 3L + "qty";
    std::printf("slot path from its parts: %s\n", static_cast<const char*>(line));
    std::printf("number texts of a Long, a Double and a Byte: %s %s %s\n", static_cast<const char*>(QzLongToString(-2147483647L - 1)),
                static_cast<const char*>(QzDoubleToString(2.5)),
                static_cast<const char*>(QzByteToString(200)));
}

int main()
{
    ShowStrings();
    ShowReturnCodes();
    ShowDates();
    ShowPaths();
    return 0;
}
