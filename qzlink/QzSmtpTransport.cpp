#include "qzlink/QzSmtpTransport.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "qzkernel/QzArray.h"
#include "qzkernel/QzDateTime.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzRegistry.h"
#include "qzkernel/QzReturnCode.h"
#include "qzkernel/platform/QzClock.h"
#include "qzlink/QzChannelSocketClient.h"
#include "qzlink/QzMailText.h"

namespace {

// The greeting of the broker's own mail service, which takes the envelope as streamed blocks.
const char kBrokerGreeting[] = "Korvale Tarnwell Broker SMTP Service Ready";
// A reply of more lines than this is not followed any further.
const int kMaxReplyLines = 100;
// Bytes per line of a folded Base64 text: 76 characters, the MIME line length.
const int kFoldBytes = 57;

// TRUE when the Base64 text of n bytes has a length that fits a 32-bit count.
bool FitsEncoded(long n)
{
    return n >= 0 && n <= INT32_MAX / 4 * 3;
}

bool IsContinuationLine(const char* pszLine)
{
    return std::strlen(pszLine) > 3 && pszLine[3] == '-';
}

bool IsBrokerGreeting(const char* pszLine)
{
    return std::strstr(pszLine, kBrokerGreeting) != nullptr;
}

// An EHLO reply line that offers STARTTLS ("250-STARTTLS"), in any case.
bool OffersStartTls(const char* pszLine)
{
    const char kKeyword[] = "STARTTLS";
    if (std::strlen(pszLine) < 4 + sizeof(kKeyword) - 1)
        return false;
    const char* p = pszLine + 4;
    for (size_t i = 0; i < sizeof(kKeyword) - 1; ++i) {
        if (std::toupper(static_cast<unsigned char>(p[i])) != kKeyword[i])
            return false;
    }
    return p[sizeof(kKeyword) - 1] == '\0' || p[sizeof(kKeyword) - 1] == ' ';
}

CQzString NowDateText()
{
    SYSTEMTIME st{};
    QzGetLocalTime(&st);
    return QzMailDateText(CQzDateTime(st));
}

}  // namespace

void CQzSmtpTransport::SetMailName(const char* pszName)
{
    m_strMailName = pszName;
}

void CQzSmtpTransport::SetMailFields(const char* pszFrom, const char* pszTo, const char* pszSubject,
                                     const char* pszText, const char* pszFileName)
{
    m_strMailFrom = pszFrom;
    m_strMailTo = pszTo;
    m_strMailSubject = pszSubject;
    m_strMailText = pszText;
    m_strMailFileName = pszFileName;
}

long CQzSmtpTransport::PutBuff(CQzChannelSocket& c, CQzBuffer& buff, int bLast)
{
    return QzCatchCode([&]() -> long {
        long nLength = buff.GetLength();
        if (c.m_bStreaming) {
            // Every block travels as one padded group of exactly m_nMaxBlock bytes; a longer
            // one would lose its tail.
            if (nLength <= 0 || nLength > c.m_nMaxBlock || !FitsEncoded(c.m_nMaxBlock))
                return qzBuffError;
            CQzBuffer block = buff.Mid(0, c.m_nMaxBlock);
            CQzBuffer area(nullptr, m_Base64.EncodedLength(c.m_nMaxBlock));
            if (!area.IsValid())
                return qzOutOfMemory;
            long r = m_Base64.Encode(block.GetData(), c.m_nMaxBlock, area.GetData(), static_cast<int>(area.GetLength()));
            return r == qzSuccess ? c.CQzChannel::PutBuff(area, bLast) : r;
        }
        if (nLength < 0)
            return qzBuffError;
        if (nLength == 0)
            return qzSuccess;
        if (!FitsEncoded(nLength))
            return qzOutOfMemory;
        // One Base64 text for the whole envelope, in lines of 76 characters: mail servers refuse
        // longer lines, and the decoder skips the line ends.
        int64_t nLines = (nLength + kFoldBytes - 1) / kFoldBytes;
        int64_t nArea = m_Base64.EncodedLength(static_cast<int>(nLength)) + 2 * (nLines - 1);
        if (nArea > INT32_MAX)
            return qzOutOfMemory;
        CQzBuffer area(nullptr, static_cast<long>(nArea));
        if (!area.IsValid())
            return qzOutOfMemory;
        char* pOut = area.GetData();
        for (long nDone = 0; nDone < nLength; nDone += kFoldBytes) {
            if (nDone > 0) {
                *pOut++ = '\r';
                *pOut++ = '\n';
            }
            int nCount = static_cast<int>(nLength - nDone < kFoldBytes ? nLength - nDone : kFoldBytes);
            int nText = m_Base64.EncodedLength(nCount);
            long r = m_Base64.Encode(buff.GetData() + nDone, nCount, pOut, nText);
            if (r != qzSuccess)
                return r;
            pOut += nText;
        }
        return c.CQzChannel::PutBuff(area, bLast);
    });
}

long CQzSmtpTransport::GetBuff(CQzChannelSocket& c, CQzBuffer& buff, int* pbLast)
{
    if (pbLast)
        *pbLast = 0;
    if (c.m_nMaxBlock <= 0 || !FitsEncoded(c.m_nMaxBlock))
        return qzBuffError;
    if (buff.GetLength() != c.m_nMaxBlock)
        buff = CQzBuffer(nullptr, c.m_nMaxBlock);
    if (!buff.IsValid())
        return qzOutOfMemory;
    CQzBuffer area(nullptr, m_Base64.EncodedLength(c.m_nMaxBlock));
    if (!area.IsValid())
        return qzOutOfMemory;
    long r = c.CQzChannel::GetBuff(area, nullptr);
    if (r != qzSuccess)
        return r;
    // Both areas are bounded by the block size, far below the range of an int.
    return m_Base64.Decode(area.GetData(), static_cast<int>(area.GetLength()), buff.GetData(),
                           static_cast<int>(buff.GetLength()));
}

long CQzSmtpTransport::Compose(const char* pszFormat, const char* pszArgument, int* pnLength)
{
    int n = std::snprintf(m_szLine, QZ_LINE_SIZE, pszFormat, pszArgument);
    if (n < 0 || n >= QZ_LINE_SIZE) {
        m_szLine[0] = '\0';
        return qzInvalidParameter;
    }
    *pnLength = n;
    return qzSuccess;
}

long CQzSmtpTransport::ReadReply(CQzChannelSocket& c, long* pnCode, bool (*bIs)(const char* pszLine), BOOL* pbFound)
{
    if (pbFound)
        *pbFound = FALSE;
    for (int i = 0; i < kMaxReplyLines; ++i) {
        int nCount = 0;
        long r = c.ReadLine(m_szLine, &nCount, pnCode, QzGetInternalTimeout());
        if (r != qzSuccess)
            return r;
        if (bIs && pbFound && bIs(m_szLine))
            *pbFound = TRUE;
        if (!IsContinuationLine(m_szLine))
            return qzSuccess;
    }
    return qzSMTPError;
}

long CQzSmtpTransport::Command(CQzChannelSocket& c, int nLength, long* pnCode, bool (*bIs)(const char* pszLine),
                               BOOL* pbFound)
{
    long r = c.WriteText(m_szLine, nLength, QzGetInternalTimeout());
    return r == qzSuccess ? ReadReply(c, pnCode, bIs, pbFound) : r;
}

long CQzSmtpTransport::Fail(CQzChannelSocket& c, const char* pszOperation, BOOL bBreak)
{
    CQzString strText;
    strText.Format("Error during %s: SMTP error string=%s", pszOperation, m_szLine);
    // Breaking sends QUIT, whose reply must not take the place of the one that failed.
    if (bBreak)
        c.Break(qzSMTPError);
    c.m_strText = strText;
    return qzSMTPError;
}

long CQzSmtpTransport::StartStep(CQzChannelSocket& c, long r, long nCode, long nExpected, const char* pszOperation)
{
    if (r == qzTimeout)
        return c.Break(qzInternalTimeout);
    if (r != qzSuccess)
        return r;
    return nCode == nExpected ? qzSuccess : Fail(c, pszOperation, TRUE);
}

long CQzSmtpTransport::Start(CQzChannelSocketClient& c)
{
    long nCode = 0;
    BOOL bBroker = FALSE;
    long r = ReadReply(c, &nCode, IsBrokerGreeting, &bBroker);
    if ((r = StartStep(c, r, nCode, 220, "SMTPOpen")) != qzSuccess)
        return r;
    CQzString strHelo;
    if (bBroker) {
        if (!QzIsMailLineText(m_strMailName))
            return qzInvalidParameter;
        strHelo.Format("%s.%s", static_cast<const char*>(m_strMailName), QZ_CLIENT_IDENTITY);
    } else {
        strHelo = CQzChannelSocket::GetHostOfficialName();
    }
    c.m_bStreaming = bBroker;
    if (c.UsesTls() && (r = StartTls(c, strHelo)) != qzSuccess)
        return r;
    int nLength = 0;
    r = Compose("HELO %s\r\n", strHelo, &nLength);
    if (r == qzSuccess)
        r = Command(c, nLength, &nCode);
    return StartStep(c, r, nCode, 250, "SMTPOpen");
}

long CQzSmtpTransport::StartTls(CQzChannelSocket& c, const CQzString& strHelo)
{
    int nLength = 0;
    long nCode = 0;
    BOOL bOffered = FALSE;
    long r = Compose("EHLO %s\r\n", strHelo, &nLength);
    if (r == qzSuccess)
        r = Command(c, nLength, &nCode, OffersStartTls, &bOffered);
    if ((r = StartStep(c, r, nCode, 250, "SMTPStartTls")) != qzSuccess)
        return r;
    // TLS was asked for: a server that does not offer it is not spoken to in plain text.
    if (!bOffered) {
        c.Break(qzSMTPError);
        c.m_strText = "TLS/the mail server does not offer STARTTLS";
        return qzSMTPError;
    }
    Compose("%s", "STARTTLS\r\n", &nLength);
    r = Command(c, nLength, &nCode);
    if ((r = StartStep(c, r, nCode, 220, "SMTPStartTls")) != qzSuccess)
        return r;
    return c.StartTls(c.m_nTimeout);
}

long CQzSmtpTransport::CheckEnvelope(CQzArray& recipients, int* pnLength)
{
    const char* fields[] = {m_strMailName, m_strMailFrom, m_strMailTo, m_strMailSubject, m_strMailFileName};
    for (const char* psz : fields) {
        if (!QzIsMailLineText(psz))
            return qzInvalidParameter;
    }
    if (!QzIsMailBodyText(m_strMailText))
        return qzInvalidParameter;
    long r = QzCatchCode([&]() { return QzSplit(m_strMailTo, ',', recipients); });
    CQzString strTo;
    for (long i = 0; r == qzSuccess && i < recipients.GetCount(); ++i) {
        r = recipients.GetAt(i, &strTo);
        if (r == qzSuccess)
            r = Compose("RCPT TO:<%s>\r\n", strTo, pnLength);
    }
    // MAIL FROM is composed last: it is the first command to leave.
    return r == qzSuccess ? Compose("MAIL FROM:<%s>\r\n", m_strMailFrom, pnLength) : r;
}

long CQzSmtpTransport::InitStep(CQzChannelSocket& c, int nLength, long nExpected, long nAlso)
{
    long nCode = 0;
    long r = Command(c, nLength, &nCode);
    if (r != qzSuccess)
        return r;
    return nCode == nExpected || nCode == nAlso ? qzSuccess : Fail(c, "SMTPInitSend", TRUE);
}

long CQzSmtpTransport::InitSend(CQzChannelSocketClient& c)
{
    // Every text is checked and every command known to fit before the first one leaves, so
    // that a refusal never leaves a transaction half begun.
    CQzArray recipients;
    int nLength = 0;
    long r = CheckEnvelope(recipients, &nLength);
    if (r == qzSuccess)
        r = InitStep(c, nLength, 250, 250);
    CQzString strTo;
    for (long i = 0; r == qzSuccess && i < recipients.GetCount(); ++i) {
        recipients.GetAt(i, &strTo);
        Compose("RCPT TO:<%s>\r\n", strTo, &nLength);
        r = InitStep(c, nLength, 250, 251);
    }
    if (r == qzSuccess) {
        Compose("%s", "DATA\r\n", &nLength);
        r = InitStep(c, nLength, 354, 354);
    }
    if (r != qzSuccess)
        return r;
    CQzString strHead = QzMailHead(m_strMailName, m_strMailFrom, m_strMailTo, m_strMailSubject, NowDateText(),
                                   QzMailBodyText(m_strMailText), m_strMailFileName);
    return c.WriteText(strHead, strHead.GetLength(), QzGetInternalTimeout());
}

long CQzSmtpTransport::UninitSend(CQzChannelSocketClient& c)
{
    long r = c.WriteText(QZ_MAIL_END_OF_DATA, static_cast<int>(std::strlen(QZ_MAIL_END_OF_DATA)),
                         QzGetInternalTimeout());
    long nCode = 0;
    if (r == qzSuccess)
        r = ReadReply(c, &nCode);
    if (r != qzSuccess)
        return r;
    if (nCode != 250)
        return Fail(c, "SMTPUninitSend", FALSE);
    // The broker's service lists the peers it reached in this reply; the endpoint reads it.
    c.m_strText = m_szLine;
    return qzSuccess;
}

void CQzSmtpTransport::End(CQzChannelSocketClient& c)
{
    Quit(c);
}

long CQzSmtpTransport::Quit(CQzChannelSocket& c)
{
    // Cleared first: a failure below closes the channel again, which must not repeat QUIT.
    c.m_bConnected = FALSE;
    int nLength = 0;
    Compose("%s", "QUIT\r\n", &nLength);
    long nCode = 0;
    long r = Command(c, nLength, &nCode);
    if (r == qzTimeout)
        return qzInternalTimeout;
    if (r != qzSuccess)
        return r;
    return nCode == 221 ? qzSuccess : Fail(c, "SMTPClose", FALSE);
}
