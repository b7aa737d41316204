// The SMTP transport: a frame's envelope mailed as a Base64 attachment, either to the broker's
// own mail service (streamed blocks, one Base64 group each) or to any mail server (one folded
// Base64 text for the whole envelope).
#pragma once

#include "qzkernel/QzString.h"
#include "qzlink/QzBase64.h"
#include "qzlink/QzSocketTransport.h"

class CQzArray;

class CQzSmtpTransport : public CQzSocketTransport {
public:
    CQzSmtpTransport() { m_szLine[0] = '\0'; }

    long Kind() const override { return QZ_TRANSPORT_SMTP; }
    long GetBuff(CQzChannelSocket& c, CQzBuffer& buff, int* pbLast) override;
    long PutBuff(CQzChannelSocket& c, CQzBuffer& buff, int bLast) override;

    // The conversation: greeting and HELO once connected (the greeting decides between
    // streamed blocks and one Base64 text; STARTTLS comes before HELO when TLS is asked for),
    // the envelope and head of each message, its end of data, and QUIT.
    bool NegotiatesTls() const override { return true; }
    long Start(CQzChannelSocketClient& c) override;
    long InitSend(CQzChannelSocketClient& c) override;
    long UninitSend(CQzChannelSocketClient& c) override;
    void End(CQzChannelSocketClient& c) override;

    // The sender's display name, set when the session opens, and the fields of each message,
    // set before it is sent.
    void SetMailName(const char* pszName);
    void SetMailFields(const char* pszFrom, const char* pszTo, const char* pszSubject, const char* pszText,
                       const char* pszFileName);

private:
    // QUIT; its reply code, or the failure of the exchange.
    long Quit(CQzChannelSocket& c);
    // Composes one command in m_szLine; qzInvalidParameter when it does not fit there.
    long Compose(const char* pszFormat, const char* pszArgument, int* pnLength);
    // Sends the command composed in m_szLine and reads the reply into it (see ReadReply).
    long Command(CQzChannelSocket& c, int nLength, long* pnCode, bool (*bIs)(const char* pszLine) = nullptr,
                 BOOL* pbFound = nullptr);
    // The outcome r of a step of the session's start with its reply code: a time-out breaks
    // the channel, and a reply other than nExpected fails with its text.
    long StartStep(CQzChannelSocket& c, long r, long nCode, long nExpected, const char* pszOperation);
    // Reads a reply, continuation lines included; *pbFound tells whether one of its lines
    // passed bIs (the broker's own greeting, an offer of STARTTLS).
    long ReadReply(CQzChannelSocket& c, long* pnCode, bool (*bIs)(const char* pszLine) = nullptr,
                   BOOL* pbFound = nullptr);
    // EHLO, STARTTLS and the TLS handshake, before the session's HELO; the server must offer it.
    long StartTls(CQzChannelSocket& c, const CQzString& strHelo);
    // Checks the texts of a message and splits its recipients; m_szLine is left holding
    // MAIL FROM. qzInvalidParameter for a text with a line end or a command too long.
    long CheckEnvelope(CQzArray& recipients, int* pnLength);
    // One command of InitSend; a reply other than the two codes breaks the channel.
    long InitStep(CQzChannelSocket& c, int nLength, long nExpected, long nAlso);
    // qzSMTPError with the operation's error text and the reply in m_szLine; with bBreak the
    // channel is broken first.
    long Fail(CQzChannelSocket& c, const char* pszOperation, BOOL bBreak);

    CQzBase64 m_Base64;
    // The last command composed, then the last reply line read.
    char m_szLine[QZ_LINE_SIZE];
    CQzString m_strMailName;
    CQzString m_strMailFrom;
    CQzString m_strMailTo;
    CQzString m_strMailSubject;
    CQzString m_strMailText;
    CQzString m_strMailFileName;
};
