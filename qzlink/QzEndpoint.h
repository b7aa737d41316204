// The base of every endpoint: what identifies an application towards the broker (its name, the
// peer it talks to, its communication mode, its password), the values its login carries, and
// the channel everything travels over. It also names the endpoint parameters, the slots an
// application puts into a parameter frame, and the name rules for endpoint and peer names.
#pragma once

#include <memory>

#include <string>

#include "qzkernel/QzFrame.h"
#include "qzkernel/QzObject.h"
#include "qzkernel/QzString.h"
#include "qzlink/QzChannel.h"

// Endpoint parameters: slots of a parameter frame. A missing slot, or one of another type,
// counts as absent. Ports are texts.
extern const char QZ_PARAM_COMMUNICATION_MODE[];  // Long
extern const char QZ_PARAM_ENDPOINT_NAME[];       // String
extern const char QZ_PARAM_PEER_NAME[];           // String
extern const char QZ_PARAM_CHANNEL_TYPE[];        // Long
extern const char QZ_PARAM_BROKER_ADDRESS[];      // String
extern const char QZ_PARAM_BROKER_PORT[];         // String
extern const char QZ_PARAM_PROXY_ADDRESS[];       // String
extern const char QZ_PARAM_PROXY_PORT[];          // String
extern const char QZ_PARAM_TIMEOUT[];             // Long, milliseconds
extern const char QZ_PARAM_MESSAGE_ID[];          // String
extern const char QZ_PARAM_SMTP_FROM[];           // String
extern const char QZ_PARAM_SMTP_TO[];             // String
extern const char QZ_PARAM_SMTP_SUBJECT[];        // String
extern const char QZ_PARAM_SMTP_TEXT[];           // String
extern const char QZ_PARAM_SMTP_FILE_NAME[];      // String
extern const char QZ_PARAM_TLS[];                 // Long, 1 for TLS on the TCP, HTTP and mail channels
extern const char QZ_PARAM_TLS_CA_FILE[];         // String, trusted CAs (the system's when absent)
extern const char QZ_PARAM_TLS_SERVER_NAME[];     // String, checked and sent (the broker address when absent)
extern const char QZ_PARAM_TLS_CERT_FILE[];       // String, client certificate
extern const char QZ_PARAM_TLS_KEY_FILE[];        // String, its key

// Request names an application places in its frames for the asynchronous exchanges.
extern const char QZ_ASYNC_REQUEST[];
extern const char QZ_ASYNC_REQUEST_DATA[];
extern const char QZ_LEAVE_MESSAGE[];
extern const char QZ_ARRAY_OF_PEER_NAME[];
extern const char QZ_PEER_NAME[];

// The values that mean "not set".
extern const char QZ_DEFAULT_PEER_NAME[];
extern const char QZ_DEFAULT_ENDPOINT_NAME[];
extern const char QZ_DEFAULT_BROKER_ADDRESS[];

// Communication modes: the peer fixed at login, or named by every exchange.
const long QZ_MODE_SYNC = 0;
const long QZ_MODE_ASYNC = 1;

class CQzEndpoint : public CQzObject {
public:
    // No channel: the error code is qzChannelInvalid.
    CQzEndpoint();
    // Takes ownership of pChannel (may be null) and reads the mode, the peer name and the
    // endpoint name from params; the outcome is the error code (qzBadMode, qzBadPeerName,
    // qzBadEndpointName, or qzChannelInvalid without a channel).
    CQzEndpoint(CQzChannel* pChannel, const CQzFrame& params);
    CQzEndpoint(const CQzEndpoint&) = delete;
    CQzEndpoint& operator=(const CQzEndpoint&) = delete;
    // Deletes the channel.
    virtual ~CQzEndpoint();

    virtual void Close() = 0;

    // Check the text by the name rules (the peer rules depend on the mode) and store it, or
    // return qzBadPeerName / qzBadEndpointName and keep the stored name.
    long ParsePeerName(const char* pszName);
    long ParseEndpointName(const char* pszName);
    // qzModeIsNotAsync while connected in a mode other than asynchronous; else ParsePeerName.
    long SetPeerName(const char* pszName);
    // qzAlreadyConnected while connected; else ParseEndpointName.
    long SetEndpointName(const char* pszName);
    long SetPassword(const char* pszPassword);

    const char* GetPeerName() const { return m_strPeerName; }
    const char* GetEndpointName() const { return m_strEndpointName; }
    long GetMode() const { return m_nMode; }
    // The text of the channel's last failure, copied after a failed exchange.
    const char* GetLastErrorText() const { return m_strLastErrorText; }

    // Channel settings. Without a channel the setters do nothing, the text getters return
    // null, SetTimeout and GetTimeout -1 and the byte totals 0.
    void SetBrokerAddress(const char* psz);
    const char* GetBrokerAddress() const;
    void SetBrokerPort(const char* psz);
    const char* GetBrokerPort() const;
    void SetProxyAddress(const char* psz);
    const char* GetProxyAddress() const;
    void SetProxyPort(const char* psz);
    const char* GetProxyPort() const;
    // Returns the previous time-out; a negative value changes nothing.
    long SetTimeout(long nMilliseconds);
    long GetTimeout() const;
    long GetBytesRead() const;
    long GetBytesWritten() const;

    // bCheckLink FALSE: a channel without error that is connected. TRUE: the channel's own
    // check of its link.
    BOOL IsConnected(BOOL bCheckLink);

    // Filled from the channel when the endpoint is valid and has one, else emptied.
    CQzString& GetLocalHostName(CQzString& s);
    CQzString& GetLocalAddress(CQzString& s);
    CQzString& GetChannelName(CQzString& s);

    // TRUE when the text passes the name rules: not empty, not digits only, none of the
    // characters that would break a request path, a mail command or a slot path, and '*' only
    // when bAllowStar (peer names in the asynchronous mode).
    static BOOL IsValidName(const char* pszName, BOOL bAllowStar);

protected:
    // Copies the channel's last failure text into m_strLastErrorText.
    void RecordChannelText();
    // Records why an operation failed, "<reason> (<code name>)", followed by ": " and the
    // channel's last text when it has one; returns nCode.
    long RecordFailure(long nCode, const std::string& reason);

    std::unique_ptr<CQzChannel> m_pChannel;
    long m_nMode;
    CQzString m_strPeerName;
    CQzString m_strEndpointName;
    CQzString m_strPassword;
    CQzString m_strVersion;
    long m_nProtocolVersion;
    CQzString m_strAddress;
    CQzString m_strHostName;
    CQzString m_strPlatform;
    CQzString m_strPlatformVersion;
    CQzString m_strSystemLanguage;
    CQzString m_strUserLanguage;
    long m_nChc;
    CQzString m_strLastErrorText;

private:
    // Fills s from the channel by fn, or empties it.
    template <typename Fn>
    CQzString& FromChannel(CQzString& s, Fn fn);
};
