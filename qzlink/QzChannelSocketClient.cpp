/*
 * Connects a client to its broker, directly or through a proxy, and keeps that connection usable.
 * Open runs in a fixed order: socket, TCP connection, TLS where asked for (inside a CONNECT tunnel
 * when there is a proxy), then the transport's own start. Any failing step closes the socket
 * again, and the channel counts as connected only after the last. The send and receive hooks pass
 * straight to the transport, and ReconnectIfEnded repeats Open with the same time-out when the
 * connection can no longer be used.
 */
#include "qzlink/QzChannelSocketClient.h"

#include <cstdio>
#include <cstring>

#include "qzkernel/QzReturnCode.h"

const char QZ_CLIENT_IDENTITY[] = "qz_client_kit";
const char QZ_DEFAULT_TCP_PORT[] = "23789";
const char QZ_DEFAULT_HTTP_PORT[] = "80";

namespace {

// Host and port appear twice, in the request line and in the Host field, so formatting it takes
// four arguments.
const char kTunnelHead[] = "CONNECT %s:%s HTTP/1.1\r\nHost: %s:%s\r\n\r\n";

}  // namespace

CQzChannelSocketClient::CQzChannelSocketClient(const char* pszHost, const char* pszService)
    : CQzChannelSocket(pszHost, pszService, 0, QZ_MIN_CHUNK_SIZE), m_bViaProxy(FALSE), m_bKeptAlive(TRUE),
      m_bTunnel(FALSE)
{
}

long CQzChannelSocketClient::InitSend()
{
    return Transport().InitSend(*this);
}

long CQzChannelSocketClient::UninitSend()
{
    return Transport().UninitSend(*this);
}

long CQzChannelSocketClient::InitRecv()
{
    return Transport().InitRecv(*this);
}

long CQzChannelSocketClient::Close()
{
    // The transport ends its session while connected only (SMTP's QUIT).
    if (m_bConnected)
        Transport().End(*this);
    // Runs whatever came of the transport's farewell, so the socket is released in either case.
    return CloseSocket();
}

long CQzChannelSocketClient::Open(int, int nTimeout)
{
    m_nTimeout = nTimeout;
    if (m_nUserType != 0)
        return qzWrongUserType;
    // A socket left from an earlier Open is not leaked.
    CloseSocket();
    m_bKeptAlive = TRUE;
    m_bTunnel = FALSE;
    if (m_bTlsAsked && !CQzTlsSession::Supported()) {
        m_strText = "TLS/TLS is not supported in this build of the kit";
        return qzNotSupported;
    }
    SQzSocketAddress address{};
    long r = PrepareSocket(&address, TRUE);
    if (r != qzSuccess) {
        // m_bConnected is still off here, as it is at each failure below, so Close releases the
        // socket without the transport's farewell.
        Close();
        return r;
    }
    if (!*m_pszHost) {
        Close();
        return qzBrokerNeeded;
    }
    if (std::strcmp(m_pszHost, ".") == 0)
        SetHost(GetLocalHostName());
    // Taken after the "." host has been replaced, since SetHost may change the text this points
    // to.
    const char* pszTarget = m_pszHost;
    m_bViaProxy = FALSE;
    if (*m_pszProxyAddress) {
        pszTarget = m_pszProxyAddress;
        m_bViaProxy = TRUE;
    } else if (*m_pszProxyPort) {
        Close();
        return qzProxyNeeded;
    }
    // Off through a proxy; OpenTunnel turns it on again once a tunnel stands.
    m_bStreaming = !m_bViaProxy;
    r = Connect(pszTarget, address);
    // TLS has to run before the transport's start so that its first bytes are already encrypted. A
    // transport that negotiates TLS itself is skipped here.
    if (r == qzSuccess && m_bTlsAsked && !Transport().NegotiatesTls())
        r = OpenTls();
    if (r == qzSuccess)
        r = Transport().Start(*this);
    if (r != qzSuccess) {
        Close();
        return r;
    }
    m_bConnected = TRUE;
    SetError(qzSuccess);
    return qzSuccess;
}

long CQzChannelSocketClient::Connect(const char* pszTarget, SQzSocketAddress address)
{
    long nUnreachable = m_bViaProxy ? qzInvalidProxy : qzInvalidBroker;
    // A dotted address needs no lookup. Otherwise the host entry is allocated once, reused by
    // later calls and freed by the base destructor.
    if (!QzParseIPv4(pszTarget, &address.nAddress)) {
        if (!m_pHostEntry)
            m_pHostEntry = new SQzHostEntry{};
        if (!QzLookupHost(pszTarget, m_pHostEntry)) {
            m_strText.Format("Connect/Unknown host %s", pszTarget);
            return nUnreachable;
        }
        address.nAddress = m_pHostEntry->nAddress;
    }
    QzConnectResult c = QzSocketConnect(m_hSocket, address);
    if (c == QZ_CONNECT_FAILED) {
        m_strText.Format("Connect/Unable to connect (%d)", QzSocketLastError());
        return nUnreachable;
    }
    if (c == QZ_CONNECT_PENDING) {
        // A negative time-out counts as 0, so the wait ends at once and does not run without
        // limit.
        QzWaitResult w = QzSocketWaitWritable(m_hSocket, m_nTimeout < 0 ? 0 : m_nTimeout);
        if (w == QZ_WAIT_FAILED) {
            m_strText.Format("Connect/Error while waiting for the connection (%d)", QzSocketLastError());
            return qzGenericOpenError;
        }
        if (w == QZ_WAIT_TIMEOUT) {
            m_strText.Format("Connect/No connection within %d ms", m_nTimeout);
            return qzTimeout;
        }
        // A refused connection also makes the socket writable; its pending error tells.
        int nPending = QzSocketPendingError(m_hSocket);
        if (nPending != 0) {
            m_strText.Format("Connect/Connection refused or unreachable (%d)", nPending);
            return m_bViaProxy ? qzProxyNotResponding : qzBrokerNotResponding;
        }
    }
    QzSocketSetNoDelay(m_hSocket);
    return qzSuccess;
}

long CQzChannelSocketClient::OpenTls()
{
    // The proxy must first open a path to the broker, as the handshake is meant for the broker and
    // not for the proxy.
    if (m_bViaProxy) {
        long r = OpenTunnel();
        if (r != qzSuccess)
            return r;
    }
    return StartTls(m_nTimeout);
}

long CQzChannelSocketClient::OpenTunnel()
{
    // Both texts go into the request unchanged, so one that does not fit a request line is refused
    // before anything is sent.
    if (!QzIsRequestLineText(m_pszHost) || !QzIsRequestLineText(m_pszService))
        return qzHTTPError;
    int n = std::snprintf(m_pszHttpHeader, QZ_HTTP_HEADER_SIZE, kTunnelHead, m_pszHost, m_pszService, m_pszHost,
                          m_pszService);
    // snprintf returns the length it needed, so a value equal to the buffer size already means the
    // request was cut short.
    if (n < 0 || n >= QZ_HTTP_HEADER_SIZE)
        return qzHTTPError;
    long r = WriteText(m_pszHttpHeader, n, m_nTimeout);
    int nCount = 0;
    CQzString strProtocol, strStatus, strReason;
    // The answer may reuse the request's buffer, as the request has been written out by then.
    // Reading stops right at the blank line, leaving the first bytes of the tunnel for the TLS
    // handshake.
    if (r == qzSuccess)
        r = ReadHttpHeader(m_pszHttpHeader, &nCount, strProtocol, strStatus, strReason, m_nTimeout);
    if (r != qzSuccess)
        return r;
    if (QzReadDecimal(strStatus, 999) != 200) {
        m_strText.Format("Connect/The proxy refused a tunnel to %s:%s: %s %s", m_pszHost, m_pszService,
                         static_cast<const char*>(strStatus), static_cast<const char*>(strReason));
        return qzHTTPError;
    }
    // Through the tunnel the server is spoken to as directly.
    m_bTunnel = TRUE;
    m_bStreaming = TRUE;
    return qzSuccess;
}

// Meant to be called before a write. It opens a new connection when the peer has ended the old one
// or when m_bKeptAlive is off, even if the peer still holds its end open; Open sets the flag
// again.
long CQzChannelSocketClient::ReconnectIfEnded()
{
    // A channel that is not open stays as it is: the next write reports it.
    if (m_hSocket == QZ_INVALID_SOCKET)
        return qzSuccess;
    bool bEnded = TlsSession() ? TlsSession()->PeerClosed() : QzSocketPeerClosed(m_hSocket);
    if (m_bKeptAlive && !bEnded)
        return qzSuccess;
    // Named with its class so that an override in a derived class is not run instead.
    return CQzChannelSocketClient::Open(0, m_nTimeout);
}
