// A short tour of the data library's basic types: strings, return codes, dates and slot
// paths. Run it with `make demo`.
#include <cstdio>

#include "qzkernel/QzKernel.h"

static void ShowStrings()
{
    CQzString greeting = "Hello";
    CQzString copy = greeting;  // shares the same text block, no allocation
    copy += ", broker";         // builds a new block; greeting is unchanged
    std::printf("strings:   '%s' and '%s' (%d bytes)\n", static_cast<const char*>(greeting),
                static_cast<const char*>(copy), copy.GetLength());
    CQzString upper = copy;
    upper.MakeUpper();  // takes a private copy before changing the text in place
    std::printf("           upper '%s', middle '%s', find \"broker\" at %d\n",
                static_cast<const char*>(upper), static_cast<const char*>(copy.Mid(2, 3)),
                copy.Find("broker"));
}

static void ShowReturnCodes()
{
    const long codes[] = {qzSuccess, qzTimeout, qzPathError, qzChannelBroken, 16};
    for (long nCode : codes)
        std::printf("code %4ld: %s\n", nCode, static_cast<const char*>(QzGetReturnCodeName(nCode)));
    try {
        QzThrowException(qzInvalidParameter, "count must be positive", "got -1");
    } catch (CQzException* e) {
        std::printf("caught:    %s (%s): %s\n", static_cast<const char*>(QzGetReturnCodeName(e->GetCode())),
                    e->GetMessage(), e->GetReason());
        e->Delete();
    }
}

static void ShowDates()
{
    CQzDateTime now;
    CQzDateTime launch(2026, 12, 21, 7, 5, 0);
    std::printf("now:       %s\n", static_cast<const char*>(now.Format()));
    std::printf("launch:    %s (%s now)\n", static_cast<const char*>(launch.Format()),
                launch.Compare(now) < 0 ? "before" : "not before");
}

static void ShowPaths()
{
    CQzPath line = CQzPath("order") + "lines" + 3L + "qty";
    std::printf("path:      %s\n", static_cast<const char*>(line));
    std::printf("numbers:   %s %s %s\n", static_cast<const char*>(QzLongToString(-2147483647L - 1)),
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
