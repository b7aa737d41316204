/*
 * Moves a channel's bytes over a non-blocking TCP socket, in the clear or through a TLS session.
 * GetBuff and PutBuff go to the chosen transport, which uses the block and text methods here;
 * those come down to IoRecv and IoSend, where the presence of m_pTls decides between session and
 * socket. Bytes read ahead are served before the socket is asked. A closed peer or a failed
 * transfer breaks the channel and leaves its reason in m_strText, while a plain time-out is
 * returned without breaking it, unless a text was already partly read.
 */
#include "qzlink/QzChannelSocket.h"

#include <cstring>
#include <new>
#include <string>

#include "qzkernel/QzReturnCode.h"

CQzChannelSocket::CQzChannelSocket(const char* pszHost, const char* pszService, long nUserType,
                                   long nChunkSize)
    : CQzChannel(pszHost, pszService, nUserType, 0, FALSE, nChunkSize),
      m_hSocket(QZ_INVALID_SOCKET),
      m_pHostEntry(nullptr),
      m_pszHttpHeader(new (std::nothrow) char[QZ_HTTP_HEADER_SIZE]),
      m_bTlsAsked(FALSE)
{
    // A constructor has no return code, so a failure is kept as the channel's error; AdoptSocket
    // checks it before it calls the channel connected.
    if (!QzSocketLayerReady()) {
        SetError(qzGenericError);
        return;
    }
    if (!m_pszHttpHeader) {
        SetError(qzOutOfMemory);
        return;
    }
    m_pszHttpHeader[0] = '\0';
}

CQzChannelSocket::CQzChannelSocket(QZSOCKET hAccepted, long nChunkSize)
    : CQzChannelSocket(".", "", 1, nChunkSize)
{
    AdoptSocket(hAccepted);
}

void CQzChannelSocket::AdoptSocket(QZSOCKET hAccepted)
{
    // The descriptor is stored before the checks, so it belongs to the channel even when they fail
    // and CloseSocket still closes it.
    m_hSocket = hAccepted;
    m_bConnected = GetError() == qzSuccess && SetNonBlocking() == qzSuccess;
}

CQzChannelSocket::~CQzChannelSocket()
{
    // Derived parts are already gone here, so the calls name this class's own steps instead of
    // relying on an override.
    CQzChannelSocket::Abort();
    CloseSocket();
    delete[] m_pszHttpHeader;
    delete m_pHostEntry;
}

void CQzChannelSocket::SetTransport(long nTransport)
{
    if (nTransport == QZ_TRANSPORT_HTTP)
        m_pTransport = &m_http;
    else if (nTransport == QZ_TRANSPORT_SMTP)
        m_pTransport = &m_smtp;
    else
        m_pTransport = &m_framed;
}

long CQzChannelSocket::Close()
{
    return CloseSocket();
}

// The state is reset whatever the close reported: a failure is returned once, and a second call
// finds no socket and succeeds. The orderly path is for a connected channel; a socket whose
// opening failed halfway is closed plainly.
long CQzChannelSocket::CloseSocket()
{
    bool bClosed = true;
    if (m_hSocket != QZ_INVALID_SOCKET) {
        // A connection closed in order first lets the peer read everything sent on it, the
        // closing alert of TLS included.
        bool bInOrder = m_bConnected && ClosesInOrder();
        if (bInOrder && m_pTls)
            m_pTls->Shutdown();
        bClosed = bInOrder ? QzSocketCloseGracefully(m_hSocket, QZ_CLOSE_WAIT_TIMEOUT) : QzSocketClose(m_hSocket);
    }
    m_pTls.reset();
    m_bConnected = FALSE;
    m_hSocket = QZ_INVALID_SOCKET;
    DropBufferedInput();
    return bClosed ? qzSuccess : qzGenericCloseError;
}

void CQzChannelSocket::SetTls(BOOL bUse, const SQzTlsClientSettings& settings)
{
    // Takes effect at the next Open; a session already running is left as it is.
    m_bTlsAsked = bUse;
    m_tlsSettings = settings;
}

namespace {

// The return code a failed handshake or TLS transfer gives.
long TlsReturnCode(QzTlsFailure nFailure)
{
    // Several failures share one code: an expired certificate and a wrong host name both give
    // qzConnectionDenied. The exact reason stays in m_strText, which the callers fill from the
    // session's error text.
    switch (nFailure) {
    case QZ_TLS_TIMEOUT:
        return qzTimeout;
    case QZ_TLS_NOT_SUPPORTED:
        return qzNotSupported;
    case QZ_TLS_SETTINGS:
        return qzInvalidParameter;
    case QZ_TLS_PLAINTEXT_PEER:
        return qzInvalidProtocol;
    case QZ_TLS_UNTRUSTED:
    case QZ_TLS_EXPIRED:
    case QZ_TLS_WRONG_HOST:
    case QZ_TLS_NO_CLIENT_CERT:
        return qzConnectionDenied;
    case QZ_TLS_CLOSED:
        return qzPeerChannelBroken;
    default:
        return qzChannelBroken;
    }
}

}  // namespace

long CQzChannelSocket::StartTls(long nTimeout)
{
    // Works on a copy so that the host filled in as server name does not stick in m_tlsSettings.
    // After a change of host, the next handshake then checks the new name and not the old one.
    SQzTlsClientSettings settings = m_tlsSettings;
    if (settings.strServerName.empty())
        settings.strServerName = m_pszHost;
    return Handshake([&](CQzTlsSession& tls) { return tls.Connect(m_hSocket, settings, nTimeout < 0 ? 0 : nTimeout); });
}

long CQzChannelSocket::AcceptTls(const CQzTlsServerContext& context, long nTimeout)
{
    if (m_hSocket == QZ_INVALID_SOCKET)
        return qzChannelBroken;
    return Handshake([&](CQzTlsSession& tls) { return tls.Accept(m_hSocket, context, nTimeout < 0 ? 0 : nTimeout); });
}

// The session stays local until the step succeeds, because IoRecv and IoSend use TLS as soon as
// m_pTls is set. On a failure the error text is copied first, then the session is destroyed on
// return.
template <typename Step>
long CQzChannelSocket::Handshake(Step step)
{
    std::unique_ptr<CQzTlsSession> pTls(new (std::nothrow) CQzTlsSession);
    if (!pTls)
        return qzOutOfMemory;
    QzTlsFailure nFailure = step(*pTls);
    if (nFailure != QZ_TLS_OK) {
        m_strText.Format("TLS/%s", pTls->ErrorText().c_str());
        return TlsReturnCode(nFailure);
    }
    m_pTls = std::move(pTls);
    return qzSuccess;
}

long CQzChannelSocket::SetMode(int)
{
    return qzSuccess;
}

long CQzChannelSocket::GetType(CQzString& strType)
{
    strType = "Socket";
    return qzSuccess;
}

CQzString CQzChannelSocket::GetLocalHostName()
{
    return GetHostName();
}

CQzString CQzChannelSocket::GetLocalAddress()
{
    return GetHostAddress();
}

long CQzChannelSocket::Abort()
{
    return qzSuccess;
}

void CQzChannelSocket::TransportHook()
{
}

long CQzChannelSocket::BreakWithError(const char* pszFormat, long nCode)
{
    // Read before anything else is called, since a later call could replace the last socket error.
    int nError = QzSocketLastError();
    m_strText.Format(pszFormat, nError);
    return Break(nCode);
}

long CQzChannelSocket::IoRecv(char* p, int n)
{
    // A negative count would become a huge size_t, so it is taken as zero.
    size_t nCount = static_cast<size_t>(n > 0 ? n : 0);
    return m_pTls ? m_pTls->Recv(p, nCount) : QzSocketRecv(m_hSocket, p, nCount);
}

long CQzChannelSocket::IoSend(const char* p, int n)
{
    size_t nCount = static_cast<size_t>(n > 0 ? n : 0);
    return m_pTls ? m_pTls->Send(p, nCount) : QzSocketSend(m_hSocket, p, nCount);
}

bool CQzChannelSocket::IoWouldBlock() const
{
    // Ask this directly after the transfer: without TLS it looks at the last socket error, which
    // another call may change.
    return m_pTls ? m_pTls->WouldBlock() : QzSocketWouldBlock(QzSocketLastError());
}

long CQzChannelSocket::BreakOnIoError(bool bWrite)
{
    if (!m_pTls)
        return BreakWithError(bWrite ? "WriteBlock/Error during send (%d)" : "ReadBlock/Error during recv (%d)",
                              qzChannelBroken);
    m_strText.Format("%s/TLS/%s", bWrite ? "WriteBlock" : "ReadBlock", m_pTls->ErrorText().c_str());
    return Break(TlsReturnCode(m_pTls->Failure()));
}

long CQzChannelSocket::Select(bool bWrite, int nTimeout)
{
    // Once TLS runs, the session does the waiting, because readiness of the bare socket does not
    // tell whether decrypted data can be read.
    QzWaitResult r = m_pTls ? m_pTls->Wait(bWrite, nTimeout)
                            : bWrite ? QzSocketWaitWritable(m_hSocket, nTimeout) : QzSocketWaitReadable(m_hSocket, nTimeout);
    if (r == QZ_WAIT_READY)
        return qzSuccess;
    if (r == QZ_WAIT_TIMEOUT)
        return qzTimeout;
    return BreakWithError(bWrite ? "SelectWrite/Error during select (%d)" : "SelectRead/Error during select (%d)",
                          qzChannelBroken);
}

long CQzChannelSocket::SelectRead(int nTimeout)
{
    // Bytes read ahead are input the socket no longer shows.
    if (HasBufferedInput())
        return qzSuccess;
    return Select(false, nTimeout);
}

long CQzChannelSocket::SelectWrite(int nTimeout)
{
    return Select(true, nTimeout);
}

long CQzChannelSocket::Transfer(char** ppData, int nCount, int nFirstTimeout, int nNextTimeout, bool bWrite)
{
    if (m_hSocket == QZ_INVALID_SOCKET)
        return qzChannelBroken;
    return MoveAll(ppData, nCount, nFirstTimeout, nNextTimeout, bWrite);
}

// Moves up to n bytes with one successful transfer and reports the number in *pnMoved. If a read
// of 100 bytes had to wait and then got 40, m_bReadsWait becomes true and the next read waits
// first; had it got all 100, or 40 without waiting, the next read would try at once. Writes try
// first and leave the flag alone.
long CQzChannelSocket::MoveSome(char* p, int n, int nTimeout, bool bWrite, int* pnMoved)
{
    *pnMoved = 0;
    if (m_hSocket == QZ_INVALID_SOCKET)
        return qzChannelBroken;
    // A busy connection tries the transfer first and waits only when nothing can move; a read
    // on a connection whose last read had to wait (an answer to what was just sent) waits
    // first. Either saves the system call that would find nothing.
    bool bWaited = false;
    for (bool bWait = !bWrite && m_bReadsWait;; bWait = true) {
        if (bWait) {
            long r = Select(bWrite, nTimeout);
            if (r != qzSuccess)
                return r;
            bWaited = true;
        }
        long k = bWrite ? IoSend(p, n) : IoRecv(p, n);
        if (k > 0) {
            *pnMoved = static_cast<int>(k);
            // Input that fills the whole read is flowing: the next read tries first again.
            if (!bWrite)
                m_bReadsWait = bWaited && k < n;
            return qzSuccess;
        }
        // Zero is taken as the peer's close, so n must be above zero: a request for no bytes would
        // look the same.
        if (k == 0) {
            m_strText = bWrite ? "WriteBlock/Peer has closed his socket" : "ReadBlock/Peer has closed his socket";
            return Break(qzPeerChannelBroken);
        }
        // When nothing could move, the loop goes round with bWait set, so it waits for readiness
        // and does not spin.
        if (!IoWouldBlock())
            return BreakOnIoError(bWrite);
    }
}

long CQzChannelSocket::ReadBlock(char** ppData, int nCount, int nFirstTimeout, int nNextTimeout)
{
    return Transfer(ppData, nCount, nFirstTimeout, nNextTimeout, false);
}

long CQzChannelSocket::WriteBlock(char** ppData, int nCount, int nFirstTimeout, int nNextTimeout)
{
    return Transfer(ppData, nCount, nFirstTimeout, nNextTimeout, true);
}

// Success with *pnCount at 0 is possible, when the socket was reported ready but held no data.
// Callers have to accept that and call again, as ReadText does.
long CQzChannelSocket::ReadSome(char* pBuffer, int* pnCount, int nTimeout)
{
    if (m_hSocket == QZ_INVALID_SOCKET)
        return qzChannelBroken;
    // *pnCount carries the wanted size in and the received size out, so it is saved before being
    // cleared for the early returns.
    int nWanted = *pnCount;
    *pnCount = 0;
    if (HasBufferedInput()) {
        *pnCount = static_cast<int>(TakeBufferedInput(pBuffer, nWanted));
        return qzSuccess;
    }
    long r = SelectRead(nTimeout);
    if (r != qzSuccess)
        return r;
    long n = IoRecv(pBuffer, nWanted);
    // A receive of zero bytes means a closed peer just when bytes were asked for.
    if (n == 0 && nWanted > 0) {
        m_strText = "ReadBlock/Peer has closed his socket";
        return Break(qzPeerChannelBroken);
    }
    if (n < 0) {
        if (!IoWouldBlock())
            return BreakOnIoError(false);
        n = 0;
    }
    *pnCount = static_cast<int>(n);
    return qzSuccess;
}

// Taking single bytes keeps the text's end exact: what follows it, such as a message body, stays
// unread for the next call. The caller's time-out covers the first byte and the internal one each
// later byte. A time-out before the first byte leaves the channel usable; after it the channel is
// broken, as the rest of the text could arrive later and be taken for a new one.
template <typename Done>
long CQzChannelSocket::ReadText(char* pBuffer, int nSize, int* pnCount, int nTimeout, long nFull, Done bDone)
{
    *pnCount = 0;
    pBuffer[0] = '\0';
    for (;;) {
        // Set again on each pass, because ReadSome overwrites it with what it received.
        int nGot = 1;
        long r = ReadSome(pBuffer + *pnCount, &nGot, *pnCount == 0 ? nTimeout : QzGetInternalTimeout());
        if (r == qzTimeout && *pnCount > 0)
            return Break(qzInternalTimeout);  // a text cut short cannot be followed
        if (r != qzSuccess)
            return r;
        if (nGot == 0)
            continue;  // readiness without data: wait again
        ++*pnCount;
        AddBytesRead(1);
        // Checked before bDone, so a text that ends exactly at nSize counts as too long. With
        // nSize 8 the longest accepted text has 7 bytes plus the terminator; an eighth byte is
        // replaced by the terminator.
        if (*pnCount >= nSize) {
            pBuffer[nSize - 1] = '\0';
            return nFull;
        }
        if (bDone(pBuffer, *pnCount)) {
            pBuffer[*pnCount] = '\0';
            return qzSuccess;
        }
    }
}

// For "250 OK" followed by CR LF, *pnCount is 8 and *pnCode 250. nEnd starts at 7, steps back to 6
// over the CR, and the caller gets "250 OK". *pnCount still includes the line end.
long CQzChannelSocket::ReadLine(char* pszLine, int* pnCount, long* pnCode, int nTimeout)
{
    *pnCode = 0;
    auto bLineEnd = [](const char* p, int n) { return p[n - 1] == '\n'; };
    long r = ReadText(pszLine, QZ_LINE_SIZE, pnCount, nTimeout, qzSMTPError, bLineEnd);
    if (r != qzSuccess)
        return r;
    // A lone LF ends here; this also keeps the index nEnd - 1 below from falling under zero.
    if (*pnCount < 2)
        return qzNotEnoughToRead;
    // Stops at the first character that is no digit, or after four digits, so a long run of digits
    // cannot overflow the code. A line without a leading number leaves it 0.
    for (int i = 0; i < 4 && pszLine[i] >= '0' && pszLine[i] <= '9'; ++i)
        *pnCode = *pnCode * 10 + (pszLine[i] - '0');
    int nEnd = *pnCount - 1;
    if (pszLine[nEnd - 1] == '\r')
        --nEnd;
    pszLine[nEnd] = '\0';
    return qzSuccess;
}

// The status line "HTTP/1.1 404 Not Found" gives protocol "HTTP/1.1", status "404" and reason "Not
// Found": the reason is everything after the second space. Parts the line lacks stay empty, and
// that still counts as success.
long CQzChannelSocket::ReadHttpHeader(char* pszHeader, int* pnCount, CQzString& strProtocol,
                                      CQzString& strStatus, CQzString& strReason, int nTimeout)
{
    strProtocol.Empty();
    strStatus.Empty();
    strReason.Empty();
    auto bHeadEnd = [](const char* p, int n) { return n >= 4 && std::memcmp(p + n - 4, "\r\n\r\n", 4) == 0; };
    long r = ReadText(pszHeader, QZ_HTTP_HEADER_SIZE, pnCount, nTimeout, qzHTTPError, bHeadEnd);
    if (r != qzSuccess)
        return r;
    // The three parts come from the status line alone (the head may hold any byte).
    const char* pLineEnd = static_cast<const char*>(std::memchr(pszHeader, '\r', static_cast<size_t>(*pnCount)));
    // pLineEnd cannot be null: ReadText succeeds here only when the head ends in CR LF CR LF.
    std::string line(pszHeader, static_cast<size_t>(pLineEnd - pszHeader));
    size_t nFirst = line.find(' ');
    strProtocol = line.substr(0, nFirst).c_str();
    if (nFirst == std::string::npos)
        return qzSuccess;
    size_t nSecond = line.find(' ', nFirst + 1);
    strStatus = line.substr(nFirst + 1, nSecond == std::string::npos ? std::string::npos : nSecond - nFirst - 1).c_str();
    if (nSecond != std::string::npos)
        strReason = line.substr(nSecond + 1).c_str();
    return qzSuccess;
}

long CQzChannelSocket::WriteText(const char* pData, int nLength, int nTimeout)
{
    // WriteBlock shares its parameter type with reading, hence the cast; the bytes are only sent.
    // The local pointer keeps the caller's own out of reach.
    char* p = const_cast<char*>(pData);
    long r = WriteBlock(&p, nLength, nTimeout, QzGetInternalTimeout());
    if (r == qzSuccess)
        AddBytesWritten(nLength);
    return r;
}

long CQzChannelSocket::SetNonBlocking()
{
    // The transfer loops depend on this mode: a blocking socket would hold a call beyond its
    // time-out instead of reporting that nothing can move.
    if (QzSocketSetNonBlocking(m_hSocket))
        return qzSuccess;
    m_strText.Format("SetNonBlocking/Error during ioctlsocket (%d)", QzSocketLastError());
    return qzChannelInvalid;
}

// Overwrites m_hSocket, so the caller closes an earlier socket first. If the mode switch fails,
// the new socket stays in m_hSocket and is the caller's to close.
long CQzChannelSocket::PrepareSocket(SQzSocketAddress* pAddress, BOOL bNonBlocking)
{
    m_hSocket = QzSocketCreate();
    if (m_hSocket == QZ_INVALID_SOCKET) {
        m_strText.Format("PrepareSocket/Unable to create a socket (%d)", QzSocketLastError());
        return qzChannelInvalid;
    }
    if (bNonBlocking) {
        long r = SetNonBlocking();
        if (r != qzSuccess)
            return r;
    }
    pAddress->nAddress = 0;
    // A proxy port takes precedence: with service 23789 and proxy port 8080 the address gets 8080.
    pAddress->nPort = QzPortFromText(*m_pszProxyPort ? m_pszProxyPort : m_pszService);
    return qzSuccess;
}

CQzString CQzChannelSocket::GetHostName()
{
    char sz[256];
    if (!QzGetLocalHostName(sz, sizeof(sz)))
        return CQzString();
    return CQzString(sz);
}

CQzString CQzChannelSocket::GetHostOfficialName()
{
    SQzHostEntry entry{};
    if (!QzLookupHost(GetHostName(), &entry))
        return CQzString();
    return CQzString(entry.szOfficialName);
}

// Looks up the machine's own name, so the result is what name resolution gives and not the address
// this socket is bound to. It is empty when either step fails.
CQzString CQzChannelSocket::GetHostAddress()
{
    SQzHostEntry entry{};
    if (!QzLookupHost(GetHostName(), &entry))
        return CQzString();
    char sz[16];
    QzFormatIPv4(entry.nAddress, sz, sizeof(sz));
    return CQzString(sz);
}

long CQzChannelSocket::GetBuff(CQzBuffer& buff, int* pbLast)
{
    return m_pTransport->GetBuff(*this, buff, pbLast);
}

long CQzChannelSocket::PutBuff(CQzBuffer& buff, int bLast)
{
    return m_pTransport->PutBuff(*this, buff, bLast);
}
