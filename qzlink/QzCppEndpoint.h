// The endpoint applications create: it opens a session with the broker (on TCP and pipe
// channels with a login frame and the broker's reply), sends and receives frames in the
// synchronous and the asynchronous mode, and closes the session. Construction never throws and
// every operation returns a return code.
//
// On TCP and pipe channels a one-byte marker, written outside the block framing, tells the
// broker what follows: 0 before every Send, 1 before an asynchronous Receive, 2 after a
// synchronous Receive that got a frame, 3 after one that timed out. The login, every request
// and reply of the asynchronous mode and every frame sent run under the channel layer's
// internal bound (QzGetInternalTimeout, 60000 ms unless set); a time-out there closes the
// endpoint and gives qzInternalTimeout.
#pragma once

#include "qzkernel/QzArray.h"
#include "qzkernel/QzBuffer.h"
#include "qzlink/QzCallingEndpoint.h"

// Slots of the login frame and of the broker's replies.
extern const char QZ_LOGIN_FROM[];
extern const char QZ_LOGIN_MODE[];
extern const char QZ_LOGIN_VERS[];
extern const char QZ_LOGIN_EVER[];
extern const char QZ_LOGIN_PASSWORD[];
extern const char QZ_LOGIN_PROTOCOL_VERSION[];
extern const char QZ_LOGIN_ADDRESS[];
extern const char QZ_LOGIN_HOST_NAME[];
extern const char QZ_LOGIN_PLATFORM[];
extern const char QZ_LOGIN_PLATFORM_VERSION[];
extern const char QZ_LOGIN_SYSTEM_LANGUAGE[];
extern const char QZ_LOGIN_USER_LANGUAGE[];
extern const char QZ_LOGIN_CHC[];
extern const char QZ_LOGIN_PEER[];
extern const char QZ_LOGIN_TIMEOUT[];
extern const char QZ_REPLY_BUFFER_SIZE[];
// Request names the endpoint interprets, and the message identifier of a frame without one.
extern const char QZ_REQUEST_PUT_MESSAGE[];
extern const char QZ_REQUEST_REMOVE_MESSAGE[];
extern const char QZ_UNDEFINED_MESSAGE_ID[];
// Defaults of the mail parameters.
extern const char QZ_SMTP_DEFAULT_SUBJECT[];
extern const char QZ_SMTP_DEFAULT_TEXT[];
extern const char QZ_SMTP_DEFAULT_FILE_NAME[];

// The request markers.
const BYTE QZ_MARKER_SEND = 0;
const BYTE QZ_MARKER_RECEIVE = 1;
const BYTE QZ_MARKER_ACKNOWLEDGE = 2;
const BYTE QZ_MARKER_RECEIVE_TIMEOUT = 3;

class CQzCppEndpoint : public CQzCallingEndpoint {
public:
    CQzCppEndpoint();
    explicit CQzCppEndpoint(const CQzFrame& params);
    // Closes the session; the base deletes the channel.
    ~CQzCppEndpoint() override;

    // Aborts and closes a connected channel; nothing otherwise.
    void Close() override;
    // Applies the parameters, connects, and logs in on TCP and pipe channels.
    long Open(const CQzFrame& params) override;
    // Sends frame; frame receives "qz_message_id_param" from params and, where the broker or
    // the mail server reports them, "ArrayOfPeerName".
    long Send(CQzFrame& frame, const CQzFrame& params) override;
    // Receives one frame into frame (which then shares the received data). A synchronous wait
    // is bounded by the channel's own time-out and returns qzTimeout, still connected.
    long Receive(CQzFrame& frame, const CQzFrame& params) override;
    // Waits for one response frame and returns its "1*a$resp"; *pnElapsed gets the ms spent.
    long ReceiveResponse(long* pnElapsed);
    // The plain frame transfer under the internal bound.
    long SendFrameOnly(CQzFrame& frame);

    // The asynchronous exchanges, after the request marker has been written.
    long SendAsync(CQzFrame& frame, const char* pszPeer, const CQzFrame& params);
    long ReceiveAsync(CQzFrame& frame, const char* pszPeer, const CQzFrame& params);

    // The peers a mail server's final reply lists: the text after its first seven characters,
    // cut at each ';', empty pieces dropped.
    static long ParseMailPeers(const char* pszReply, CQzArray& peers);

protected:
    CQzBuffer m_bufRequestSend;
    CQzBuffer m_bufRequestReceive;
    CQzBuffer m_bufAcknowledge;
    CQzBuffer m_bufReceiveTimeout;

private:
    void InitMarkers();
    // Steps of Open.
    long ApplyOpenParameters(CQzFrame& params);
    long HandTransportSettings();
    long Login(long nConnectTimeout);
    // Fills the login frame in the order the broker expects; throws the setters' codes.
    void BuildLoginFrame(CQzFrame& login, long nConnectTimeout);
    // Runs one transfer under the internal bound (bInternal) or the channel's own time-out. A
    // failure copies the channel text; with bTimeoutCloses, qzTimeout closes the endpoint and
    // becomes qzInternalTimeout.
    template <typename Fn>
    long Transfer(bool bInternal, bool bTimeoutCloses, Fn fn);
    long SendUnderBound(CQzFrame& frame);
    long RecvUnderBound(CQzFrame& frame);
    // bBeforeFrame: a frame follows at once, and the marker leaves in its first write.
    long WriteMarker(CQzBuffer& marker, bool bInternal, bool bTimeoutCloses, bool bBeforeFrame = false);
    // The per-call peer of Send and Receive, checked against the mode and the name rules.
    long TakeCallPeer(CQzFrame& params, CQzString& strPeer);
    // A channel that is connected, in a known mode.
    long CheckConnected();
    // The peer an asynchronous request names: the per-call one, else the endpoint's.
    long RequestPeer(const char* pszPeer, CQzString& strPeer);
    long SetMailSettings(CQzFrame& params);
    // The request frame of an asynchronous exchange, and whether a data frame follows it.
    struct SRequest {
        CQzFrame frame;
        bool bDataFollows = true;
    };
    // Builds the request of an asynchronous send (bSend) or receive; nothing is written.
    long BuildRequest(CQzFrame& frame, const char* pszPeer, const CQzFrame& params, bool bSend, SRequest& request);
    // The exchanges of a built request, after the marker.
    long ExchangeSend(CQzFrame& frame, SRequest& request);
    long ExchangeReceive(CQzFrame& frame, SRequest& request);
    // One asynchronous request frame and its reply; qzFrameError (endpoint closed) for a reply
    // without "1*a$resp", or without "1*peer" when bNeedPeer.
    long ExchangeRequest(CQzFrame& request, CQzFrame& reply, bool bNeedPeer, long* pnResponse);
    static void CopyArrayOfPeerName(CQzFrame& reply, CQzFrame& frame);
};
