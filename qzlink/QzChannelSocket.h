// The channel over an IPv4 TCP socket in non-blocking mode: every wait is a readiness wait
// bounded by a time-out, every transfer moves exactly the bytes asked for, and a closed peer or
// a socket error breaks the channel with a fixed text. Connecting belongs to the socket client.
#pragma once

#include <memory>

#include "qzlink/QzChannel.h"
#include "qzlink/QzFramedTransport.h"
#include "qzlink/QzHttpTransport.h"
#include "qzlink/QzSmtpTransport.h"
#include "qzlink/platform/QzSocket.h"
#include "qzlink/platform/QzTlsSession.h"

class CQzChannelSocket : public CQzChannel {
public:
    CQzChannelSocket(const char* pszHost, const char* pszService, long nUserType, long nChunkSize);
    // The server side (user type 1) of a connection a listener accepted: the channel takes the
    // descriptor over, switches it to non-blocking mode and is connected from the start. A
    // descriptor that refuses the switch leaves the channel unconnected, with m_strText set.
    CQzChannelSocket(QZSOCKET hAccepted, long nChunkSize);
    CQzChannelSocket(const CQzChannelSocket&) = delete;
    CQzChannelSocket& operator=(const CQzChannelSocket&) = delete;
    virtual ~CQzChannelSocket();

    long Close() override;
    long SetMode(int nMode) override;
    long ReadBlock(char** ppData, int nCount, int nFirstTimeout, int nNextTimeout) override;
    long WriteBlock(char** ppData, int nCount, int nFirstTimeout, int nNextTimeout) override;
    long GetType(CQzString& strType) override;
    CQzString GetLocalHostName() override;
    CQzString GetLocalAddress() override;
    long Abort() override;
    void TransportHook() override;
    long GetBuff(CQzBuffer& buff, int* pbLast) override;
    long PutBuff(CQzBuffer& buff, int bLast) override;
    // The HTTP and SMTP transports reshape every block and carry text between them.
    bool CarriesPlainBlocks() const override { return m_pTransport->CarriesPlainBlocks(); }

    // QZ_TRANSPORT_DIRECT, QZ_TRANSPORT_SMTP or QZ_TRANSPORT_HTTP (any other number carries
    // blocks as the direct one does).
    void SetTransport(long nTransport);
    long GetTransport() const { return m_pTransport->Kind(); }
    // Parts of the HTTP request path: endpoint name, peer name, communication mode.
    void SetUrlParts(const char* pszEndpoint, const char* pszPeer, const char* pszMode)
    {
        m_http.SetUrlParts(pszEndpoint, pszPeer, pszMode);
    }
    // Fields of the SMTP transport's messages: the sender's display name, set when the session
    // opens, and the fields of each message, set before it is sent.
    void SetMailName(const char* pszName) { m_smtp.SetMailName(pszName); }
    void SetMailFields(const char* pszFrom, const char* pszTo, const char* pszSubject, const char* pszText,
                       const char* pszFileName)
    {
        m_smtp.SetMailFields(pszFrom, pszTo, pszSubject, pszText, pszFileName);
    }

    // TLS for the next Open: the server name checked (the host when empty), the trusted CAs and
    // an optional client certificate. Nothing changes for a channel that is not asked for it.
    void SetTls(BOOL bUse, const SQzTlsClientSettings& settings);
    BOOL UsesTls() const { return m_bTlsAsked; }
    // The server's side of TLS on a connection this channel was handed (accepted by a listener):
    // the handshake within nTimeout ms with the loaded certificate, after which the channel's
    // reads and writes go through it. On a failure m_strText names its reason.
    long AcceptTls(const CQzTlsServerContext& context, long nTimeout);
    // The TLS session of the connection, once its handshake has succeeded; null otherwise.
    const CQzTlsSession* GetTlsSession() const { return m_pTls.get(); }

    // Creates the socket and fills family and port (the proxy port when set, else the service)
    // of the address; the address itself is left to the caller.
    long PrepareSocket(SQzSocketAddress* pAddress, BOOL bNonBlocking);
    long SetNonBlocking();
    // Readiness waits on the socket: 0, qzTimeout (channel open) or qzChannelBroken (closed).
    // A read finds bytes read ahead at once.
    long SelectRead(int nTimeout);
    long SelectWrite(int nTimeout);
    // At most one receive of up to *pnCount bytes; *pnCount becomes what was received. Bytes
    // read ahead come first, without a wait.
    long ReadSome(char* pBuffer, int* pnCount, int nTimeout);
    // One reply line into a buffer of QZ_LINE_SIZE bytes, without its CR LF; *pnCode is the
    // number at its start. The time-out bounds the wait for the first byte.
    long ReadLine(char* pszLine, int* pnCount, long* pnCode, int nTimeout);
    // An HTTP response head up to its blank line, into a buffer of QZ_HTTP_HEADER_SIZE bytes,
    // with the three parts of its status line.
    long ReadHttpHeader(char* pszHeader, int* pnCount, CQzString& strProtocol, CQzString& strStatus,
                        CQzString& strReason, int nTimeout);
    // Writes nLength bytes completely.
    long WriteText(const char* pData, int nLength, int nTimeout);

    static CQzString GetHostName();
    static CQzString GetHostOfficialName();
    static CQzString GetHostAddress();

protected:
    long MoveSome(char* p, int n, int nTimeout, bool bWrite, int* pnMoved) override;
    // The socket close of this class, whatever the transport.
    long CloseSocket();
    // Breaks the channel with m_strText set to pszFormat filled with the last socket error.
    long BreakWithError(const char* pszFormat, long nCode);
    // The TLS handshake on the connected socket, within nTimeout ms, as the settings ask; on a
    // failure m_strText names its reason.
    long StartTls(long nTimeout);
    // The transport the channel carries.
    CQzSocketTransport& Transport() const { return *m_pTransport; }

    QZSOCKET m_hSocket;
    SQzHostEntry* m_pHostEntry;
    // The head of the last HTTP request or response, QZ_HTTP_HEADER_SIZE bytes.
    char* m_pszHttpHeader;
    BOOL m_bTlsAsked;
    SQzTlsClientSettings m_tlsSettings;

    // The TLS session of the connection once its handshake has succeeded; null otherwise.
    CQzTlsSession* TlsSession() const { return m_pTls.get(); }
    // Takes over a connection a listener accepted, as the adopting constructor does, for a
    // server-side channel made with the other one.
    void AdoptSocket(QZSOCKET hAccepted);

private:
    // The transports shape blocks with the channel's own framing and text primitives.
    friend class CQzFramedTransport;
    friend class CQzHttpTransport;
    friend class CQzSmtpTransport;

    // Each transport is a member: a change of transport keeps the settings of every one and
    // never allocates.
    CQzFramedTransport m_framed;
    CQzHttpTransport m_http;
    CQzSmtpTransport m_smtp;
    CQzSocketTransport* m_pTransport = &m_framed;
    std::unique_ptr<CQzTlsSession> m_pTls;
    // Whether the last read of the connection found nothing and had to wait.
    bool m_bReadsWait = false;

    // Reads one byte at a time into pBuffer until bDone says the text is complete or nSize
    // bytes have come (nFull is returned then).
    template <typename Done>
    long ReadText(char* pBuffer, int nSize, int* pnCount, int nTimeout, long nFull, Done bDone);
    long Select(bool bWrite, int nTimeout);
    // Runs one handshake step on a new session and keeps the session when it succeeds.
    template <typename Step>
    long Handshake(Step step);
    // One receive or send on the connection, through TLS once it runs; -1 with IoWouldBlock()
    // when nothing can move now.
    long IoRecv(char* p, int n);
    long IoSend(const char* p, int n);
    bool IoWouldBlock() const;
    // Breaks the channel after a failed receive or send, naming the socket's or TLS's reason.
    long BreakOnIoError(bool bWrite);
    long Transfer(char** ppData, int nCount, int nFirstTimeout, int nNextTimeout, bool bWrite);
};
