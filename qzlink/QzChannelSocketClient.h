// The socket channel an endpoint uses to reach the broker over TCP: it connects directly or
// through an HTTP proxy within the channel's time-out and carries frames as framed blocks
// (direct transport) or as HTTP/1.0 requests and responses on a kept-alive connection.
#pragma once

#include "qzlink/QzChannelSocket.h"

class CQzArray;

// The kit's identity in HTTP request paths and the SMTP greeting.
extern const char QZ_CLIENT_IDENTITY[];
// Default ports of the transports.
extern const char QZ_DEFAULT_TCP_PORT[];
extern const char QZ_DEFAULT_HTTP_PORT[];

class CQzChannelSocketClient : public CQzChannelSocket {
public:
    // Host text (broker address) and service text (port).
    CQzChannelSocketClient(const char* pszHost, const char* pszService);

    long InitSend() override;
    long UninitSend() override;
    long InitRecv() override;
    // Connects within the time-out (ms); the access mode is not used.
    long Open(int nMode, int nTimeout) override;
    long Close() override;

    BOOL IsViaProxy() const { return m_bViaProxy; }
    // TRUE while TLS travels to the server inside a CONNECT tunnel through the proxy.
    BOOL IsTunneled() const { return m_bTunnel; }

    // Composes the request head and sends it: a complete head to the broker, or an open head
    // with the absolute URL to a proxy (the body's length line follows with the body).
    long HTTPInitSend();
    // Reads the response head; anything but status 200 breaks the channel.
    long HTTPInitRecv();

    // The SMTP conversation: greeting and HELO once connected (the greeting decides between
    // streamed blocks and one Base64 text), the envelope and head of each message, its end of
    // data, and QUIT.
    long SMTPOpen();
    long SMTPInitSend();
    long SMTPUninitSend();
    long SMTPClose();

protected:
    BOOL m_bViaProxy;
    // FALSE once the last response through a proxy has said that its connection ends with it.
    BOOL m_bKeptAlive;
    BOOL m_bTunnel;

private:
    // Connects again, before a request, when the proxy or the server has ended the connection
    // that the last exchange used; an HTTP/1.0 proxy commonly closes after every response.
    long ReconnectIfEnded();
    // Whether the connection of the response head just read serves another request.
    BOOL ResponseKeepsAlive(const CQzString& strProtocol) const;
    // Resolves the target and connects the prepared socket to it (steps after PrepareSocket).
    long Connect(const char* pszTarget, SQzSocketAddress address);
    // TLS on the connected socket: through a proxy, inside a tunnel to the server first.
    long OpenTls();
    // Asks the proxy for a tunnel to the server (CONNECT) and reads its answer.
    long OpenTunnel();
    // Requests go to a proxy in its own form (absolute URL, length of each body).
    bool UsesProxyForm() const { return m_bViaProxy && !m_bTunnel; }
    // Takes the body length of a response through a proxy from its head.
    long ReadContentLength();
    // Composes one command in m_pszLine; qzInvalidParameter when it does not fit there.
    long SMTPCompose(const char* pszFormat, const char* pszArgument, int* pnLength);
    // Sends the command composed in m_pszLine and reads the reply into it (see SMTPReadReply).
    long SMTPCommand(int nLength, long* pnCode, bool (*bIs)(const char* pszLine) = nullptr, BOOL* pbFound = nullptr);
    // The outcome r of a step of the session's start with its reply code: a time-out breaks
    // the channel, and a reply other than nExpected fails with its text.
    long SMTPStartStep(long r, long nCode, long nExpected, const char* pszOperation);
    // Reads a reply, continuation lines included; *pbFound tells whether one of its lines
    // passed bIs (the broker's own greeting, an offer of STARTTLS).
    long SMTPReadReply(long* pnCode, bool (*bIs)(const char* pszLine) = nullptr, BOOL* pbFound = nullptr);
    // EHLO, STARTTLS and the TLS handshake, before the session's HELO; the server must offer it.
    long SMTPStartTls(const CQzString& strHelo);
    // Checks the texts of a message and splits its recipients; m_pszLine is left holding
    // MAIL FROM. qzInvalidParameter for a text with a line end or a command too long.
    long SMTPCheckEnvelope(CQzArray& recipients, int* pnLength);
    // One command of SMTPInitSend; a reply other than the two codes breaks the channel.
    long SMTPInitStep(int nLength, long nExpected, long nAlso);
    // qzSMTPError with the operation's error text and the reply in m_pszLine; with bBreak
    // the channel is broken first.
    long SMTPFail(const char* pszOperation, BOOL bBreak);
};
