/*
 * Composes the texts of a two-part MIME message without sending them. The message is QzMailHead's
 * result, then the attachment's Base64 text, then QZ_MAIL_END_OF_DATA. QzMailHead inserts its
 * arguments unchecked, so header texts have to pass QzIsMailLineText, and the body
 * QzIsMailBodyText and QzMailBodyText, beforehand.
 */
#include "qzlink/QzMailText.h"

#include <cstring>
#include <string>

// The two dashes after the boundary close the last part; the line with a lone dot ends the SMTP
// data.
const char QZ_MAIL_END_OF_DATA[] = "\r\n\r\n--unique-boundary-1--\r\n\r\n.\r\n";

namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The boundary also stands in QZ_MAIL_END_OF_DATA and QzIsMailBodyText; all three must change
// together.
const char kHead[] =
    "From: %s <%s>\r\n"
    "X-Mailer: Korvale QZ Sendmail 1.0\r\n"
    "X-Accept-Language: fr\r\n"
    "MIME-Version: 1.0\r\n"
    "To: %s\r\n"
    "Subject: %s\r\n"
    "Date: %s\r\n"
    "Content-type: multipart/mixed; Boundary=unique-boundary-1\r\n"
    "Content-Disposition: inline\r\n"
    "\r\n"
    "--unique-boundary-1\r\n"
    "Content-Type: text/plain; charset=iso-8859-1\r\n"
    "Content-Disposition: inline\r\n"
    "Content-Transfer-Encoding: 8bit\r\n"
    "\r\n"
    "%s\r\n"
    "\r\n"
    "--unique-boundary-1\r\n"
    "Content-type: application/octet-stream; name=%s\r\n"
    "Content-Disposition: attachment; filename=%s\r\n"
    "Content-transfer-encoding: base64\r\n"
    "\r\n";

}  // namespace

CQzString QzMailDateText(const CQzDateTime& time)
{
    // A month outside the calendar has no abbreviation rather than one read past the table.
    const char* pszMonth = time.m_nMonth >= 1 && time.m_nMonth <= 12 ? kMonths[time.m_nMonth - 1] : "";
    CQzString str;
    // The precision pads with zeros: day 5, month 3, year 2024 at 7:08:09 gives "05 Mar 2024
    // 07:08:09".
    str.Format("%2.2d %s %4.4d %2.2d:%2.2d:%2.2d", time.m_nDay, pszMonth, time.m_nYear, time.m_nHour,
               time.m_nMinute, time.m_nSecond);
    return str;
}

BOOL QzIsMailLineText(const char* psz)
{
    for (; *psz; ++psz) {
        if (*psz == '\r' || *psz == '\n')
            return FALSE;
    }
    return TRUE;
}

BOOL QzIsMailBodyText(const char* psz)
{
    static const char kBoundary[] = "--unique-boundary-1";
    for (const char* pLine = psz; pLine; ) {
        if (std::strncmp(pLine, kBoundary, sizeof(kBoundary) - 1) == 0)
            return FALSE;
        // CR and LF each start a new line here, so a CR LF merely adds an empty one.
        pLine = std::strpbrk(pLine, "\r\n");
        if (pLine)
            ++pLine;
    }
    return TRUE;
}

CQzString QzMailBodyText(const char* pszText)
{
    std::string out;
    // Starts true so that a dot opening the text is doubled as well: ".a\n." becomes "..a", CR LF,
    // "..".
    bool bLineStart = true;
    for (const char* p = pszText; *p; ++p) {
        if (bLineStart && *p == '.')
            out += '.';
        bLineStart = false;
        if (*p == '\r' || *p == '\n') {
            if (*p == '\r' && p[1] == '\n')
                ++p;
            out += "\r\n";
            bLineStart = true;
            continue;
        }
        out += *p;
    }
    return CQzString(out.c_str());
}

CQzString QzMailHead(const char* pszName, const char* pszFrom, const char* pszTo, const char* pszSubject,
                     const char* pszDate, const char* pszText, const char* pszFileName)
{
    CQzString str;
    str.Format(kHead, pszName, pszFrom, pszTo, pszSubject, pszDate, pszText, pszFileName, pszFileName);
    return str;
}
