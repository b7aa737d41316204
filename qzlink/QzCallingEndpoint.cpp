/*
 * Builds and configures the channel of a broker endpoint. Both constructors go through
 * CreateChannel and then FinishConstruction, which sets the time-out and collects the login
 * values; the frame constructor first reads the TLS and channel parameters. m_pChannel owns the
 * channel while m_pSocket is a second, non-owning view of the same object, so the two must be set
 * and dropped together. TLS settings are only stored during construction and reach the channel
 * through HandTlsSettings, which has to run before the channel opens.
 */
#include "qzlink/QzCallingEndpoint.h"

#include <cctype>
#include <new>
#include <string>
#include <utility>

#include "qzkernel/QzOSManager.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzChannelPipeClient.h"
#include "qzlink/QzChannelSocketClient.h"

const char QZ_DEFAULT_SMTP_PORT[] = "25";
const char QZ_VERSION_DEFAULT[] = "2.1.2236";
const char QZ_VERSION_PARAMS[] = "2.1.0.2236";

namespace {

bool IsUnsupportedType(long nType)
{
    return nType == 4 || nType == 6;
}

bool IsKnownType(long nType)
{
    return nType == QZ_CHANNEL_TCP || nType == QZ_CHANNEL_PIPE || nType == QZ_CHANNEL_SMTP || nType == QZ_CHANNEL_HTTP;
}

// A socket client for a transport that carries the payload alone, in small blocks.
CQzChannelSocketClient* NewRawSocketClient(const CQzString& strAddress, const CQzString& strPort, long nTransport)
{
    // Allocation does not throw here; a null result travels up to CreateChannel, which turns it
    // into qzOutOfMemory.
    CQzChannelSocketClient* p = new (std::nothrow) CQzChannelSocketClient(strAddress, strPort);
    if (!p)
        return nullptr;
    p->SetTransport(nTransport);
    p->SetRaw(TRUE);
    p->SetMaxBlockSize(QZ_RAW_MAX_BLOCK);
    return p;
}

// The socket channel of a TCP, mail or HTTP type; null for a pipe (or without memory).
CQzChannelSocketClient* NewSocketChannel(long nType, CQzString& strAddress, CQzString& strPort)
{
    switch (nType) {
    case QZ_CHANNEL_TCP:
        // strPort is the caller's own string, so a replaced port is visible to whoever called
        // CreateChannel.
        CQzCallingEndpoint::CheckPort(strPort, QZ_DEFAULT_TCP_PORT);
        return new (std::nothrow) CQzChannelSocketClient(strAddress, strPort);
    case QZ_CHANNEL_PIPE:
        return nullptr;
    case QZ_CHANNEL_SMTP:
        CQzCallingEndpoint::CheckPort(strPort, QZ_DEFAULT_SMTP_PORT);
        return NewRawSocketClient(strAddress, strPort, QZ_TRANSPORT_SMTP);
    // CreateChannel has already turned away unknown types, so HTTP is what arrives here.
    default:
        CQzCallingEndpoint::CheckPort(strPort, QZ_DEFAULT_HTTP_PORT);
        return NewRawSocketClient(strAddress, strPort, QZ_TRANSPORT_HTTP);
    }
}

}  // namespace

CQzCallingEndpoint::CQzCallingEndpoint() : CQzEndpoint(), m_nChannelType(QZ_CHANNEL_TCP), m_nTls(0)
{
    // The base constructor's qzChannelInvalid is expected, since the channel is made only below.
    // Another code is kept and ends the construction without a channel.
    if (GetError() != qzChannelInvalid)
        return;
    SetError(qzSuccess);
    // Named strings are needed because CreateChannel takes them by non-const reference and may
    // rewrite the port.
    CQzString strAddress(QZ_DEFAULT_BROKER_ADDRESS), strPort(QZ_DEFAULT_TCP_PORT), strProxyAddress, strProxyPort;
    SetError(CreateChannel(QZ_CHANNEL_TCP, strAddress, strPort, strProxyAddress, strProxyPort));
    FinishConstruction(QZ_DEFAULT_ENDPOINT_TIMEOUT, QZ_VERSION_DEFAULT);
}

CQzCallingEndpoint::CQzCallingEndpoint(const CQzFrame& params)
    : CQzEndpoint(nullptr, params), m_nChannelType(QZ_CHANNEL_TCP), m_nTls(0)
{
    if (GetError() != qzSuccess && GetError() != qzChannelInvalid)
        return;
    SetError(qzSuccess);
    // The readers work on a non-const frame, so they get a copy and params stays untouched.
    CQzFrame p(params);
    ReadTlsParameters(p);
    long nType = QZ_CHANNEL_TCP;
    p.GetLong(QZ_PARAM_CHANNEL_TYPE, &nType);
    m_nChannelType = nType;
    CQzString strAddress(QZ_DEFAULT_BROKER_ADDRESS);
    p.GetString(QZ_PARAM_BROKER_ADDRESS, &strAddress);
    CQzString strPort;
    // Only TCP and pipe have a default for an absent port; the other types fail here. A mail or
    // HTTP port that is present but unusable is instead replaced by CheckPort.
    if (p.GetString(QZ_PARAM_BROKER_PORT, &strPort) != qzSuccess) {
        if (nType == QZ_CHANNEL_TCP) {
            strPort = QZ_DEFAULT_TCP_PORT;
        } else if (nType == QZ_CHANNEL_PIPE) {
            strPort = QZ_DEFAULT_PIPE_NAME;
        } else {
            SetError(qzChannelInvalid);
            return;
        }
    }
    CQzString strProxyAddress, strProxyPort;
    p.GetString(QZ_PARAM_PROXY_ADDRESS, &strProxyAddress);
    p.GetString(QZ_PARAM_PROXY_PORT, &strProxyPort);
    // A failure is recorded and construction still runs on, because FinishConstruction does
    // nothing without a channel.
    SetError(CreateChannel(nType, strAddress, strPort, strProxyAddress, strProxyPort));
    long nTimeout = QZ_DEFAULT_ENDPOINT_TIMEOUT;
    p.GetLong(QZ_PARAM_TIMEOUT, &nTimeout);
    FinishConstruction(nTimeout, QZ_VERSION_PARAMS);
}

CQzCallingEndpoint::~CQzCallingEndpoint()
{
}

void CQzCallingEndpoint::FinishConstruction(long nTimeout, const char* pszVersion)
{
    // Without a channel the endpoint refuses every operation; its login values stay unset.
    if (!m_pChannel)
        return;
    m_pChannel->SetTimeout(nTimeout);
    PrepareLoginValues(pszVersion);
}

void CQzCallingEndpoint::CheckPort(CQzString& strPort, const char* pszDefault)
{
    const char* p = strPort;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool bNegative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    long nPort = 0;
    // Digits past the range cannot bring the value back into it.
    for (; *p >= '0' && *p <= '9' && nPort <= 65535; ++p)
        nPort = nPort * 10 + (*p - '0');
    // Text after the digits is ignored and a usable port keeps its text as given: " 80x" passes as
    // 80 unchanged, while an empty text counts as 0 and takes the default.
    if (bNegative || nPort < 1 || nPort > 65535)
        strPort = pszDefault;
}

long CQzCallingEndpoint::CreateChannel(long nType, CQzString& strAddress, CQzString& strPort,
                                       CQzString& strProxyAddress, CQzString& strProxyPort)
{
    // Tested before DropChannel, so that a refused proxy leaves the present channel working. From
    // the next step on the old channel is gone, even when the new one cannot be made.
    if (!strProxyAddress.IsEmpty() && nType != QZ_CHANNEL_HTTP)
        return qzInvalidProtocol;
    DropChannel();
    // This result and the proxy refusal are returned without SetError; a caller that wants them
    // recorded does so itself, as the constructors do.
    if (IsUnsupportedType(nType))
        return qzNotSupported;
    if (!IsKnownType(nType))
        return SetError(qzChannelInvalid);
    m_pSocket = NewSocketChannel(nType, strAddress, strPort);
    if (m_pSocket)
        m_pChannel.reset(m_pSocket);
    else if (nType == QZ_CHANNEL_PIPE)
        m_pChannel.reset(new (std::nothrow) CQzChannelPipeClient(strAddress, strPort));
    // The type is known at this point, so a null channel can only mean that the allocation failed.
    if (!m_pChannel)
        return SetError(qzOutOfMemory);
    // The channel reports trouble from its own constructor through its error code; a failed one is
    // deleted again and not kept half usable.
    if (m_pChannel->GetError() == qzSuccess) {
        m_pChannel->SetProxyAddress(strProxyAddress);
        m_pChannel->SetProxyPort(strProxyPort);
        return qzSuccess;
    }
    DropChannel();
    return SetError(qzChannelInvalid);
}

void CQzCallingEndpoint::DropChannel()
{
    // Cleared first, so that the plain pointer does not outlive the object that reset() deletes.
    m_pSocket = nullptr;
    m_pChannel.reset();
}

void CQzCallingEndpoint::ReadTlsParameters(CQzFrame& params)
{
    params.GetLong(QZ_PARAM_TLS, &m_nTls);
    // Each parameter name is paired with the setting it fills, and a setting is assigned only when
    // its parameter was read. Settings from an earlier frame therefore survive one that omits
    // them.
    const std::pair<const char*, std::string*> texts[] = {{QZ_PARAM_TLS_CA_FILE, &m_tls.strCaFile},
                                                          {QZ_PARAM_TLS_SERVER_NAME, &m_tls.strServerName},
                                                          {QZ_PARAM_TLS_CERT_FILE, &m_tls.strCertFile},
                                                          {QZ_PARAM_TLS_KEY_FILE, &m_tls.strKeyFile}};
    CQzString s;
    for (const auto& t : texts) {
        if (params.GetString(t.first, &s) == qzSuccess)
            *t.second = static_cast<const char*>(s);
    }
}

long CQzCallingEndpoint::HandTlsSettings()
{
    // The switch is checked here and not when it is read, so a bad value surfaces only when the
    // settings are handed over.
    if (m_nTls != 0 && m_nTls != 1)
        return RecordFailure(qzInvalidParameter, "\"" + std::string(QZ_PARAM_TLS) + "\" is " + std::to_string(m_nTls) +
                                                     ", neither 0 (plain) nor 1 (TLS)");
    if (m_pSocket) {
        // Also called for plain connections, so that a switch set back to 0 turns TLS off on a
        // channel that had it.
        m_pSocket->SetTls(m_nTls == 1, m_tls);
        return qzSuccess;
    }
    // Reached without a socket client, thus for a pipe or no channel: asking for TLS is an error,
    // plain passes.
    if (m_nTls == 1)
        return RecordFailure(qzInvalidProtocol, "TLS runs on the TCP, HTTP and mail channel types only");
    return qzSuccess;
}

void CQzCallingEndpoint::PrepareLoginValues(const char* pszVersion)
{
    m_strVersion = pszVersion;
    m_nProtocolVersion = QZ_PROTOCOL_VERSION;
    if (m_pChannel) {
        // Local address and host name come from the channel, so it has to exist before this call
        // for them to be filled; the platform and language values below do not depend on it.
        m_strAddress = m_pChannel->GetLocalAddress();
        // A TCP endpoint names its host by the fully qualified name the broker can resolve.
        m_strHostName = m_nChannelType == QZ_CHANNEL_TCP ? CQzChannelSocket::GetHostOfficialName()
                                                         : m_pChannel->GetLocalHostName();
    }
    CQzOSManager os;
    m_strPlatform = os.GetPlatformName();
    m_strPlatformVersion = os.GetVersion();
    m_strSystemLanguage = os.GetSystemLanguage();
    m_strUserLanguage = os.GetUserLanguage();
    m_nChc = 1;
}
