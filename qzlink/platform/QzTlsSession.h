// TLS 1.2 and 1.3 over a connected non-blocking socket, in either role. The session offers the
// same calls the channels make on a plain socket (one receive, one send, a peek, a readiness
// wait), so a channel runs unchanged over it. Every wait of a handshake is bounded by the time
// given. A client always verifies the server's certificate: its chain against the trusted CAs
// and its name against the expected host; nothing turns that off. A server may ask for a client
// certificate signed by a CA of its own. Built on OpenSSL on POSIX systems; the Windows build
// reports that TLS is not supported.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "qzlink/platform/QzSocket.h"

// Why a handshake or a transfer failed, for the caller's return code and error text.
enum QzTlsFailure {
    QZ_TLS_OK = 0,
    QZ_TLS_UNTRUSTED,       // the peer's certificate chain leads to no trusted CA
    QZ_TLS_EXPIRED,         // the peer's certificate has expired or is not valid yet
    QZ_TLS_WRONG_HOST,      // the server's certificate names another host
    QZ_TLS_NO_CLIENT_CERT,  // the server wants a client certificate and got none
    QZ_TLS_PLAINTEXT_PEER,  // the peer does not speak TLS
    QZ_TLS_TIMEOUT,         // the handshake did not end within the time
    QZ_TLS_SETTINGS,        // a CA, certificate or key file cannot be used
    QZ_TLS_NOT_SUPPORTED,   // this build has no TLS
    QZ_TLS_CLOSED,          // the peer ended the connection
    QZ_TLS_OTHER,           // any other failure of the protocol or the socket
};

// What a client checks and shows. An empty CA file means the system's trusted store; the server
// name is checked against the certificate (a dotted IPv4 text against its IP addresses) and
// sent as SNI when it is a host name. A client certificate needs both files.
struct SQzTlsClientSettings {
    std::string strCaFile;
    std::string strServerName;
    std::string strCertFile;
    std::string strKeyFile;
};

// What a server presents and asks. With a client CA file, a client must present a certificate
// signed by it.
struct SQzTlsServerSettings {
    std::string strCertFile;
    std::string strKeyFile;
    std::string strClientCaFile;
};

// The loaded certificate, key and client CA of a server, shared by the sessions it accepts; it
// is read once, when loaded, and may be loaded again to take new files.
class CQzTlsServerContext {
public:
    CQzTlsServerContext();
    ~CQzTlsServerContext();
    CQzTlsServerContext(const CQzTlsServerContext&) = delete;
    CQzTlsServerContext& operator=(const CQzTlsServerContext&) = delete;

    // QZ_TLS_OK, or QZ_TLS_SETTINGS / QZ_TLS_NOT_SUPPORTED with the reason in ErrorText(); the
    // context loaded before stays in use when a new load fails.
    QzTlsFailure Load(const SQzTlsServerSettings& settings);
    bool IsLoaded() const;
    const std::string& ErrorText() const { return m_strError; }

    struct Impl;

private:
    friend class CQzTlsSession;
    std::shared_ptr<Impl> m_pImpl;
    std::string m_strError;
};

class CQzTlsSession {
public:
    CQzTlsSession();
    ~CQzTlsSession();
    CQzTlsSession(const CQzTlsSession&) = delete;
    CQzTlsSession& operator=(const CQzTlsSession&) = delete;

    // FALSE when this build has no TLS.
    static bool Supported();

    // The handshake as a client on the connected socket s, within nMilliseconds.
    QzTlsFailure Connect(QZSOCKET s, const SQzTlsClientSettings& settings, long nMilliseconds);
    // The handshake as a server on an accepted socket s, within nMilliseconds.
    QzTlsFailure Accept(QZSOCKET s, const CQzTlsServerContext& context, long nMilliseconds);

    // One receive or send of up to n bytes, as on the plain socket: the count moved; 0 when the
    // peer has closed (receive) or nothing was taken (send); -1 when nothing can move now
    // (WouldBlock()) or on a failure (Failure() and ErrorText() say which).
    long Recv(void* p, size_t n);
    long Send(const void* p, size_t n);
    // Copies up to n received bytes without consuming them and without waiting; 0 when none.
    long Peek(void* p, size_t n);
    bool WouldBlock() const { return m_bWouldBlock; }
    // Waits until the call that last could not move can go on: on the direction it needs,
    // which is not always the one of the call (TLS may read to write and write to read). A
    // receive finds decrypted bytes at once.
    QzWaitResult Wait(bool bWrite, long nMilliseconds);
    // TRUE when the peer has ended the session and nothing is left to read; does not wait.
    bool PeerClosed();
    // TRUE when a receive would find bytes (or the peer's end) without reading the socket.
    bool HasDecryptedInput();
    // Sends the closing alert, without waiting for the peer's.
    void Shutdown();

    // The subject of the peer's verified certificate in one line ("CN=...,O=..."); empty when
    // the peer presented none.
    std::string PeerSubject() const;
    // The protocol agreed on, such as "TLSv1.3".
    std::string Protocol() const;
    QzTlsFailure Failure() const { return m_nFailure; }
    const std::string& ErrorText() const { return m_strError; }

    struct Impl;

private:
    // One receive or send through the TLS library.
    long Transfer(void* p, size_t n, bool bWrite);
    // Encrypts up to 64 KiB of the n bytes at p into the write buffer: the count taken, or
    // what Transfer gives when nothing could be.
    long Encrypt(const void* p, size_t n);
    // Writes what the write buffer holds; FALSE when the socket cannot take it all now
    // (WouldBlock) or on a failure.
    bool Flush();
    // A receive or send that moved nothing, from the TLS library's error kind: -1 (would block
    // or failed) or 0 (the peer's end).
    long NothingMoved(int nError, bool bWrite);

    std::unique_ptr<Impl> m_pImpl;
    QzTlsFailure m_nFailure = QZ_TLS_OK;
    std::string m_strError;
    bool m_bWouldBlock = false;
    bool m_bWantWrite = false;
};
