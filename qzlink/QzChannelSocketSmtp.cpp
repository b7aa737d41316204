// The SMTP transport of the socket client: a frame's envelope mailed as a Base64 attachment.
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

void CQzChannelSocket::SetMailName(const char* pszName)
{
    m_strMailName = pszName;
}

void CQzChannelSocket::SetMailFields(const char* pszFrom, const char* pszTo, const char* pszSubject,
                                     const char* pszText, const char* pszFileName)
{
    m_strMailFrom = pszFrom;
    m_strMailTo = pszTo;
    m_strMailSubject = pszSubject;
    m_strMailText = pszText;
    m_strMailFileName = pszFileName;
}

long CQzChannelSocket::SMTPPutBuff(CQzBuffer& buff, int bLast)
{
    return QzCatchCode([&]() -> long {
        long nLength = buff.GetLength();
        if (m_bStreaming) {
            // Every block travels as one padded group of exactly m_nMaxBlock bytes; a longer
            // one would lose its tail.
            if (nLength <= 0 || nLength > m_nMaxBlock || !FitsEncoded(m_nMaxBlock))
                return qzBuffError;
            CQzBuffer block = buff.Mid(0, m_nMaxBlock);
            CQzBuffer area(nullptr, m_Base64.EncodedLength(m_nMaxBlock));
            if (!area.IsValid())
                return qzOutOfMemory;
            long r = m_Base64.Encode(block.GetData(), m_nMaxBlock, area.GetData(), static_cast<int>(area.GetLength()));
            return r == qzSuccess ? CQzChannel::PutBuff(area, bLast) : r;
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
        return CQzChannel::PutBuff(area, bLast);
    });
}

long CQzChannelSocket::SMTPGetBuff(CQzBuffer& buff)
{
    if (m_nMaxBlock <= 0 || !FitsEncoded(m_nMaxBlock))
        return qzBuffError;
    if (buff.GetLength() != m_nMaxBlock)
        buff = CQzBuffer(nullptr, m_nMaxBlock);
    if (!buff.IsValid())
        return qzOutOfMemory;
    CQzBuffer area(nullptr, m_Base64.EncodedLength(m_nMaxBlock));
    if (!area.IsValid())
        return qzOutOfMemory;
    long r = CQzChannel::GetBuff(area, nullptr);
    if (r != qzSuccess)
        return r;
    // Both areas are bounded by the block size, far below the range of an int.
    return m_Base64.Decode(area.GetData(), static_cast<int>(area.GetLength()), buff.GetData(),
                           static_cast<int>(buff.GetLength()));
}

long CQzChannelSocketClient::SMTPCompose(const char* pszFormat, const char* pszArgument, int* pnLength)
{
    int n = std::snprintf(m_pszLine, QZ_LINE_SIZE, pszFormat, pszArgument);
    if (n < 0 || n >= QZ_LINE_SIZE) {
        m_pszLine[0] = '\0';
        return qzInvalidParameter;
    }
    *pnLength = n;
    return qzSuccess;
}

long CQzChannelSocketClient::SMTPReadReply(long* pnCode, bool (*bIs)(const char* pszLine), BOOL* pbFound)
{
    if (pbFound)
        *pbFound = FALSE;
    for (int i = 0; i < kMaxReplyLines; ++i) {
        int nCount = 0;
        long r = ReadLine(m_pszLine, &nCount, pnCode, QzGetInternalTimeout());
        if (r != qzSuccess)
            return r;
        if (bIs && pbFound && bIs(m_pszLine))
            *pbFound = TRUE;
        if (!IsContinuationLine(m_pszLine))
            return qzSuccess;
    }
    return qzSMTPError;
}

long CQzChannelSocketClient::SMTPCommand(int nLength, long* pnCode, bool (*bIs)(const char* pszLine), BOOL* pbFound)
{
    long r = WriteText(m_pszLine, nLength, QzGetInternalTimeout());
    return r == qzSuccess ? SMTPReadReply(pnCode, bIs, pbFound) : r;
}

long CQzChannelSocketClient::SMTPFail(const char* pszOperation, BOOL bBreak)
{
    CQzString strText;
    strText.Format("Error during %s: SMTP error string=%s", pszOperation, m_pszLine);
    // Breaking sends QUIT, whose reply must not take the place of the one that failed.
    if (bBreak)
        Break(qzSMTPError);
    m_strText = strText;
    return qzSMTPError;
}

long CQzChannelSocketClient::SMTPStartStep(long r, long nCode, long nExpected, const char* pszOperation)
{
    if (r == qzTimeout)
        return Break(qzInternalTimeout);
    if (r != qzSuccess)
        return r;
    return nCode == nExpected ? qzSuccess : SMTPFail(pszOperation, TRUE);
}

long CQzChannelSocketClient::SMTPOpen()
{
    long nCode = 0;
    BOOL bBroker = FALSE;
    long r = SMTPReadReply(&nCode, IsBrokerGreeting, &bBroker);
    if ((r = SMTPStartStep(r, nCode, 220, "SMTPOpen")) != qzSuccess)
        return r;
    CQzString strHelo;
    if (bBroker) {
        if (!QzIsMailLineText(m_strMailName))
            return qzInvalidParameter;
        strHelo.Format("%s.%s", static_cast<const char*>(m_strMailName), QZ_CLIENT_IDENTITY);
    } else {
        strHelo = GetHostOfficialName();
    }
    m_bStreaming = bBroker;
    if (m_bTlsAsked && (r = SMTPStartTls(strHelo)) != qzSuccess)
        return r;
    int nLength = 0;
    r = SMTPCompose("HELO %s\r\n", strHelo, &nLength);
    if (r == qzSuccess)
        r = SMTPCommand(nLength, &nCode);
    return SMTPStartStep(r, nCode, 250, "SMTPOpen");
}

long CQzChannelSocketClient::SMTPStartTls(const CQzString& strHelo)
{
    int nLength = 0;
    long nCode = 0;
    BOOL bOffered = FALSE;
    long r = SMTPCompose("EHLO %s\r\n", strHelo, &nLength);
    if (r == qzSuccess)
        r = SMTPCommand(nLength, &nCode, OffersStartTls, &bOffered);
    if ((r = SMTPStartStep(r, nCode, 250, "SMTPStartTls")) != qzSuccess)
        return r;
    // TLS was asked for: a server that does not offer it is not spoken to in plain text.
    if (!bOffered) {
        Break(qzSMTPError);
        m_strText = "TLS/the mail server does not offer STARTTLS";
        return qzSMTPError;
    }
    SMTPCompose("%s", "STARTTLS\r\n", &nLength);
    r = SMTPCommand(nLength, &nCode);
    if ((r = SMTPStartStep(r, nCode, 220, "SMTPStartTls")) != qzSuccess)
        return r;
    return StartTls(m_nTimeout);
}

long CQzChannelSocketClient::SMTPCheckEnvelope(CQzArray& recipients, int* pnLength)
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
            r = SMTPCompose("RCPT TO:<%s>\r\n", strTo, pnLength);
    }
    // MAIL FROM is composed last: it is the first command to leave.
    return r == qzSuccess ? SMTPCompose("MAIL FROM:<%s>\r\n", m_strMailFrom, pnLength) : r;
}

long CQzChannelSocketClient::SMTPInitStep(int nLength, long nExpected, long nAlso)
{
    long nCode = 0;
    long r = SMTPCommand(nLength, &nCode);
    if (r != qzSuccess)
        return r;
    return nCode == nExpected || nCode == nAlso ? qzSuccess : SMTPFail("SMTPInitSend", TRUE);
}

long CQzChannelSocketClient::SMTPInitSend()
{
    // Every text is checked and every command known to fit before the first one leaves, so
    // that a refusal never leaves a transaction half begun.
    CQzArray recipients;
    int nLength = 0;
    long r = SMTPCheckEnvelope(recipients, &nLength);
    if (r == qzSuccess)
        r = SMTPInitStep(nLength, 250, 250);
    CQzString strTo;
    for (long i = 0; r == qzSuccess && i < recipients.GetCount(); ++i) {
        recipients.GetAt(i, &strTo);
        SMTPCompose("RCPT TO:<%s>\r\n", strTo, &nLength);
        r = SMTPInitStep(nLength, 250, 251);
    }
    if (r == qzSuccess) {
        SMTPCompose("%s", "DATA\r\n", &nLength);
        r = SMTPInitStep(nLength, 354, 354);
    }
    if (r != qzSuccess)
        return r;
    CQzString strHead = QzMailHead(m_strMailName, m_strMailFrom, m_strMailTo, m_strMailSubject, NowDateText(),
                                   QzMailBodyText(m_strMailText), m_strMailFileName);
    return WriteText(strHead, strHead.GetLength(), QzGetInternalTimeout());
}

long CQzChannelSocketClient::SMTPUninitSend()
{
    long r = WriteText(QZ_MAIL_END_OF_DATA, static_cast<int>(std::strlen(QZ_MAIL_END_OF_DATA)),
                       QzGetInternalTimeout());
    long nCode = 0;
    if (r == qzSuccess)
        r = SMTPReadReply(&nCode);
    if (r != qzSuccess)
        return r;
    if (nCode != 250)
        return SMTPFail("SMTPUninitSend", FALSE);
    // The broker's service lists the peers it reached in this reply; the endpoint reads it.
    m_strText = m_pszLine;
    return qzSuccess;
}

long CQzChannelSocketClient::SMTPClose()
{
    // Cleared first: a failure below closes the channel again, which must not repeat QUIT.
    m_bConnected = FALSE;
    int nLength = 0;
    SMTPCompose("%s", "QUIT\r\n", &nLength);
    long nCode = 0;
    long r = SMTPCommand(nLength, &nCode);
    if (r == qzTimeout)
        return qzInternalTimeout;
    if (r != qzSuccess)
        return r;
    return nCode == 221 ? qzSuccess : SMTPFail("SMTPClose", FALSE);
}
