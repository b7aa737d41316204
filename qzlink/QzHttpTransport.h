// The HTTP transport: frames as HTTP/1.0 requests and responses on a kept-alive connection,
// directly to the broker (a fixed head, the body in largest blocks) or through a proxy (an
// absolute URL and the body's true length).
#pragma once

#include "qzkernel/QzString.h"
#include "qzlink/QzSocketTransport.h"

// A text that can stand in a request line: no blank and no control character, so that it
// cannot end the line or add header lines of its own.
bool QzIsRequestLineText(const char* psz);
// The decimal number at the start of psz; -1 when there is none or it is above nMax.
long QzReadDecimal(const char* psz, long nMax);

class CQzHttpTransport : public CQzSocketTransport {
public:
    long Kind() const override { return QZ_TRANSPORT_HTTP; }
    long GetBuff(CQzChannelSocket& c, CQzBuffer& buff, int* pbLast) override;
    long PutBuff(CQzChannelSocket& c, CQzBuffer& buff, int bLast) override;
    // Composes the request head and sends it: a complete head to the broker, or an open head
    // with the absolute URL to a proxy (the body's length line follows with the body).
    long InitSend(CQzChannelSocketClient& c) override;
    // Reads the response head; anything but status 200 breaks the channel.
    long InitRecv(CQzChannelSocketClient& c) override;

    // Parts of the request path: endpoint name, peer name, communication mode.
    void SetUrlParts(const char* pszEndpoint, const char* pszPeer, const char* pszMode);

private:
    // Whether the connection of the response head just read serves another request.
    static BOOL ResponseKeepsAlive(const CQzChannelSocketClient& c, const CQzString& strProtocol);
    // Takes the body length of a response through a proxy from its head.
    static long ReadContentLength(CQzChannelSocketClient& c);

    CQzString m_strUrlEndpoint;
    CQzString m_strUrlPeer;
    CQzString m_strUrlMode;
};
