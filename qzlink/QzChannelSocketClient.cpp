#include "qzlink/QzChannelSocketClient.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "qzkernel/QzReturnCode.h"

const char QZ_CLIENT_IDENTITY[] = "qz_client_kit";
const char QZ_DEFAULT_TCP_PORT[] = "23789";
const char QZ_DEFAULT_HTTP_PORT[] = "80";

namespace {

const char kDirectHead[] =
    "POST /%s_%s_%s_%s_%s.html HTTP/1.0\r\nPragma: no-cache\r\nConnection: Keep-Alive\r\n"
    "Content-Length: 100\r\n\r\n";
const char kTunnelHead[] = "CONNECT %s:%s HTTP/1.1\r\nHost: %s:%s\r\n\r\n";
const char kProxyHead[] =
    "POST http://%s:%s/%s_%s_%s_%s_%s_via_proxy.html HTTP/1.0\r\nPragma: no-cache\r\n"
    "Connection: Keep-Alive\r\n";

// A text that can stand in a request line: no blank and no control character, so that it
// cannot end the line or add header lines of its own.
bool IsRequestLineText(const char* psz)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(psz); *p; ++p) {
        if (*p <= ' ' || *p == 0x7F)
            return false;
    }
    return true;
}

// The value of the header line pszName of an HTTP head, in lower case (header names and these
// values are case-insensitive); empty when the head has no such line.
std::string LowerHeaderValue(const char* pszHead, const char* pszName)
{
    size_t nName = std::strlen(pszName);
    for (const char* p = std::strstr(pszHead, "\r\n"); p; p = std::strstr(p + 2, "\r\n")) {
        const char* pLine = p + 2;
        size_t i = 0;
        while (i < nName && std::tolower(static_cast<unsigned char>(pLine[i])) == pszName[i])
            ++i;
        if (i < nName || pLine[nName] != ':')
            continue;
        std::string value(pLine + nName + 1, std::strcspn(pLine + nName + 1, "\r\n"));
        for (char& c : value)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return value;
    }
    return std::string();
}

// The decimal number at the start of psz; -1 when there is none or it is above nMax.
long ReadDecimal(const char* psz, long nMax)
{
    if (*psz < '0' || *psz > '9')
        return -1;
    long n = 0;
    for (; *psz >= '0' && *psz <= '9'; ++psz) {
        n = n * 10 + (*psz - '0');
        if (n > nMax)
            return -1;
    }
    return n;
}

}  // namespace

CQzChannelSocketClient::CQzChannelSocketClient(const char* pszHost, const char* pszService)
    : CQzChannelSocket(pszHost, pszService, 0, QZ_MIN_CHUNK_SIZE), m_bViaProxy(FALSE), m_bKeptAlive(TRUE),
      m_bTunnel(FALSE)
{
}

long CQzChannelSocketClient::InitSend()
{
    if (m_nTransport == QZ_TRANSPORT_HTTP)
        return HTTPInitSend();
    if (m_nTransport == QZ_TRANSPORT_SMTP)
        return SMTPInitSend();
    return qzSuccess;
}

long CQzChannelSocketClient::UninitSend()
{
    if (m_nTransport == QZ_TRANSPORT_SMTP)
        return SMTPUninitSend();
    return qzSuccess;
}

long CQzChannelSocketClient::InitRecv()
{
    if (m_nTransport == QZ_TRANSPORT_HTTP)
        return HTTPInitRecv();
    return qzSuccess;
}

long CQzChannelSocketClient::Close()
{
    // QUIT is tried while connected only; its outcome does not keep the socket open.
    if (m_nTransport == QZ_TRANSPORT_SMTP && m_bConnected)
        SMTPClose();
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
        Close();
        return r;
    }
    if (!*m_pszHost) {
        Close();
        return qzBrokerNeeded;
    }
    if (std::strcmp(m_pszHost, ".") == 0)
        SetHost(GetLocalHostName());
    const char* pszTarget = m_pszHost;
    m_bViaProxy = FALSE;
    if (*m_pszProxyAddress) {
        pszTarget = m_pszProxyAddress;
        m_bViaProxy = TRUE;
    } else if (*m_pszProxyPort) {
        Close();
        return qzProxyNeeded;
    }
    m_bStreaming = !m_bViaProxy;
    r = Connect(pszTarget, address);
    if (r == qzSuccess && m_bTlsAsked && m_nTransport != QZ_TRANSPORT_SMTP)
        r = OpenTls();
    if (r == qzSuccess && m_nTransport == QZ_TRANSPORT_SMTP)
        r = SMTPOpen();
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
    if (m_bViaProxy) {
        long r = OpenTunnel();
        if (r != qzSuccess)
            return r;
    }
    return StartTls(m_nTimeout);
}

long CQzChannelSocketClient::OpenTunnel()
{
    if (!IsRequestLineText(m_pszHost) || !IsRequestLineText(m_pszService))
        return qzHTTPError;
    int n = std::snprintf(m_pszHttpHeader, QZ_HTTP_HEADER_SIZE, kTunnelHead, m_pszHost, m_pszService, m_pszHost,
                          m_pszService);
    if (n < 0 || n >= QZ_HTTP_HEADER_SIZE)
        return qzHTTPError;
    long r = WriteText(m_pszHttpHeader, n, m_nTimeout);
    int nCount = 0;
    CQzString strProtocol, strStatus, strReason;
    if (r == qzSuccess)
        r = ReadHttpHeader(m_pszHttpHeader, &nCount, strProtocol, strStatus, strReason, m_nTimeout);
    if (r != qzSuccess)
        return r;
    if (ReadDecimal(strStatus, 999) != 200) {
        m_strText.Format("Connect/The proxy refused a tunnel to %s:%s: %s %s", m_pszHost, m_pszService,
                         static_cast<const char*>(strStatus), static_cast<const char*>(strReason));
        return qzHTTPError;
    }
    // Through the tunnel the server is spoken to as directly.
    m_bTunnel = TRUE;
    m_bStreaming = TRUE;
    return qzSuccess;
}

long CQzChannelSocketClient::HTTPInitSend()
{
    const char* texts[] = {m_strUrlEndpoint, m_strUrlPeer, m_strUrlMode, m_pszHost, m_pszService};
    for (const char* psz : texts) {
        if (!IsRequestLineText(psz))
            return qzHTTPError;
    }
    int n = UsesProxyForm() ? std::snprintf(m_pszHttpHeader, QZ_HTTP_HEADER_SIZE, kProxyHead, m_pszHost, m_pszService,
                                        static_cast<const char*>(m_strUrlEndpoint),
                                        static_cast<const char*>(m_strUrlPeer),
                                        static_cast<const char*>(m_strUrlMode), "0", QZ_CLIENT_IDENTITY)
                        : std::snprintf(m_pszHttpHeader, QZ_HTTP_HEADER_SIZE, kDirectHead,
                                        static_cast<const char*>(m_strUrlEndpoint),
                                        static_cast<const char*>(m_strUrlPeer),
                                        static_cast<const char*>(m_strUrlMode), "0", QZ_CLIENT_IDENTITY);
    // A head that does not fit its buffer is refused whole: nothing of it is sent.
    if (n < 0 || n >= QZ_HTTP_HEADER_SIZE) {
        m_pszHttpHeader[0] = '\0';
        return qzHTTPError;
    }
    long r = ReconnectIfEnded();
    if (r != qzSuccess)
        return r;
    return WriteText(m_pszHttpHeader, n, QzGetInternalTimeout());
}

long CQzChannelSocketClient::ReconnectIfEnded()
{
    // A channel that is not open stays as it is: the next write reports it.
    if (m_hSocket == QZ_INVALID_SOCKET)
        return qzSuccess;
    bool bEnded = TlsSession() ? TlsSession()->PeerClosed() : QzSocketPeerClosed(m_hSocket);
    if (m_bKeptAlive && !bEnded)
        return qzSuccess;
    return CQzChannelSocketClient::Open(0, m_nTimeout);
}

BOOL CQzChannelSocketClient::ResponseKeepsAlive(const CQzString& strProtocol) const
{
    std::string connection = LowerHeaderValue(m_pszHttpHeader, "connection");
    // HTTP/1.0 keeps a connection only when asked to; later versions unless told otherwise.
    if (std::strcmp(strProtocol, "HTTP/1.0") == 0)
        return connection.find("keep-alive") != std::string::npos;
    return connection.find("close") == std::string::npos;
}

long CQzChannelSocketClient::HTTPInitRecv()
{
    int nCount = 0;
    CQzString strProtocol, strStatus, strReason;
    long r = ReadHttpHeader(m_pszHttpHeader, &nCount, strProtocol, strStatus, strReason, m_nTimeout);
    if (r != qzSuccess)
        return r;
    if (ReadDecimal(strStatus, 999) != 200) {
        m_strText.Format("Error during HTTPInitRecv: HTTP error string=%s", static_cast<const char*>(strReason));
        return Break(qzHTTPError);
    }
    if (!UsesProxyForm())
        return qzSuccess;
    m_bKeptAlive = ResponseKeepsAlive(strProtocol);
    return ReadContentLength();
}

long CQzChannelSocketClient::ReadContentLength()
{
    // The header line by its name, whatever its case, and never a match inside another line.
    std::string value = LowerHeaderValue(m_pszHttpHeader, "content-length");
    size_t nStart = value.find_first_not_of(" \t");
    if (nStart == std::string::npos)
        return qzHTTPError;
    // A negative, missing or absurd length is refused before anything is allocated for it.
    long n = ReadDecimal(value.c_str() + nStart, QZ_HTTP_MAX_CONTENT_LENGTH);
    if (n < 0)
        return qzHTTPError;
    m_nExpectedLength = static_cast<int32_t>(n);
    return qzSuccess;
}
