#include "qzkernel/QzResult.h"

#include "qzkernel/QzReturnCode.h"

namespace {

// Every trailing "\r" first, then every trailing "\n": "done\r\n" keeps its "\r".
CQzString TrimLineEnds(const char* psz)
{
    CQzString s(psz);
    int n = s.GetLength();
    const char* p = s;
    while (n > 0 && p[n - 1] == '\r')
        --n;
    while (n > 0 && p[n - 1] == '\n')
        --n;
    return n == s.GetLength() ? s : s.Left(n);
}

}  // namespace

void QzSetResult(CQzCollection& frame, long nCode, const char* pszMessage, const char* pszReason)
{
    frame["RESULT.CODE"].SetLong(nCode);
    // The message is never empty, also when it held nothing but line ends.
    CQzString sMessage = TrimLineEnds(pszMessage);
    if (sMessage.IsEmpty())
        sMessage = QzGetReturnCodeName(nCode);
    frame["RESULT.MESSAGE"].SetString(sMessage);
    CQzString sReason = TrimLineEnds(pszReason);
    if (!sReason.IsEmpty()) {
        frame["RESULT.REASON"].SetString(sReason);
        return;
    }
    // A stale reason never survives a new result; a missing one is no failure.
    frame.Remove("RESULT.REASON");
}

long QzGetResult(CQzCollection& frame, long* pnCode, CQzString* psMessage, CQzString* psReason)
{
    if (pnCode) {
        *pnCode = 0;
        frame.GetLong("RESULT.CODE", pnCode);
    }
    if (psMessage) {
        psMessage->Empty();
        frame.GetString("RESULT.MESSAGE", psMessage);
    }
    if (psReason)
        psReason->Empty();
    return frame.GetString("RESULT.REASON", psReason);
}
