// A transport the socket channel carries: how each block is shaped on the wire and, on the
// client's side, the conversation around the blocks (the session's start, request and response
// heads, message envelopes, the session's end). The channel delegates to the one it carries;
// a transport keeps its own settings and nothing of the connection.
#pragma once

#include "qzkernel/QzBuffer.h"

class CQzChannelSocket;
class CQzChannelSocketClient;

// Transports carried over the socket.
const long QZ_TRANSPORT_DIRECT = 0;
const long QZ_TRANSPORT_SMTP = 1;
const long QZ_TRANSPORT_HTTP = 3;

// Sizes of the reply-line and HTTP-header buffers, terminating NUL included.
const int QZ_LINE_SIZE = 512;
const int QZ_HTTP_HEADER_SIZE = 8192;
// The largest body an HTTP response may announce; a larger Content-Length is refused.
const long QZ_HTTP_MAX_CONTENT_LENGTH = 256L * 1024 * 1024;

class CQzSocketTransport {
public:
    CQzSocketTransport() = default;
    CQzSocketTransport(const CQzSocketTransport&) = delete;
    CQzSocketTransport& operator=(const CQzSocketTransport&) = delete;
    virtual ~CQzSocketTransport() = default;

    // QZ_TRANSPORT_DIRECT, QZ_TRANSPORT_SMTP or QZ_TRANSPORT_HTTP.
    virtual long Kind() const = 0;
    // Whether blocks travel as the channel frames them; the others reshape every block.
    virtual bool CarriesPlainBlocks() const { return false; }
    // One block of the channel c, shaped as this transport carries it.
    virtual long GetBuff(CQzChannelSocket& c, CQzBuffer& buff, int* pbLast) = 0;
    virtual long PutBuff(CQzChannelSocket& c, CQzBuffer& buff, int bLast) = 0;

    // The client's conversation. Whether the transport brings TLS up itself within its own
    // conversation; the others get it as soon as the connection is made.
    virtual bool NegotiatesTls() const { return false; }
    // Once the client c is connected (and TLS runs, unless NegotiatesTls).
    virtual long Start(CQzChannelSocketClient& c);
    virtual long InitSend(CQzChannelSocketClient& c);
    virtual long InitRecv(CQzChannelSocketClient& c);
    virtual long UninitSend(CQzChannelSocketClient& c);
    // Before a connected client closes its socket; the outcome does not keep it open.
    virtual void End(CQzChannelSocketClient& c);
};
