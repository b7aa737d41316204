// The broker's TLS: the certificate and key of its TLS listener (checked and read at start,
// read again on request, shared by the handshakes under way), and the login rules that depend
// on how a client is connected.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "qzbroker/QzBrokerConfig.h"
#include "qzlink/platform/QzTlsSession.h"

class CQzBrokerTls {
public:
    // Checks the settings (certificate and key given, the key readable by its owner only, names
    // mapped only with a client CA) and reads the files. FALSE with *pstrError when the broker
    // cannot serve TLS with them.
    bool Load(const SQzBrokerSettings& settings, std::string* pstrError);
    // Reads the files again; a failure keeps the loaded ones and says why in *pstrError.
    bool Reload(std::string* pstrError);
    // The loaded context, for one handshake; it stays valid while held, across reloads.
    std::shared_ptr<const CQzTlsServerContext> Context() const;

private:
    bool Read(std::string* pstrError);

    SQzTlsServerSettings m_files;
    mutable std::mutex m_lock;  // guards m_pContext between reloads and handshakes
    std::shared_ptr<const CQzTlsServerContext> m_pContext;
};

// Whether a login from origin ("tcp 127.0.0.1:50122", "tls ...", "pipe ...") may carry a
// password: over TLS, the pipe and the loopback always; over plain TCP from another host only
// when bAllowPlain.
bool QzPasswordAllowedFrom(const std::string& origin, bool bAllowPlain);
// Whether the login name is the common name (CN) of the certificate subject, as the TLS session
// shows it (RFC 2253: "O=Kit Tests,CN=alice", with escapes); a subject with no CN or several
// never matches.
bool QzSubjectNameMatches(const std::string& subject, const std::string& name);
