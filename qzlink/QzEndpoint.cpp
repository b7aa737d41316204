/*
 * Holds an endpoint's identity and hands its channel settings on to the channel it owns.
 * Construction reads the mode first, because the peer rules depend on it, then checks the peer
 * name and the endpoint name; the first failure becomes the error code and ends the work. Later
 * name changes look at the connection state and then pass through the same two parse methods.
 * Addresses, ports, time-out and byte totals live in the channel, so without one there is nothing
 * to set or read.
 */
#include "qzlink/QzEndpoint.h"

#include <cstring>

#include "qzkernel/QzReturnCode.h"

// The header's extern declarations give these const arrays external linkage; without that include
// they would be local to this file and other files would not link.
const char QZ_PARAM_COMMUNICATION_MODE[] = "qz_communication_mode_param";
const char QZ_PARAM_ENDPOINT_NAME[] = "qz_endpoint_name_param";
const char QZ_PARAM_PEER_NAME[] = "qz_peer_name_param";
const char QZ_PARAM_CHANNEL_TYPE[] = "qz_channel_type_param";
const char QZ_PARAM_BROKER_ADDRESS[] = "qz_broker_address_param";
const char QZ_PARAM_BROKER_PORT[] = "qz_broker_port_param";
const char QZ_PARAM_PROXY_ADDRESS[] = "qz_proxy_address_param";
const char QZ_PARAM_PROXY_PORT[] = "qz_proxy_port_param";
const char QZ_PARAM_TIMEOUT[] = "qz_timeout_param";
const char QZ_PARAM_MESSAGE_ID[] = "qz_message_id_param";
const char QZ_PARAM_SMTP_FROM[] = "qz_smtp_from_param";
const char QZ_PARAM_SMTP_TO[] = "qz_smtp_to_param";
const char QZ_PARAM_SMTP_SUBJECT[] = "qz_smtp_subject_param";
const char QZ_PARAM_SMTP_TEXT[] = "qz_smtp_text_param";
const char QZ_PARAM_SMTP_FILE_NAME[] = "qz_smtp_file_name_param";
const char QZ_PARAM_TLS[] = "qz_tls_param";
const char QZ_PARAM_TLS_CA_FILE[] = "qz_tls_ca_file_param";
const char QZ_PARAM_TLS_SERVER_NAME[] = "qz_tls_server_name_param";
const char QZ_PARAM_TLS_CERT_FILE[] = "qz_tls_cert_file_param";
const char QZ_PARAM_TLS_KEY_FILE[] = "qz_tls_key_file_param";

const char QZ_ASYNC_REQUEST[] = "AsyncRequest";
const char QZ_ASYNC_REQUEST_DATA[] = "AsyncRequestData";
const char QZ_LEAVE_MESSAGE[] = "LeaveMessage";
const char QZ_ARRAY_OF_PEER_NAME[] = "ArrayOfPeerName";
const char QZ_PEER_NAME[] = "PeerName";

const char QZ_DEFAULT_PEER_NAME[] = "$$qz$default$peer$name$$";
const char QZ_DEFAULT_ENDPOINT_NAME[] = "$$qz$default$endpoint$name$$";
const char QZ_DEFAULT_BROKER_ADDRESS[] = "$$qz$default$broker$address$$";

namespace {

// Characters no name may hold: they separate path components, request-path parts and mail
// addresses.
const char kForbidden[] = " ?/\\<>:|\"._";

bool HasForbiddenCharacter(const char* psz, bool bAllowStar)
{
    // Read as unsigned, bytes from 0x80 up do not compare below 0x20, so UTF-8 letters pass.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(psz); *p; ++p) {
        // A control character could end a request or mail command line early.
        if (*p < 0x20 || *p == 0x7F)
            return true;
        if (std::strchr(kForbidden, *p) || (*p == '*' && !bAllowStar))
            return true;
    }
    return false;
}

}  // namespace

CQzEndpoint::CQzEndpoint()
    : m_nMode(QZ_MODE_SYNC),
      m_strPeerName(QZ_DEFAULT_PEER_NAME),
      m_strEndpointName(QZ_DEFAULT_ENDPOINT_NAME),
      m_strVersion("#"),
      m_nProtocolVersion(-1),
      m_strAddress("#"),
      m_strHostName("#"),
      m_strPlatform("#"),
      m_strPlatformVersion("#"),
      m_strSystemLanguage("#"),
      m_strUserLanguage("#"),
      m_nChc(-1)
{
    // The other constructor delegates here and then replaces this code with its own outcome.
    SetError(qzChannelInvalid);
}

CQzEndpoint::CQzEndpoint(CQzChannel* pChannel, const CQzFrame& params) : CQzEndpoint()
{
    // Ownership is taken before the first check, so the early returns below still leave the
    // channel to be deleted with the object.
    m_pChannel.reset(pChannel);
    SetError(qzSuccess);
    CQzFrame p(params);
    long nMode = QZ_MODE_SYNC;
    if (p.GetLong(QZ_PARAM_COMMUNICATION_MODE, &nMode) == qzSuccess)
        m_nMode = nMode;
    if (m_nMode != QZ_MODE_SYNC && m_nMode != QZ_MODE_ASYNC) {
        SetError(qzBadMode);
        return;
    }
    // The default holds only letters and '$', so it passes the same rules as a given name.
    CQzString strName(QZ_DEFAULT_PEER_NAME);
    p.GetString(QZ_PARAM_PEER_NAME, &strName);
    long r = ParsePeerName(strName);
    if (r != qzSuccess) {
        SetError(r);
        return;
    }
    // Reset before the lookup, or an absent endpoint slot would leave the peer name here to be
    // stored as the endpoint name.
    strName = QZ_DEFAULT_ENDPOINT_NAME;
    p.GetString(QZ_PARAM_ENDPOINT_NAME, &strName);
    r = ParseEndpointName(strName);
    if (r != qzSuccess) {
        SetError(r);
        return;
    }
    // Tested last, so a bad mode or name is reported ahead of a missing channel.
    if (!m_pChannel)
        SetError(qzChannelInvalid);
}

CQzEndpoint::~CQzEndpoint() = default;

BOOL CQzEndpoint::IsValidName(const char* pszName, BOOL bAllowStar)
{
    // Null and empty end here, before the scan reads through the pointer. "42" is refused as
    // digits only, while "node42" goes on to the character check.
    if (!pszName || !*pszName || QzIsIndex(pszName, nullptr))
        return FALSE;
    return HasForbiddenCharacter(pszName, bAllowStar != FALSE) ? FALSE : TRUE;
}

// The mode must be set before this runs: "node*" is stored in the asynchronous mode and gives
// qzBadPeerName in the synchronous one.
long CQzEndpoint::ParsePeerName(const char* pszName)
{
    if (!IsValidName(pszName, m_nMode == QZ_MODE_ASYNC))
        return qzBadPeerName;
    m_strPeerName = pszName;
    return qzSuccess;
}

long CQzEndpoint::ParseEndpointName(const char* pszName)
{
    if (!IsValidName(pszName, FALSE))
        return qzBadEndpointName;
    m_strEndpointName = pszName;
    return qzSuccess;
}

long CQzEndpoint::SetPeerName(const char* pszName)
{
    // A channel with a recorded error counts as unconnected, so after a failure even a synchronous
    // endpoint may take a new peer.
    if (IsConnected(FALSE) && m_nMode != QZ_MODE_ASYNC)
        return qzModeIsNotAsync;
    return ParsePeerName(pszName);
}

long CQzEndpoint::SetEndpointName(const char* pszName)
{
    if (IsConnected(FALSE))
        return qzAlreadyConnected;
    return ParseEndpointName(pszName);
}

// Unlike the names, the password passes no rule and no connection check; it is only stored.
long CQzEndpoint::SetPassword(const char* pszPassword)
{
    m_strPassword = pszPassword;
    return qzSuccess;
}

// Nothing is kept in the endpoint itself, so a value given while there is no channel is lost.
void CQzEndpoint::SetBrokerAddress(const char* psz)
{
    if (m_pChannel)
        m_pChannel->SetHost(psz);
}

const char* CQzEndpoint::GetBrokerAddress() const
{
    return m_pChannel ? m_pChannel->GetHost() : nullptr;
}

void CQzEndpoint::SetBrokerPort(const char* psz)
{
    if (m_pChannel)
        m_pChannel->SetService(psz);
}

const char* CQzEndpoint::GetBrokerPort() const
{
    return m_pChannel ? m_pChannel->GetService() : nullptr;
}

void CQzEndpoint::SetProxyAddress(const char* psz)
{
    if (m_pChannel)
        m_pChannel->SetProxyAddress(psz);
}

const char* CQzEndpoint::GetProxyAddress() const
{
    return m_pChannel ? m_pChannel->GetProxyAddress() : nullptr;
}

void CQzEndpoint::SetProxyPort(const char* psz)
{
    if (m_pChannel)
        m_pChannel->SetProxyPort(psz);
}

const char* CQzEndpoint::GetProxyPort() const
{
    return m_pChannel ? m_pChannel->GetProxyPort() : nullptr;
}

long CQzEndpoint::SetTimeout(long nMilliseconds)
{
    return m_pChannel ? m_pChannel->SetTimeout(nMilliseconds) : -1;
}

long CQzEndpoint::GetTimeout() const
{
    return m_pChannel ? m_pChannel->GetTimeout() : -1;
}

long CQzEndpoint::GetBytesRead() const
{
    return m_pChannel ? m_pChannel->GetBytesRead() : 0;
}

long CQzEndpoint::GetBytesWritten() const
{
    return m_pChannel ? m_pChannel->GetBytesWritten() : 0;
}

BOOL CQzEndpoint::IsConnected(BOOL bCheckLink)
{
    if (!m_pChannel)
        return FALSE;
    if (bCheckLink)
        return m_pChannel->CheckChannel() == 0 ? TRUE : FALSE;
    // An error recorded in the channel outweighs its connected state.
    return m_pChannel->GetError() == qzSuccess && m_pChannel->IsConnected() ? TRUE : FALSE;
}

// The test uses the endpoint's own error code, so after qzBadPeerName the result is empty even
// with a channel present. fn runs only when the channel exists, which lets the lambdas below use
// m_pChannel unchecked. Emptying s keeps a caller's old text from passing for an answer.
template <typename Fn>
CQzString& CQzEndpoint::FromChannel(CQzString& s, Fn fn)
{
    if (GetError() == qzSuccess && m_pChannel)
        fn(s);
    else
        s.Empty();
    return s;
}

CQzString& CQzEndpoint::GetLocalHostName(CQzString& s)
{
    return FromChannel(s, [this](CQzString& out) { out = m_pChannel->GetLocalHostName(); });
}

CQzString& CQzEndpoint::GetLocalAddress(CQzString& s)
{
    return FromChannel(s, [this](CQzString& out) { out = m_pChannel->GetLocalAddress(); });
}

CQzString& CQzEndpoint::GetChannelName(CQzString& s)
{
    return FromChannel(s, [this](CQzString& out) { m_pChannel->GetType(out); });
}

// Without a channel the earlier text stays.
void CQzEndpoint::RecordChannelText()
{
    if (m_pChannel)
        m_strLastErrorText = m_pChannel->GetText();
}

// With reason "open", a code named N and the channel text "refused", the stored text is "open (N):
// refused". Returning nCode lets a caller record and return in one statement.
long CQzEndpoint::RecordFailure(long nCode, const std::string& reason)
{
    std::string text = reason + " (" + static_cast<const char*>(QzGetReturnCodeName(nCode)) + ")";
    const char* pszChannel = m_pChannel ? m_pChannel->GetText() : nullptr;
    // Null and empty channel texts are treated alike, so no dangling ": " is added.
    if (pszChannel && *pszChannel)
        text += std::string(": ") + pszChannel;
    m_strLastErrorText = text.c_str();
    return nCode;
}
