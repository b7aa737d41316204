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

private:
    // Connects again, before a request, when the proxy or the server has ended the connection
    // that the last exchange used; an HTTP/1.0 proxy commonly closes after every response.
    long ReconnectIfEnded();
    // Whether the connection of the response head just read serves another request.
    BOOL ResponseKeepsAlive(const CQzString& strProtocol) const;
    // Resolves the target and connects the prepared socket to it (steps after PrepareSocket).
    long Connect(const char* pszTarget, SQzSocketAddress address);
    // Takes the body length of a response through a proxy from its head.
    long ReadContentLength();
    // Composes one command in m_pszLine; qzInvalidParameter when it does not fit there.
    long SMTPCompose(const char* pszFormat, const char* pszArgument, int* pnLength);
    // Sends the command composed in m_pszLine and reads the reply into it.
    long SMTPCommand(int nLength, long* pnCode);
    // Reads a reply, continuation lines included; *pbBroker tells whether one of its lines is
    // the broker's own greeting.
    long SMTPReadReply(long* pnCode, BOOL* pbBroker = nullptr);
    // Checks the texts of a message and splits its recipients; m_pszLine is left holding
    // MAIL FROM. qzInvalidParameter for a text with a line end or a command too long.
    long SMTPCheckEnvelope(CQzArray& recipients, int* pnLength);
    // One command of SMTPInitSend; a reply other than the two codes breaks the channel.
    long SMTPInitStep(int nLength, long nExpected, long nAlso);
    // qzSMTPError with the operation's error text and the reply in m_pszLine; with bBreak
    // the channel is broken first.
    long SMTPFail(const char* pszOperation, BOOL bBreak);
};
