#include "qzlink/platform/QzTlsSession.h"

#include <arpa/inet.h>
#include <climits>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "qzkernel/platform/QzClock.h"

struct CQzTlsServerContext::Impl {
    SSL_CTX* pCtx = nullptr;
    ~Impl() { SSL_CTX_free(pCtx); }
};

// What a client learns during its handshake about its own certificate, for the reason of a
// failure: TLS 1.2 servers refuse a missing one with a plain handshake failure.
struct SQzClientCertificateNotes {
    bool bRequested = false;
    bool bGiven = false;
};

struct CQzTlsSession::Impl {
    SSL* pSsl = nullptr;
    bool bServer = false;
    SQzClientCertificateNotes notes;
    // Bytes of the send under way that are encrypted and wait in the write buffer: the
    // send's result once they have left.
    size_t nUnflushed = 0;
    ~Impl() { SSL_free(pSsl); }
};

namespace {

const char kCipherSuites[] = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
// How much a receive may take from the socket at once.
const size_t kReadAheadBytes = 64 * 1024;
// How many plaintext bytes one send encrypts before its records leave together in one write
// (the records' headers and tags fit beside them in the write buffer).
const size_t kSendGatherBytes = 64 * 1024;
const int kWriteBufferBytes = 80 * 1024;

// Sessions resumed on a server that checks client certificates need a context name.
const unsigned char kSessionContext[] = "qzkit";

// The text of the latest OpenSSL error queued on this thread.
std::string OpenSslText()
{
    unsigned long nError = ERR_peek_last_error();
    if (nError == 0)
        return "no further detail";
    char sz[256];
    ERR_error_string_n(nError, sz, sizeof(sz));
    return sz;
}

// Options both roles share: TLS 1.2 at least, no renegotiation, and a peer's end without the
// closing alert read as an end (the frames above carry their own lengths, so a cut is seen).
void ApplyCommonOptions(SSL_CTX* pCtx)
{
    SSL_CTX_set_min_proto_version(pCtx, TLS1_2_VERSION);
    SSL_CTX_set_options(pCtx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    // A write may end after a part and be retried from a moved pointer, as with a socket.
    SSL_CTX_set_mode(pCtx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Records are read several at a time, not header and body apart: a quarter of the receive
    // calls on a stream. What is read ahead counts as pending for the readiness waits.
    SSL_CTX_set_read_ahead(pCtx, 1);
    // AES-128-GCM first: as strong as the connection needs and a third cheaper per byte than
    // AES-256; both ends ask for the same order.
    SSL_CTX_set_ciphersuites(pCtx, kCipherSuites);
    SSL_CTX_set_default_read_buffer_len(pCtx, kReadAheadBytes);
}

// Loads a certificate chain and its key; "" on success, else why not.
std::string LoadCertificate(SSL_CTX* pCtx, const std::string& strCert, const std::string& strKey)
{
    if (SSL_CTX_use_certificate_chain_file(pCtx, strCert.c_str()) != 1)
        return "cannot read the certificate file \"" + strCert + "\" (" + OpenSslText() + ")";
    if (SSL_CTX_use_PrivateKey_file(pCtx, strKey.c_str(), SSL_FILETYPE_PEM) != 1)
        return "cannot read the key file \"" + strKey + "\" (" + OpenSslText() + ")";
    if (SSL_CTX_check_private_key(pCtx) != 1)
        return "the key in \"" + strKey + "\" does not belong to the certificate \"" + strCert + "\"";
    return "";
}

std::string LoadTrust(SSL_CTX* pCtx, const std::string& strCaFile)
{
    if (strCaFile.empty())
        return SSL_CTX_set_default_verify_paths(pCtx) == 1 ? "" : "cannot read the system's trusted CAs";
    if (SSL_CTX_load_verify_locations(pCtx, strCaFile.c_str(), nullptr) != 1)
        return "cannot read the CA file \"" + strCaFile + "\" (" + OpenSslText() + ")";
    return "";
}

// Called on a client when the server asks for its certificate.
int NoteCertificateRequest(SSL* pSsl, void*)
{
    auto* pNotes = static_cast<SQzClientCertificateNotes*>(SSL_get_app_data(pSsl));
    if (pNotes)
        pNotes->bRequested = true;
    return 1;
}

// A client's context: trust, verification of the server, and an optional certificate.
SSL_CTX* NewClientContext(const SQzTlsClientSettings& settings, std::string* pError)
{
    if (settings.strCertFile.empty() != settings.strKeyFile.empty()) {
        *pError = "a client certificate needs both a certificate file and a key file";
        return nullptr;
    }
    SSL_CTX* pCtx = SSL_CTX_new(TLS_client_method());
    if (!pCtx) {
        *pError = "cannot set TLS up (" + OpenSslText() + ")";
        return nullptr;
    }
    ApplyCommonOptions(pCtx);
    SSL_CTX_set_verify(pCtx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_cb(pCtx, NoteCertificateRequest, nullptr);
    *pError = LoadTrust(pCtx, settings.strCaFile);
    if (pError->empty() && !settings.strCertFile.empty())
        *pError = LoadCertificate(pCtx, settings.strCertFile, settings.strKeyFile);
    if (pError->empty())
        return pCtx;
    SSL_CTX_free(pCtx);
    return nullptr;
}

// The name the server's certificate must carry: its IP addresses for a dotted text, else its
// DNS names; SNI is sent for a host name only.
bool ExpectServerName(SSL* pSsl, const std::string& strName)
{
    if (strName.empty())
        return false;
    in_addr addr{};
    if (inet_pton(AF_INET, strName.c_str(), &addr) == 1)
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(pSsl), strName.c_str()) == 1;
    SSL_set_hostflags(pSsl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return SSL_set1_host(pSsl, strName.c_str()) == 1 && SSL_set_tlsext_host_name(pSsl, strName.c_str()) == 1;
}

QzTlsFailure VerifyFailure(long nVerify)
{
    switch (nVerify) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return QZ_TLS_EXPIRED;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return QZ_TLS_WRONG_HOST;
    default:
        return QZ_TLS_UNTRUSTED;
    }
}

// The failure a protocol error stands for, from the reason OpenSSL queued.
QzTlsFailure ProtocolFailure(int nReason, bool bHandshake, bool bCertificateMissing)
{
    if (nReason == SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE && bCertificateMissing)
        return QZ_TLS_NO_CLIENT_CERT;
    switch (nReason) {
    case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
    case SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE:
        return QZ_TLS_NO_CLIENT_CERT;
    case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
    case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
    case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
        return QZ_TLS_UNTRUSTED;
    case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
        return QZ_TLS_EXPIRED;
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_HTTP_REQUEST:
    case SSL_R_HTTPS_PROXY_REQUEST:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_UNKNOWN_PROTOCOL:
    case SSL_R_RECORD_LENGTH_MISMATCH:
    case SSL_R_UNEXPECTED_EOF_WHILE_READING:
        return bHandshake ? QZ_TLS_PLAINTEXT_PEER : QZ_TLS_OTHER;
    default:
        return QZ_TLS_OTHER;
    }
}

// The words every failure's text holds; tests and users look for them. nVerify is the result of
// this side's check of the peer's certificate; X509_V_OK when the failure came otherwise, from
// an alert of the peer among others.
std::string FailureText(QzTlsFailure nFailure, bool bServer, long nVerify, const std::string& strDetail)
{
    const char* pszPeer = bServer ? "client" : "server";
    const char* pszOwn = bServer ? "server's" : "client's";
    if (nVerify != X509_V_OK) {
        std::string check = X509_verify_cert_error_string(nVerify);
        if (nFailure == QZ_TLS_WRONG_HOST)
            return "the server's certificate is for a wrong host (" + check + ")";
        const char* pszWhat = nFailure == QZ_TLS_EXPIRED ? "has expired or is not valid yet" : "is untrusted";
        return std::string("the ") + pszPeer + "'s certificate " + pszWhat + " (" + check + ")";
    }
    switch (nFailure) {
    case QZ_TLS_UNTRUSTED:
        return std::string("the ") + pszPeer + " refused the " + pszOwn + " certificate as untrusted (" + strDetail + ")";
    case QZ_TLS_EXPIRED:
        return std::string("the ") + pszPeer + " refused the " + pszOwn + " certificate as expired (" + strDetail + ")";
    case QZ_TLS_NO_CLIENT_CERT:
        return "no client certificate: the server requires one (" + strDetail + ")";
    case QZ_TLS_PLAINTEXT_PEER:
        return "plaintext peer: the other end does not speak TLS (" + strDetail + ")";
    case QZ_TLS_CLOSED:
        return "the peer closed the connection";
    default:
        return "TLS failure (" + strDetail + ")";
    }
}

// Runs one handshake step until it ends, waiting on the direction it asks for, all within
// nMilliseconds. *pnError is OpenSSL's error kind of the step that failed.
bool Handshake(SSL* pSsl, int (*pStep)(SSL*), long nMilliseconds, int* pnError, bool* pbTimedOut)
{
    *pbTimedOut = false;
    QZSOCKET s = SSL_get_fd(pSsl);
    DWORD nStart = QzGetTickCount();
    for (;;) {
        ERR_clear_error();
        int rc = pStep(pSsl);
        if (rc == 1)
            return true;
        *pnError = SSL_get_error(pSsl, rc);
        if (*pnError != SSL_ERROR_WANT_READ && *pnError != SSL_ERROR_WANT_WRITE)
            return false;
        long nLeft = nMilliseconds - static_cast<long>(static_cast<DWORD>(QzGetTickCount() - nStart));
        QzWaitResult w = QZ_WAIT_TIMEOUT;
        if (nLeft > 0)
            w = *pnError == SSL_ERROR_WANT_WRITE ? QzSocketWaitWritable(s, nLeft) : QzSocketWaitReadable(s, nLeft);
        if (w == QZ_WAIT_TIMEOUT) {
            *pbTimedOut = true;
            return false;
        }
        if (w == QZ_WAIT_FAILED) {
            *pnError = SSL_ERROR_SYSCALL;
            return false;
        }
    }
}

// Records why the last call failed, from OpenSSL's error kind and queue.
QzTlsFailure Classify(SSL* pSsl, bool bServer, int nError, bool bHandshake, std::string* pText)
{
    long nVerify = SSL_get_verify_result(pSsl);
    QzTlsFailure nFailure = QZ_TLS_OTHER;
    std::string detail = OpenSslText();
    if (nError == SSL_ERROR_SSL && nVerify != X509_V_OK) {
        nFailure = VerifyFailure(nVerify);
    } else if (nError == SSL_ERROR_SSL) {
        nVerify = X509_V_OK;
        const auto* pNotes = static_cast<const SQzClientCertificateNotes*>(SSL_get_app_data(pSsl));
        bool bMissing = !bServer && pNotes && pNotes->bRequested && !pNotes->bGiven;
        nFailure = ProtocolFailure(ERR_GET_REASON(ERR_peek_last_error()), bHandshake, bMissing);
    } else if (nError == SSL_ERROR_ZERO_RETURN || nError == SSL_ERROR_SYSCALL) {
        nVerify = X509_V_OK;
        nFailure = bHandshake ? QZ_TLS_PLAINTEXT_PEER : QZ_TLS_CLOSED;
        detail = "the connection ended during the handshake";
    }
    ERR_clear_error();
    *pText = FailureText(nFailure, bServer, nVerify, detail);
    return nFailure;
}


// A whole handshake in one role: OK, or the failure with its text in *pText.
QzTlsFailure RunHandshake(SSL* pSsl, bool bServer, long nMilliseconds, std::string* pText)
{
    int nError = 0;
    bool bTimedOut = false;
    if (Handshake(pSsl, bServer ? SSL_accept : SSL_connect, nMilliseconds, &nError, &bTimedOut))
        return QZ_TLS_OK;
    if (!bTimedOut)
        return Classify(pSsl, bServer, nError, true, pText);
    *pText = "the TLS handshake did not end within " + std::to_string(nMilliseconds) + " ms";
    return QZ_TLS_TIMEOUT;
}

int ClampCount(size_t n)
{
    return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

// Puts the session on the socket: reads straight from it, writes through a buffer, so that the
// records of one send leave in one system call rather than one call per 16 KiB record.
bool AttachSocket(SSL* pSsl, QZSOCKET s)
{
    BIO* pSocket = BIO_new_socket(s, BIO_NOCLOSE);
    BIO* pBuffer = BIO_new(BIO_f_buffer());
    if (!pSocket || !pBuffer || BIO_set_write_buffer_size(pBuffer, kWriteBufferBytes) != 1 || BIO_up_ref(pSocket) != 1) {
        BIO_free(pSocket);
        BIO_free(pBuffer);
        return false;
    }
    // The socket is both the read side and the end of the write chain: one reference each.
    BIO_push(pBuffer, pSocket);
    SSL_set_bio(pSsl, pSocket, pBuffer);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

CQzTlsServerContext::CQzTlsServerContext() = default;
CQzTlsServerContext::~CQzTlsServerContext() = default;

bool CQzTlsServerContext::IsLoaded() const
{
    return m_pImpl && m_pImpl->pCtx;
}

QzTlsFailure CQzTlsServerContext::Load(const SQzTlsServerSettings& settings)
{
    auto pNew = std::make_shared<Impl>();
    pNew->pCtx = SSL_CTX_new(TLS_server_method());
    if (!pNew->pCtx) {
        m_strError = "cannot set TLS up (" + OpenSslText() + ")";
        return QZ_TLS_SETTINGS;
    }
    ApplyCommonOptions(pNew->pCtx);
    SSL_CTX_set_session_id_context(pNew->pCtx, kSessionContext, sizeof(kSessionContext) - 1);
    ERR_clear_error();
    m_strError = LoadCertificate(pNew->pCtx, settings.strCertFile, settings.strKeyFile);
    if (m_strError.empty() && !settings.strClientCaFile.empty()) {
        m_strError = LoadTrust(pNew->pCtx, settings.strClientCaFile);
        STACK_OF(X509_NAME)* pNames = SSL_load_client_CA_file(settings.strClientCaFile.c_str());
        if (pNames)
            SSL_CTX_set_client_CA_list(pNew->pCtx, pNames);
        SSL_CTX_set_verify(pNew->pCtx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    ERR_clear_error();
    if (!m_strError.empty())
        return QZ_TLS_SETTINGS;
    m_pImpl = pNew;
    return QZ_TLS_OK;
}

// ---------------------------------------------------------------------------------------------

CQzTlsSession::CQzTlsSession() : m_pImpl(new Impl) {}
CQzTlsSession::~CQzTlsSession() = default;

bool CQzTlsSession::Supported()
{
    return true;
}


QzTlsFailure CQzTlsSession::Connect(QZSOCKET s, const SQzTlsClientSettings& settings, long nMilliseconds)
{
    m_pImpl.reset(new Impl);
    ERR_clear_error();
    SSL_CTX* pCtx = NewClientContext(settings, &m_strError);
    if (!pCtx)
        return m_nFailure = QZ_TLS_SETTINGS;
    m_pImpl->pSsl = SSL_new(pCtx);
    SSL_CTX_free(pCtx);  // the session holds its own reference
    if (!m_pImpl->pSsl || !AttachSocket(m_pImpl->pSsl, s)) {
        m_strError = "cannot set TLS up (" + OpenSslText() + ")";
        return m_nFailure = QZ_TLS_OTHER;
    }
    m_pImpl->notes.bGiven = !settings.strCertFile.empty();
    SSL_set_app_data(m_pImpl->pSsl, &m_pImpl->notes);
    if (!ExpectServerName(m_pImpl->pSsl, settings.strServerName)) {
        m_strError = "no usable server name to check the certificate against (\"" + settings.strServerName + "\")";
        return m_nFailure = QZ_TLS_SETTINGS;
    }
    return m_nFailure = RunHandshake(m_pImpl->pSsl, false, nMilliseconds, &m_strError);
}

QzTlsFailure CQzTlsSession::Accept(QZSOCKET s, const CQzTlsServerContext& context, long nMilliseconds)
{
    m_pImpl.reset(new Impl);
    m_pImpl->bServer = true;
    if (!context.IsLoaded()) {
        m_strError = "the server's certificate is not loaded";
        return m_nFailure = QZ_TLS_SETTINGS;
    }
    m_pImpl->pSsl = SSL_new(context.m_pImpl->pCtx);
    if (!m_pImpl->pSsl || !AttachSocket(m_pImpl->pSsl, s)) {
        m_strError = "cannot set TLS up (" + OpenSslText() + ")";
        return m_nFailure = QZ_TLS_OTHER;
    }
    return m_nFailure = RunHandshake(m_pImpl->pSsl, true, nMilliseconds, &m_strError);
}

long CQzTlsSession::Recv(void* p, size_t n)
{
    return Transfer(p, n, false);
}

long CQzTlsSession::Send(const void* p, size_t n)
{
    m_bWouldBlock = false;
    if (!m_pImpl->pSsl || m_nFailure != QZ_TLS_OK)
        return -1;
    if (n == 0)
        return 0;
    // A send that could not flush is called again with the same bytes: they are encrypted
    // already and only have to leave.
    if (m_pImpl->nUnflushed == 0) {
        long nAccepted = Encrypt(p, n);
        if (nAccepted <= 0)
            return nAccepted;
        m_pImpl->nUnflushed = static_cast<size_t>(nAccepted);
    }
    if (!Flush())
        return -1;
    long nSent = static_cast<long>(m_pImpl->nUnflushed);
    m_pImpl->nUnflushed = 0;
    return nSent;
}

long CQzTlsSession::Encrypt(const void* p, size_t n)
{
    const char* pBytes = static_cast<const char*>(p);
    size_t nLimit = n < kSendGatherBytes ? n : kSendGatherBytes;
    size_t nDone = 0;
    while (nDone < nLimit) {
        long k = Transfer(const_cast<char*>(pBytes + nDone), nLimit - nDone, true);
        if (k <= 0)
            return nDone > 0 && m_bWouldBlock ? static_cast<long>(nDone) : k;
        nDone += static_cast<size_t>(k);
    }
    m_bWouldBlock = false;
    return static_cast<long>(nDone);
}

bool CQzTlsSession::Flush()
{
    BIO* pWrite = SSL_get_wbio(m_pImpl->pSsl);
    if (BIO_wpending(pWrite) == 0)
        return true;
    ERR_clear_error();
    if (BIO_flush(pWrite) == 1)
        return true;
    if (BIO_should_retry(pWrite)) {
        m_bWouldBlock = true;
        m_bWantWrite = true;
        return false;
    }
    m_nFailure = Classify(m_pImpl->pSsl, m_pImpl->bServer, SSL_ERROR_SYSCALL, false, &m_strError);
    return false;
}

long CQzTlsSession::Transfer(void* p, size_t n, bool bWrite)
{
    m_bWouldBlock = false;
    if (!m_pImpl->pSsl || m_nFailure != QZ_TLS_OK)
        return -1;
    if (n == 0)
        return 0;
    ERR_clear_error();
    int rc = bWrite ? SSL_write(m_pImpl->pSsl, p, ClampCount(n)) : SSL_read(m_pImpl->pSsl, p, ClampCount(n));
    return rc > 0 ? rc : NothingMoved(SSL_get_error(m_pImpl->pSsl, rc), bWrite);
}

long CQzTlsSession::NothingMoved(int nError, bool bWrite)
{
    if (nError == SSL_ERROR_WANT_READ || nError == SSL_ERROR_WANT_WRITE) {
        m_bWouldBlock = true;
        m_bWantWrite = nError == SSL_ERROR_WANT_WRITE;
        return -1;
    }
    // The peer's closing alert ends a receive as a plain end does.
    if (nError == SSL_ERROR_ZERO_RETURN) {
        ERR_clear_error();
        return 0;
    }
    // A peer that refuses the session sends an alert and closes; a write may meet the closed
    // connection first, while the alert that says why still waits to be read.
    if (bWrite && nError == SSL_ERROR_SYSCALL) {
        char c;
        ERR_clear_error();
        int rc = SSL_read(m_pImpl->pSsl, &c, 1);
        if (rc <= 0 && SSL_get_error(m_pImpl->pSsl, rc) == SSL_ERROR_SSL)
            nError = SSL_ERROR_SSL;
    }
    m_nFailure = Classify(m_pImpl->pSsl, m_pImpl->bServer, nError, false, &m_strError);
    return -1;
}

long CQzTlsSession::Peek(void* p, size_t n)
{
    if (!m_pImpl->pSsl || m_nFailure != QZ_TLS_OK || n == 0)
        return 0;
    ERR_clear_error();
    int rc = SSL_peek(m_pImpl->pSsl, p, ClampCount(n));
    if (rc > 0)
        return rc;
    int nError = SSL_get_error(m_pImpl->pSsl, rc);
    ERR_clear_error();
    // Nothing decrypted yet, or the end: the reads that follow tell which.
    return nError == SSL_ERROR_WANT_READ || nError == SSL_ERROR_WANT_WRITE || nError == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

QzWaitResult CQzTlsSession::Wait(bool bWrite, long nMilliseconds)
{
    if (!m_pImpl->pSsl)
        return QZ_WAIT_FAILED;
    if (!bWrite && HasDecryptedInput())
        return QZ_WAIT_READY;
    // Nothing waits for the peer while records it needs are still held here; what the flush
    // meets does not change what the wait is for.
    if (!bWrite) {
        bool bWouldBlock = m_bWouldBlock;
        bool bWantWrite = m_bWantWrite;
        Flush();
        m_bWouldBlock = bWouldBlock;
        m_bWantWrite = bWantWrite;
    }
    bool bOnWrite = m_bWouldBlock ? m_bWantWrite : bWrite;
    QZSOCKET s = SSL_get_fd(m_pImpl->pSsl);
    return bOnWrite ? QzSocketWaitWritable(s, nMilliseconds) : QzSocketWaitReadable(s, nMilliseconds);
}

bool CQzTlsSession::HasDecryptedInput()
{
    if (SSL_pending(m_pImpl->pSsl) > 0)
        return true;
    if (!SSL_has_pending(m_pImpl->pSsl))
        return false;
    // Read ahead, not opened yet: a whole record gives bytes at once, a part of one needs the
    // socket. The end or a failure shows in the receive that follows.
    char c;
    ERR_clear_error();
    int rc = SSL_peek(m_pImpl->pSsl, &c, 1);
    int nError = rc > 0 ? SSL_ERROR_NONE : SSL_get_error(m_pImpl->pSsl, rc);
    ERR_clear_error();
    return nError != SSL_ERROR_WANT_READ && nError != SSL_ERROR_WANT_WRITE;
}

bool CQzTlsSession::PeerClosed()
{
    if (!m_pImpl->pSsl || m_nFailure != QZ_TLS_OK)
        return true;
    if (SSL_pending(m_pImpl->pSsl) > 0)
        return false;
    if (!SSL_has_pending(m_pImpl->pSsl) && QzSocketWaitReadable(SSL_get_fd(m_pImpl->pSsl), 0) != QZ_WAIT_READY)
        return false;
    char c;
    ERR_clear_error();
    int rc = SSL_peek(m_pImpl->pSsl, &c, 1);
    if (rc > 0)
        return false;
    int nError = SSL_get_error(m_pImpl->pSsl, rc);
    ERR_clear_error();
    return nError != SSL_ERROR_WANT_READ && nError != SSL_ERROR_WANT_WRITE;
}

void CQzTlsSession::Shutdown()
{
    // After a fatal error the protocol forbids the closing alert.
    if (!m_pImpl->pSsl || m_nFailure != QZ_TLS_OK)
        return;
    ERR_clear_error();
    SSL_shutdown(m_pImpl->pSsl);
    Flush();
    ERR_clear_error();
}

std::string CQzTlsSession::PeerSubject() const
{
    if (!m_pImpl->pSsl || SSL_get_verify_result(m_pImpl->pSsl) != X509_V_OK)
        return "";
    X509* pCert = SSL_get0_peer_certificate(m_pImpl->pSsl);
    if (!pCert)
        return "";
    BIO* pBio = BIO_new(BIO_s_mem());
    if (!pBio)
        return "";
    X509_NAME_print_ex(pBio, X509_get_subject_name(pCert), 0, XN_FLAG_RFC2253);
    char* pData = nullptr;
    long n = BIO_get_mem_data(pBio, &pData);
    std::string subject(pData ? pData : "", n > 0 ? static_cast<size_t>(n) : 0);
    BIO_free(pBio);
    return subject;
}

std::string CQzTlsSession::Protocol() const
{
    return m_pImpl->pSsl ? SSL_get_version(m_pImpl->pSsl) : "";
}
