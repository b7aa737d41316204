/*
 * Opens a session with the broker over the configured channel and runs the message exchanges on
 * it, synchronously or asynchronously. Open applies the parameters, connects and, on channels
 * other than HTTP and SMTP, logs in, which also fixes the transfer unit. Send and Receive check
 * the connection first, then either move a frame directly or build a request and go through its
 * round trips. Frame transfers and markers pass through Transfer, which sets the time-out, records
 * the reason of a failure and closes a session whose broker falls silent in mid-exchange. The
 * channel, the mode, the names and the last error text are shared by these steps.
 */
#include "qzlink/QzCppEndpoint.h"

#include <cstring>

#include "qzkernel/QzConv.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzRegistry.h"
#include "qzkernel/QzReturnCode.h"
#include "qzkernel/platform/QzClock.h"
#include "qzlink/QzChannelSocketClient.h"

// Slot names that BuildLoginFrame writes. QZ_LOGIN_PEER is used beyond the login: BuildRequest
// names the target in it, and the reply to a receive request carries the sender there.
const char QZ_LOGIN_FROM[] = "1*from";
const char QZ_LOGIN_MODE[] = "1*mode";
const char QZ_LOGIN_VERS[] = "**VERS";
const char QZ_LOGIN_EVER[] = "**EVER";
const char QZ_LOGIN_PASSWORD[] = "1*fpwd";
const char QZ_LOGIN_PROTOCOL_VERSION[] = "1*pver";
const char QZ_LOGIN_ADDRESS[] = "1*edpip";
const char QZ_LOGIN_HOST_NAME[] = "1*eddns";
const char QZ_LOGIN_PLATFORM[] = "1*pltinfo.1*plt";
const char QZ_LOGIN_PLATFORM_VERSION[] = "1*pltinfo.1*pltver";
const char QZ_LOGIN_SYSTEM_LANGUAGE[] = "1*pltinfo.1*syslang";
const char QZ_LOGIN_USER_LANGUAGE[] = "1*pltinfo.1*usrlang";
const char QZ_LOGIN_CHC[] = "1*edchc";
const char QZ_LOGIN_PEER[] = "1*peer";
const char QZ_LOGIN_TIMEOUT[] = "1*timo";
// Slot of the login reply whose value Login hands to SetChunkSize; a login without it fails.
const char QZ_REPLY_BUFFER_SIZE[] = "1*a$buffsize";
// Values of QZ_ASYNC_REQUEST that BuildRequest compares to decide whether a data frame follows the
// request.
const char QZ_REQUEST_PUT_MESSAGE[] = "PutAMessage";
const char QZ_REQUEST_REMOVE_MESSAGE[] = "RemoveAMessage";
// Stands in for the identifier in requests and acknowledgements when the frame holds none, so the
// slot is present either way.
const char QZ_UNDEFINED_MESSAGE_ID[] = "<Undefined>";
// Used by SetMailSettings for whatever the call's parameters leave out.
const char QZ_SMTP_DEFAULT_SUBJECT[] = "Korvale QZ Sendmail default subject";
const char QZ_SMTP_DEFAULT_TEXT[] = "Korvale QZ Sendmail default text";
const char QZ_SMTP_DEFAULT_FILE_NAME[] = "JWQZFrame.dat";

namespace {

// Characters of a mail server's final reply before its list of peers.
const int kMailReplyPrefix = 7;

// Puts the channel under the internal bound for one transfer and back to its own time-out
// afterwards, whatever the result.
class CQzInternalBound {
public:
    // An inactive bound holds a null pointer, which makes both constructor and destructor leave
    // the channel's time-out alone. The channel is not owned and must outlive this object.
    CQzInternalBound(CQzChannel* pChannel, bool bActive)
        : m_pChannel(bActive ? pChannel : nullptr),
          m_nPrevious(m_pChannel ? m_pChannel->SetTimeout(QzGetInternalTimeout()) : 0)
    {
    }
    ~CQzInternalBound()
    {
        if (m_pChannel)
            m_pChannel->SetTimeout(m_nPrevious);
    }
    // A copy would restore the time-out a second time, possibly after someone else has set a new
    // one.
    CQzInternalBound(const CQzInternalBound&) = delete;
    CQzInternalBound& operator=(const CQzInternalBound&) = delete;

private:
    // Must stay declared before m_nPrevious: members are initialized in declaration order, and the
    // initializer of m_nPrevious reads this pointer.
    CQzChannel* m_pChannel;
    long m_nPrevious;
};

// The String pszName of the first frame that has one; FALSE when neither has.
bool FindString(CQzFrame& first, CQzFrame& second, const char* pszName, CQzString& s)
{
    // The second frame is not asked once the first has answered, so callers put the call's
    // parameters first to let them override the message frame.
    return first.GetString(pszName, &s) == qzSuccess || second.GetString(pszName, &s) == qzSuccess;
}

// Copies the slot pszName of the first frame that has one, with its type, into target.
long CopySlot(CQzFrame& first, CQzFrame& second, const char* pszName, CQzFrame& target)
{
    CQzSlot* pSlot = nullptr;
    // A slot that neither frame has is optional, not an error: the target simply stays without it.
    if (first.Lookup(pszName, &pSlot) != qzSuccess && second.Lookup(pszName, &pSlot) != qzSuccess)
        return qzSuccess;
    return target.SetSlot(pszName, *pSlot);
}

CQzString MessageId(CQzFrame& frame)
{
    CQzString strId(QZ_UNDEFINED_MESSAGE_ID);
    // The result is ignored on purpose: without the slot, the placeholder set above remains the
    // answer.
    frame.GetString(QZ_PARAM_MESSAGE_ID, &strId);
    return strId;
}

}  // namespace

CQzCppEndpoint::CQzCppEndpoint() : CQzCallingEndpoint()
{
    InitMarkers();
}

CQzCppEndpoint::CQzCppEndpoint(const CQzFrame& params) : CQzCallingEndpoint(params)
{
    InitMarkers();
}

CQzCppEndpoint::~CQzCppEndpoint()
{
    Close();
}

// Builds the one-byte buffers that WriteMarker sends, so both constructors must call it before any
// exchange.
void CQzCppEndpoint::InitMarkers()
{
    m_bufRequestSend = CQzBuffer(&QZ_MARKER_SEND, 1);
    m_bufRequestReceive = CQzBuffer(&QZ_MARKER_RECEIVE, 1);
    m_bufAcknowledge = CQzBuffer(&QZ_MARKER_ACKNOWLEDGE, 1);
    m_bufReceiveTimeout = CQzBuffer(&QZ_MARKER_RECEIVE_TIMEOUT, 1);
}

// Does nothing without a connected channel, so failure paths may call it even when Transfer has
// already closed the session.
void CQzCppEndpoint::Close()
{
    if (!m_pChannel || !m_pChannel->IsConnected())
        return;
    m_pChannel->Abort();
    m_pChannel->Close();
}

// ---------------------------------------------------------------------------------------------
// Opening a session

long CQzCppEndpoint::Open(const CQzFrame& params)
{
    m_strLastErrorText.Empty();
    // An error left by construction is reported here, since a constructor has no return value to
    // carry it.
    if (GetError() != qzSuccess)
        return RecordFailure(GetError(), "the endpoint could not be created");
    if (!m_pChannel)
        return RecordFailure(qzChannelInvalid, "the endpoint has no channel");
    if (m_pChannel->IsConnected())
        return RecordFailure(qzAlreadyConnected, "the endpoint is already connected");
    // What the channel said about an earlier session is no reason for this one.
    m_pChannel->SetText("");
    // A working copy, because the helpers take a non-const frame and the caller's parameters are
    // const.
    CQzFrame p(params);
    // Read before ApplyOpenParameters, which may have another channel created. The channel's own
    // time-out is the default, and the parameter replaces it for this connection attempt.
    long nConnectTimeout = m_pChannel->GetTimeout();
    p.GetLong(QZ_PARAM_TIMEOUT, &nConnectTimeout);
    long r = ApplyOpenParameters(p);
    if (r == qzSuccess)
        r = HandTransportSettings();
    if (r != qzSuccess)
        return r;
    r = m_pChannel->Open(0, static_cast<int>(nConnectTimeout));
    if (r != qzSuccess)
        return RecordFailure(r, std::string("cannot connect to the broker at ") + m_pChannel->GetHost() + " " +
                                    m_pChannel->GetService());
    // These two transports have no login frame: HandTransportSettings has already given them the
    // endpoint's name, and for HTTP the peer and mode as well.
    if (m_nChannelType == QZ_CHANNEL_SMTP || m_nChannelType == QZ_CHANNEL_HTTP)
        return qzSuccess;
    return Login(nConnectTimeout);
}

// Takes over the parameters in an order that matters: the mode comes before the peer name, whose
// rules depend on it, and address, port and proxy go to the current channel before a new type
// copies them from there. Parameters that are absent leave the earlier values standing.
long CQzCppEndpoint::ApplyOpenParameters(CQzFrame& params)
{
    long nMode = m_nMode;
    if (params.GetLong(QZ_PARAM_COMMUNICATION_MODE, &nMode) == qzSuccess)
        m_nMode = nMode;
    if (m_nMode != QZ_MODE_SYNC && m_nMode != QZ_MODE_ASYNC)
        return RecordFailure(qzBadMode, "the communication mode " + std::to_string(m_nMode) +
                                            " is neither 0 (synchronous) nor 1 (asynchronous)");
    CQzString s;
    if (params.GetString(QZ_PARAM_ENDPOINT_NAME, &s) == qzSuccess && ParseEndpointName(s) != qzSuccess)
        return RecordFailure(qzBadEndpointName, std::string("the endpoint name \"") + static_cast<const char*>(s) +
                                                    "\" breaks the name rules");
    // The default name counts as no name. Testing after the parsing also catches a caller who
    // passes the default explicitly.
    if (m_strEndpointName == QZ_DEFAULT_ENDPOINT_NAME)
        return RecordFailure(qzBadEndpointName, "no endpoint name was given");
    if (params.GetString(QZ_PARAM_PEER_NAME, &s) == qzSuccess && ParsePeerName(s) != qzSuccess)
        return RecordFailure(qzBadPeerName, std::string("the peer name \"") + static_cast<const char*>(s) +
                                                "\" breaks the name rules of this mode");
    // An asynchronous endpoint may open without a peer, because a call can name one; RequestPeer
    // makes the final check there.
    if (m_nMode == QZ_MODE_SYNC && m_strPeerName == QZ_DEFAULT_PEER_NAME)
        return RecordFailure(qzBadPeerName, "a synchronous endpoint needs a peer name");
    if (params.GetString(QZ_PARAM_BROKER_ADDRESS, &s) == qzSuccess)
        m_pChannel->SetHost(s);
    if (std::strcmp(m_pChannel->GetHost(), QZ_DEFAULT_BROKER_ADDRESS) == 0)
        return RecordFailure(qzBrokerNeeded, "no broker address was given");
    // Holds the type that will be in force after this call, so the proxy check below judges the
    // new type rather than the old one.
    long nType = m_nChannelType;
    bool bNewType = params.GetLong(QZ_PARAM_CHANNEL_TYPE, &nType) == qzSuccess && nType != m_nChannelType;
    // Only the HTTP transport goes through a proxy; the type's creation refuses one as well.
    if (params.GetString(QZ_PARAM_PROXY_ADDRESS, &s) == qzSuccess && !s.IsEmpty() && nType != QZ_CHANNEL_HTTP)
        return RecordFailure(qzInvalidProtocol, "only the HTTP channel type goes through a proxy");
    if (params.GetString(QZ_PARAM_BROKER_PORT, &s) == qzSuccess)
        m_pChannel->SetService(s);
    // An empty address is passed on too, which replaces a proxy set by an earlier Open.
    if (params.GetString(QZ_PARAM_PROXY_ADDRESS, &s) == qzSuccess)
        m_pChannel->SetProxyAddress(s);
    if (params.GetString(QZ_PARAM_PROXY_PORT, &s) == qzSuccess)
        m_pChannel->SetProxyPort(s);
    ReadTlsParameters(params);
    // With the type unchanged, the channel has already received its settings above and is kept.
    if (!bNewType)
        return qzSuccess;
    long nOldType = m_nChannelType;
    m_nChannelType = nType;
    // Held in strings of their own because CreateChannel is about to work on the channel they are
    // read from.
    CQzString strAddress(m_pChannel->GetHost()), strPort(m_pChannel->GetService());
    CQzString strProxyAddress(m_pChannel->GetProxyAddress()), strProxyPort(m_pChannel->GetProxyPort());
    long r = CreateChannel(nType, strAddress, strPort, strProxyAddress, strProxyPort);
    // A proxy left from an earlier Open keeps the old channel, and so its type.
    if (r == qzInvalidProtocol)
        m_nChannelType = nOldType;
    return r == qzSuccess ? r : RecordFailure(r, "no channel of type " + std::to_string(nType) + " can be made");
}

// Runs after ApplyOpenParameters, so that a newly created channel gets the settings, and before
// the connection: the SMTP transport already needs the mail name for its HELO to the broker's own
// service.
long CQzCppEndpoint::HandTransportSettings()
{
    long r = HandTlsSettings();
    if (r != qzSuccess)
        return r;
    if (m_nChannelType != QZ_CHANNEL_HTTP && m_nChannelType != QZ_CHANNEL_SMTP)
        return qzSuccess;
    if (!m_pSocket)
        return qzChannelInvalid;
    if (m_nChannelType == QZ_CHANNEL_SMTP)
        m_pSocket->SetMailName(m_strEndpointName);
    else
        m_pSocket->SetUrlParts(m_strEndpointName, m_strPeerName, QzLongToString(m_nMode));
    return qzSuccess;
}

// The slot writes may throw, so Login calls this inside QzCatchCode.
void CQzCppEndpoint::BuildLoginFrame(CQzFrame& login, long nConnectTimeout)
{
    login[QZ_LOGIN_FROM].SetString(m_strEndpointName);
    login[QZ_LOGIN_MODE].SetLong(m_nMode);
    login[QZ_LOGIN_VERS].SetLong(0);
    login[QZ_LOGIN_EVER].SetString(m_strVersion);
    login[QZ_LOGIN_PASSWORD].SetString(m_strPassword);
    login[QZ_LOGIN_PROTOCOL_VERSION].SetLong(m_nProtocolVersion);
    login[QZ_LOGIN_ADDRESS].SetString(m_strAddress);
    login[QZ_LOGIN_HOST_NAME].SetString(m_strHostName);
    login[QZ_LOGIN_PLATFORM].SetString(m_strPlatform);
    login[QZ_LOGIN_PLATFORM_VERSION].SetString(m_strPlatformVersion);
    login[QZ_LOGIN_SYSTEM_LANGUAGE].SetString(m_strSystemLanguage);
    login[QZ_LOGIN_USER_LANGUAGE].SetString(m_strUserLanguage);
    login[QZ_LOGIN_CHC].SetLong(m_nChc);
    // Peer and time-out belong to the synchronous login; an asynchronous endpoint names its peer
    // in each request instead.
    if (m_nMode == QZ_MODE_ASYNC)
        return;
    login[QZ_LOGIN_PEER].SetString(m_strPeerName);
    login[QZ_LOGIN_TIMEOUT].SetLong(nConnectTimeout);
}

// Expects a channel that Open has just connected. One frame goes out and one comes back, both
// under the internal time-out; nConnectTimeout is merely reported to the broker.
long CQzCppEndpoint::Login(long nConnectTimeout)
{
    CQzFrame login;
    long r = login.GetError();
    if (r == qzSuccess)
        r = QzCatchCode([&]() -> long {
            BuildLoginFrame(login, nConnectTimeout);
            return qzSuccess;
        });
    if (r != qzSuccess) {
        // The connection already stands although nothing has been sent, so it must be ended here.
        Close();
        return RecordFailure(r, "the login frame could not be built");
    }
    r = SendUnderBound(login);
    if (r != qzSuccess)
        return RecordFailure(r, "the login could not be sent");
    CQzFrame reply;
    r = RecvUnderBound(reply);
    if (r != qzSuccess)
        return RecordFailure(r, "the broker did not answer the login");
    long nResponse = 0;
    long nUnit = 0;
    // The checks run from the general to the particular: a reply without a code is malformed, a
    // code other than success is returned as the broker gave it, and only an accepted login is
    // asked for its transfer unit.
    if (reply.GetLong(QZ_RESPONSE_SLOT, &nResponse) != qzSuccess)
        r = RecordFailure(qzGenericError, "the broker's answer to the login holds no response code");
    else if (nResponse != qzSuccess)
        r = RecordFailure(nResponse, std::string("the broker refused the login of \"") +
                                         static_cast<const char*>(m_strEndpointName) + "\"");
    else if (reply.GetLong(QZ_REPLY_BUFFER_SIZE, &nUnit) != qzSuccess || m_pChannel->SetChunkSize(nUnit) != qzSuccess)
        r = RecordFailure(qzGenericError, "the broker's answer to the login holds no usable transfer unit");
    // A refused login leaves the connection up; without closing it, the next Open would fail with
    // qzAlreadyConnected.
    if (r != qzSuccess)
        Close();
    return r;
}

// ---------------------------------------------------------------------------------------------
// Transfers

template <typename Fn>
long CQzCppEndpoint::Transfer(bool bInternal, bool bTimeoutCloses, Fn fn)
{
    // Runs fn and sorts its result. Success passes through and failures other than a time-out are
    // recorded under their own code. A time-out stays qzTimeout with the session open when
    // bTimeoutCloses is false; otherwise it becomes qzInternalTimeout and the session is closed.
    // Callers can thus tell "nothing there yet" from "session lost".
    long r;
    {
        // The inner scope ends the bound before the result is handled, so the channel has its own
        // time-out back by then.
        CQzInternalBound bound(m_pChannel.get(), bInternal);
        r = fn();
    }
    if (r == qzSuccess)
        return r;
    if (r != qzTimeout)
        return RecordFailure(r, "the exchange with the broker failed");
    if (!bTimeoutCloses)
        return RecordFailure(r, "nothing arrived within the time-out");
    RecordFailure(qzInternalTimeout, "the broker did not go on within " + std::to_string(QzGetInternalTimeout()) +
                                         " ms; the session is closed");
    // In mid-exchange the session cannot go on: an answer arriving late would be taken for the
    // answer to the next request.
    Close();
    return qzInternalTimeout;
}

long CQzCppEndpoint::SendUnderBound(CQzFrame& frame)
{
    return Transfer(true, true, [&]() { return m_pChannel->SendFrame(frame); });
}

long CQzCppEndpoint::RecvUnderBound(CQzFrame& frame)
{
    return Transfer(true, true, [&]() { return m_pChannel->RecvFrame(frame); });
}

// With bBeforeFrame the marker waits for the next frame, so a frame must follow; without it, the
// byte is written at once. The flags bInternal and bTimeoutCloses mean the same as in Transfer.
long CQzCppEndpoint::WriteMarker(CQzBuffer& marker, bool bInternal, bool bTimeoutCloses, bool bBeforeFrame)
{
    return Transfer(bInternal, bTimeoutCloses, [&]() {
        return bBeforeFrame ? m_pChannel->WriteBeforeNextFrame(marker) : m_pChannel->WriteBuff(marker, nullptr);
    });
}

long CQzCppEndpoint::SendFrameOnly(CQzFrame& frame)
{
    if (!m_pChannel)
        return qzChannelInvalid;
    long r = SendUnderBound(frame);
    // A mail server's final reply lists the peers reached; a failure's text is kept as it is.
    if (m_nChannelType != QZ_CHANNEL_SMTP || r != qzSuccess)
        return r;
    // The null pointer makes this a test for presence: the caller asks for the list by putting the
    // slot into the frame before sending.
    if (frame.Lookup(QZ_ARRAY_OF_PEER_NAME, nullptr) == qzSuccess) {
        CQzArray peers;
        // If the list cannot be split or stored, the send still counts as successful, since the
        // mail has already been accepted.
        if (ParseMailPeers(m_pChannel->GetText(), peers) == qzSuccess)
            QzCatchCode([&]() { return frame.SetArray(QZ_ARRAY_OF_PEER_NAME, peers); });
    }
    // On success the channel's text is the server's reply, not an error; cleared here so that a
    // later failure is not explained with it.
    m_strLastErrorText.Empty();
    m_pChannel->SetText("");
    return r;
}

// Skips the fixed prefix and splits the rest at semicolons: "250 OK A;B" has 10 characters, so the
// text from position 7, "A;B", yields the peers A and B. A null reply, or one of 7 characters or
// fewer, is split as an empty text.
long CQzCppEndpoint::ParseMailPeers(const char* pszReply, CQzArray& peers)
{
    const char* psz = pszReply ? pszReply : "";
    size_t n = std::strlen(psz);
    const char* pszPeers = n > static_cast<size_t>(kMailReplyPrefix) ? psz + kMailReplyPrefix : "";
    return QzCatchCode([&]() { return QzSplit(pszPeers, ';', peers); });
}

// ---------------------------------------------------------------------------------------------
// Messaging

long CQzCppEndpoint::TakeCallPeer(CQzFrame& params, CQzString& strPeer)
{
    strPeer.Empty();
    params.GetString(QZ_PARAM_PEER_NAME, &strPeer);
    if (strPeer.IsEmpty())
        return m_strPeerName.IsEmpty() ? RecordFailure(qzBadPeerName, "no peer name was given") : qzSuccess;
    // In synchronous mode the peer is settled when the session opens, so a name per call is
    // refused even if it is the same one.
    if (m_nMode != QZ_MODE_ASYNC)
        return RecordFailure(qzModeIsNotAsync, "only the asynchronous mode names a peer per call");
    // A per-call peer obeys the rules of the endpoint's own peer name.
    if (!IsValidName(strPeer, TRUE))
        return RecordFailure(qzBadPeerName, std::string("the peer name \"") + static_cast<const char*>(strPeer) +
                                                "\" breaks the name rules");
    return qzSuccess;
}

long CQzCppEndpoint::SetMailSettings(CQzFrame& params)
{
    // Defaults are filled in first and overwritten by the parameters present. An explicitly empty
    // sender or recipient therefore reaches the checks below and is refused, while subject, text
    // and file name may be empty.
    CQzString strFrom(m_strEndpointName), strTo(m_strPeerName), strSubject(QZ_SMTP_DEFAULT_SUBJECT);
    CQzString strText(QZ_SMTP_DEFAULT_TEXT), strFileName(QZ_SMTP_DEFAULT_FILE_NAME);
    params.GetString(QZ_PARAM_SMTP_FROM, &strFrom);
    params.GetString(QZ_PARAM_SMTP_TO, &strTo);
    params.GetString(QZ_PARAM_SMTP_SUBJECT, &strSubject);
    params.GetString(QZ_PARAM_SMTP_TEXT, &strText);
    params.GetString(QZ_PARAM_SMTP_FILE_NAME, &strFileName);
    if (strFrom.IsEmpty())
        return RecordFailure(qzBadEndpointName, "the mail has no sender");
    if (strTo.IsEmpty())
        return RecordFailure(qzBadPeerName, "the mail has no recipient");
    if (!m_pSocket)
        return qzChannelInvalid;
    // The transport refuses texts that would break its command or header lines.
    m_pSocket->SetMailFields(strFrom, strTo, strSubject, strText, strFileName);
    return qzSuccess;
}

long CQzCppEndpoint::Send(CQzFrame& frame, const CQzFrame& params)
{
    long r = CheckConnected();
    if (r != qzSuccess)
        return r;
    CQzFrame p(params);
    CQzString s;
    // Written into the frame itself, so that MessageId finds it when BuildRequest fills the
    // request. Without the parameter, an identifier already in the frame stays.
    if (p.GetString(QZ_PARAM_MESSAGE_ID, &s) == qzSuccess &&
        (r = QzCatchCode([&]() { return frame.SetString(QZ_PARAM_MESSAGE_ID, s); })) != qzSuccess)
        return RecordFailure(r, "the message identifier cannot be stored in the frame");
    CQzString strPeer;
    r = TakeCallPeer(p, strPeer);
    if (r != qzSuccess)
        return r;
    if (m_nChannelType == QZ_CHANNEL_SMTP) {
        r = SetMailSettings(p);
        return r == qzSuccess ? SendFrameOnly(frame) : r;
    }
    if (m_nChannelType == QZ_CHANNEL_HTTP)
        return SendFrameOnly(frame);
    // Everything the call names is checked, and the request built, before the marker goes
    // out: once it has, the broker waits for the rest of the exchange.
    SRequest request;
    if (m_nMode == QZ_MODE_ASYNC && (r = BuildRequest(frame, strPeer, params, true, request)) != qzSuccess)
        return r;
    // The request frame follows at once: the marker leaves in its first write.
    r = WriteMarker(m_bufRequestSend, false, true, true);
    if (r != qzSuccess)
        return r;
    // A synchronous session sends just the data frame, and the request built above remains unused
    // and empty.
    return m_nMode == QZ_MODE_SYNC ? SendFrameOnly(frame) : ExchangeSend(frame, request);
}

// The asynchronous mode asks the broker for a message and gets a reply first; the synchronous mode
// waits for the peer's frame and then confirms the outcome with a marker.
long CQzCppEndpoint::Receive(CQzFrame& frame, const CQzFrame& params)
{
    long r = CheckConnected();
    if (r != qzSuccess)
        return r;
    if (m_nChannelType == QZ_CHANNEL_SMTP)
        return RecordFailure(qzNotSupported, "frames cannot be received over the mail channel");
    CQzFrame p(params);
    CQzString strPeer;
    r = TakeCallPeer(p, strPeer);
    if (r != qzSuccess)
        return r;
    if (m_nMode == QZ_MODE_ASYNC) {
        SRequest request;
        r = BuildRequest(frame, strPeer, params, false, request);
        // Markers belong to the framed channels; on HTTP the byte would corrupt the request.
        if (r == qzSuccess && m_nChannelType != QZ_CHANNEL_HTTP)
            r = WriteMarker(m_bufRequestReceive, false, false, true);
        return r == qzSuccess ? ExchangeReceive(frame, request) : r;
    }
    // Waits for the channel's own time-out, not the internal one. Running out of time is a normal
    // outcome here and leaves the session open for another try.
    long nReceived = Transfer(false, false, [&]() { return m_pChannel->RecvFrame(frame); });
    if (m_nChannelType == QZ_CHANNEL_HTTP)
        return nReceived;
    // The broker is told of an arrival or of a time-out; after other failures no marker is
    // written. Nothing follows these markers, so they go out at once.
    if (nReceived == qzSuccess)
        r = WriteMarker(m_bufAcknowledge, true, true);
    else if (nReceived == qzTimeout)
        r = WriteMarker(m_bufReceiveTimeout, true, true);
    // A marker that could not be written outranks the result of the receive, even when a frame has
    // arrived.
    return r != qzSuccess ? r : nReceived;
}

// The checks that Send and Receive start with; a mode that is neither is refused here too,
// before anything is written.
long CQzCppEndpoint::CheckConnected()
{
    if (!m_pChannel)
        return RecordFailure(qzChannelInvalid, "the endpoint has no channel");
    if (!m_pChannel->IsConnected())
        return RecordFailure(qzNotConnected, "the endpoint is not connected");
    if (m_nMode != QZ_MODE_SYNC && m_nMode != QZ_MODE_ASYNC)
        return RecordFailure(qzGenericError, "the communication mode " + std::to_string(m_nMode) +
                                                 " is neither 0 (synchronous) nor 1 (asynchronous)");
    return qzSuccess;
}

// Returns the broker's response code when one arrives, otherwise the code of the transfer's
// failure. Unlike Transfer, it records no error text of its own.
long CQzCppEndpoint::ReceiveResponse(long* pnElapsed)
{
    if (!m_pChannel)
        return qzChannelInvalid;
    long nDummy = 0;
    // Callers may pass null when the elapsed time does not interest them.
    long* pn = pnElapsed ? pnElapsed : &nDummy;
    *pn = 0;
    // The difference is taken as a DWORD, so it survives a wrap of the counter: from 0xFFFFFFF0 to
    // 0x10 it gives 0x20, which is 32 ticks.
    DWORD nStart = QzGetTickCount();
    long r = m_pChannel->CheckChannel();
    if (r != 0)
        return r;
    long nCode = 0;
    {
        CQzInternalBound bound(m_pChannel.get(), true);
        r = m_pChannel->RecvResponse(&nCode);
    }
    *pn = static_cast<long>(static_cast<DWORD>(QzGetTickCount() - nStart));
    if (r == qzSuccess)
        return nCode;
    // As in Transfer, a session whose response is overdue is closed and the code tells the caller
    // so.
    if (r == qzTimeout) {
        Close();
        return qzInternalTimeout;
    }
    return r;
}

// ---------------------------------------------------------------------------------------------
// Asynchronous requests

long CQzCppEndpoint::RequestPeer(const char* pszPeer, CQzString& strPeer)
{
    if (pszPeer && *pszPeer) {
        strPeer = pszPeer;
        return qzSuccess;
    }
    // The default name counts as none here too. An asynchronous Open accepts it, so this is where
    // a request without a target stops.
    if (m_strPeerName.IsEmpty() || m_strPeerName == QZ_DEFAULT_PEER_NAME)
        return RecordFailure(qzBadPeerName, "neither the call nor the endpoint names a peer");
    strPeer = m_strPeerName;
    return qzSuccess;
}

// The return value says whether the exchange itself worked; the broker's verdict is in
// *pnResponse. A refusal still returns qzSuccess and keeps the session, so callers must look at
// both.
long CQzCppEndpoint::ExchangeRequest(CQzFrame& request, CQzFrame& reply, bool bNeedPeer, long* pnResponse)
{
    long r = SendUnderBound(request);
    if (r == qzSuccess)
        r = RecvUnderBound(reply);
    if (r != qzSuccess)
        return r;
    // A null target makes GetString a mere test for the peer slot, which ExchangeReceive relies on
    // and a send does not need.
    if (reply.GetLong(QZ_RESPONSE_SLOT, pnResponse) == qzSuccess &&
        (!bNeedPeer || reply.GetString(QZ_LOGIN_PEER, nullptr) == qzSuccess)) {
        // Called for the error text alone; the code travels back through pnResponse.
        if (*pnResponse != qzSuccess)
            RecordFailure(*pnResponse, "the broker refused the request");
        return qzSuccess;
    }
    // The stream no longer follows the protocol.
    Close();
    return RecordFailure(qzFrameError, "the broker's reply does not follow the protocol");
}

// A reply without the list leaves the frame as it was, and a failed copy is not reported: the list
// is an extra to the exchange.
void CQzCppEndpoint::CopyArrayOfPeerName(CQzFrame& reply, CQzFrame& frame)
{
    CQzSlot* pSlot = nullptr;
    if (reply.Lookup(QZ_ARRAY_OF_PEER_NAME, &pSlot) == qzSuccess)
        QzCatchCode([&]() { return frame.SetSlot(QZ_ARRAY_OF_PEER_NAME, *pSlot); });
}

// Fills the request and its bDataFollows flag without touching the channel, so a failure here
// leaves the broker unaware of the call.
long CQzCppEndpoint::BuildRequest(CQzFrame& frame, const char* pszPeer, const CQzFrame& params, bool bSend,
                                  SRequest& request)
{
    CQzString strPeer;
    long r = RequestPeer(pszPeer, strPeer);
    if (r != qzSuccess)
        return r;
    CQzFrame p(params);
    CQzFrame& out = request.frame;
    r = QzCatchCode([&]() -> long {
        if (bSend)
            out[QZ_PARAM_MESSAGE_ID].SetString(MessageId(frame));
        out[QZ_LOGIN_PEER].SetString(strPeer);
        // The request carries just a flag that the list is wanted; the names come back in the
        // replies, where CopyArrayOfPeerName picks them up.
        if (bSend && frame.Lookup(QZ_ARRAY_OF_PEER_NAME, nullptr) == qzSuccess)
            out[QZ_ARRAY_OF_PEER_NAME].SetBool(TRUE);
        CQzString strRequest;
        // Decides bDataFollows below. For a send, no request or "PutAMessage" gives true and
        // another text false; for a receive, "RemoveAMessage" gives false and anything else,
        // including no request, true.
        bool bHasRequest = FindString(p, frame, QZ_ASYNC_REQUEST, strRequest);
        if (bHasRequest)
            out[QZ_ASYNC_REQUEST].SetString(strRequest);
        // A send carries its data frame unless it asks for something else; a receive gets
        // one unless it removes a message.
        request.bDataFollows = bSend ? !bHasRequest || strRequest == QZ_REQUEST_PUT_MESSAGE
                                     : !(bHasRequest && strRequest == QZ_REQUEST_REMOVE_MESSAGE);
        long n = CopySlot(p, frame, QZ_ASYNC_REQUEST_DATA, out);
        return n == qzSuccess && !bSend ? CopySlot(p, frame, QZ_LEAVE_MESSAGE, out) : n;
    });
    return r == qzSuccess ? r : RecordFailure(r, "the request frame could not be built");
}

// Runs the request and its exchange without the connection check and the marker with which Send
// begins, so it expects a connected channel.
long CQzCppEndpoint::SendAsync(CQzFrame& frame, const char* pszPeer, const CQzFrame& params)
{
    SRequest request;
    long r = BuildRequest(frame, pszPeer, params, true, request);
    return r == qzSuccess ? ExchangeSend(frame, request) : r;
}

long CQzCppEndpoint::ReceiveAsync(CQzFrame& frame, const char* pszPeer, const CQzFrame& params)
{
    SRequest request;
    long r = BuildRequest(frame, pszPeer, params, false, request);
    return r == qzSuccess ? ExchangeReceive(frame, request) : r;
}

// Up to two round trips: the request with its reply, then the data frame with a reply of its own.
// The result is a transfer failure or the broker's last response code.
long CQzCppEndpoint::ExchangeSend(CQzFrame& frame, SRequest& request)
{
    CQzFrame reply;
    long nResponse = 0;
    long r = ExchangeRequest(request.frame, reply, false, &nResponse);
    if (r != qzSuccess)
        return r;
    CopyArrayOfPeerName(reply, frame);
    // The data frame must stay back after a refusal, since the broker then expects none.
    if (nResponse != qzSuccess || !request.bDataFollows)
        return nResponse;
    r = ExchangeRequest(frame, reply, false, &nResponse);
    if (r != qzSuccess)
        return r;
    // A list in the second reply replaces the one taken from the first.
    CopyArrayOfPeerName(reply, frame);
    return nResponse;
}

// Three steps follow the request: the broker's reply naming the sender, the message frame, and an
// acknowledgement from this side. A refusal, or a request that removes a message, ends after the
// first.
long CQzCppEndpoint::ExchangeReceive(CQzFrame& frame, SRequest& request)
{
    CQzFrame reply;
    long nResponse = 0;
    long r = ExchangeRequest(request.frame, reply, true, &nResponse);
    if (r != qzSuccess)
        return r;
    CQzString strSender;
    // Needs no check, as ExchangeRequest has made sure of the slot. Taken now because the reply
    // frame is emptied and reused for the acknowledgement.
    reply.GetString(QZ_LOGIN_PEER, &strSender);
    if (nResponse != qzSuccess || !request.bDataFollows)
        return nResponse;
    r = RecvUnderBound(frame);
    if (r != qzSuccess) {
        // The broker learns why the message did not arrive, while the channel still stands.
        if (m_pChannel->IsConnected()) {
            // The first failure is the one to report: reporting it to the broker may fail as well
            // and overwrite the text, so the text is kept and put back, and the second result is
            // dropped.
            CQzString strText(m_strLastErrorText);
            Transfer(true, true, [&]() { return m_pChannel->SendResponse(r); });
            m_strLastErrorText = strText;
        }
        return r;
    }
    r = QzCatchCode([&]() -> long {
        // Removes the broker's slots, so that the acknowledgement holds nothing but the response
        // code and the message identifier.
        reply.RemoveAll();
        reply[QZ_RESPONSE_SLOT].SetLong(qzSuccess);
        reply[QZ_PARAM_MESSAGE_ID].SetString(MessageId(frame));
        return qzSuccess;
    });
    if (r == qzSuccess)
        r = SendUnderBound(reply);
    // The sender is added to the frame after the acknowledgement has gone out; a failed
    // acknowledgement is returned instead, with the slot not set.
    return r == qzSuccess ? QzCatchCode([&]() { return frame.SetString(QZ_PEER_NAME, strSender); }) : r;
}
