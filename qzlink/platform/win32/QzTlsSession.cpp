// The Windows build has no TLS yet: every handshake reports that it is not supported, before
// anything is sent, and the session stays unusable.
#include "qzlink/platform/QzTlsSession.h"

namespace {

// Load, Connect and Accept all leave this text in m_strError. Recv, Send and Wait leave m_strError
// as it was.
const char kNotSupported[] = "TLS is not supported in the Windows build of the kit";

}  // namespace

struct CQzTlsServerContext::Impl {};
// Empty, but it has to be defined here: `new Impl` in the session's constructor does not compile
// on an incomplete type.
struct CQzTlsSession::Impl {};

CQzTlsServerContext::CQzTlsServerContext() = default;
CQzTlsServerContext::~CQzTlsServerContext() = default;

QzTlsFailure CQzTlsServerContext::Load(const SQzTlsServerSettings&)
{
    // The settings are not looked at, so good and bad ones give the same answer, and IsLoaded
    // stays false afterwards.
    m_strError = kNotSupported;
    return QZ_TLS_NOT_SUPPORTED;
}

bool CQzTlsServerContext::IsLoaded() const
{
    return false;
}

CQzTlsSession::CQzTlsSession() : m_pImpl(new Impl) {}
CQzTlsSession::~CQzTlsSession() = default;

bool CQzTlsSession::Supported()
{
    return false;
}

QzTlsFailure CQzTlsSession::Connect(QZSOCKET, const SQzTlsClientSettings&, long)
{
    m_strError = kNotSupported;
    // Stores and returns the code in one step, so m_nFailure cannot differ from what the caller
    // got. The socket is left untouched.
    return m_nFailure = QZ_TLS_NOT_SUPPORTED;
}

QzTlsFailure CQzTlsSession::Accept(QZSOCKET, const CQzTlsServerContext&, long)
{
    m_strError = kNotSupported;
    return m_nFailure = QZ_TLS_NOT_SUPPORTED;
}

long CQzTlsSession::Recv(void*, size_t)
{
    return -1;
}

long CQzTlsSession::Send(const void*, size_t)
{
    return -1;
}

long CQzTlsSession::Peek(void*, size_t)
{
    return 0;
}

QzWaitResult CQzTlsSession::Wait(bool, long)
{
    // Returns at once whatever the arguments are, so a caller is not held up by a session that
    // cannot exist.
    return QZ_WAIT_FAILED;
}

bool CQzTlsSession::PeerClosed()
{
    return true;
}

void CQzTlsSession::Shutdown()
{
}

std::string CQzTlsSession::PeerSubject() const
{
    return "";
}

std::string CQzTlsSession::Protocol() const
{
    return "";
}

bool CQzTlsSession::HasDecryptedInput()
{
    return false;
}

long CQzTlsSession::Transfer(void*, size_t, bool)
{
    return -1;
}

long CQzTlsSession::NothingMoved(int, bool)
{
    return -1;
}
