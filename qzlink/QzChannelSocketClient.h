// The socket channel an endpoint uses to reach the broker over TCP: it connects directly or
// through an HTTP proxy within the channel's time-out and leaves the conversation around the
// blocks (HTTP heads, SMTP commands) to the transport it carries.
#pragma once

#include "qzlink/QzChannelSocket.h"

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

protected:
    BOOL m_bViaProxy;
    // FALSE once the last response through a proxy has said that its connection ends with it.
    BOOL m_bKeptAlive;
    BOOL m_bTunnel;

private:
    // The HTTP transport reconnects, and learns from each response whether it may keep the
    // connection.
    friend class CQzHttpTransport;

    // Connects again, before a request, when the proxy or the server has ended the connection
    // that the last exchange used; an HTTP/1.0 proxy commonly closes after every response.
    long ReconnectIfEnded();
    // Resolves the target and connects the prepared socket to it (steps after PrepareSocket).
    long Connect(const char* pszTarget, SQzSocketAddress address);
    // TLS on the connected socket: through a proxy, inside a tunnel to the server first.
    long OpenTls();
    // Asks the proxy for a tunnel to the server (CONNECT) and reads its answer.
    long OpenTunnel();
    // Requests go to a proxy in its own form (absolute URL, length of each body).
    bool UsesProxyForm() const { return m_bViaProxy && !m_bTunnel; }
};
