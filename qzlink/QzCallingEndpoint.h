// The endpoint that reaches out to a broker: it creates its channel from a channel type number
// (TCP, named pipe, SMTP or HTTP), gives it the broker's address and port, a proxy and a
// time-out, and gathers the values its login frame carries. It opens nothing itself.
#pragma once

#include "qzlink/QzEndpoint.h"
#include "qzlink/platform/QzTlsSession.h"

class CQzChannelSocketClient;

// Channel types.
const long QZ_CHANNEL_TCP = 0;
const long QZ_CHANNEL_PIPE = 1;
const long QZ_CHANNEL_SMTP = 3;
const long QZ_CHANNEL_HTTP = 5;

// Time-out (ms) of a new endpoint's channel when none is given.
const long QZ_DEFAULT_ENDPOINT_TIMEOUT = 5000;
// Default mail server port, and the largest block of the mail and HTTP transports.
extern const char QZ_DEFAULT_SMTP_PORT[];
const long QZ_RAW_MAX_BLOCK = 512;
// Version texts sent at login by the two constructors.
extern const char QZ_VERSION_DEFAULT[];
extern const char QZ_VERSION_PARAMS[];
// Protocol version sent at login.
const long QZ_PROTOCOL_VERSION = 3;

class CQzCallingEndpoint : public CQzEndpoint {
public:
    // A TCP endpoint for the default broker address and port, time-out 5000 ms.
    CQzCallingEndpoint();
    // Reads the channel parameters of params as well; the outcome is the error code.
    explicit CQzCallingEndpoint(const CQzFrame& params);
    ~CQzCallingEndpoint() override;

    virtual long Open(const CQzFrame& params) = 0;
    virtual long Send(CQzFrame& frame, const CQzFrame& params) = 0;
    virtual long Receive(CQzFrame& frame, const CQzFrame& params) = 0;

    // Replaces the channel by a new one of type nType; strPort may be replaced by the type's
    // default port. qzInvalidProtocol for a proxy with a type other than HTTP (the channel
    // stays), qzNotSupported for types 4 and 6, qzChannelInvalid for other unknown types or a
    // channel that fails on creation.
    long CreateChannel(long nType, CQzString& strAddress, CQzString& strPort, CQzString& strProxyAddress,
                       CQzString& strProxyPort);
    // Fills the login values: version texts, local host, platform.
    void PrepareLoginValues(const char* pszVersion);

    long GetChannelType() const { return m_nChannelType; }
    // Whether the next Open asks for TLS, and what it checks and shows.
    BOOL AsksForTls() const { return m_nTls == 1; }
    const SQzTlsClientSettings& GetTlsSettings() const { return m_tls; }

    // The port as the socket transports read it: the decimal number at the start of the text
    // (after blanks and a sign); when it is not from 1 to 65535 the text becomes pszDefault.
    static void CheckPort(CQzString& strPort, const char* pszDefault);

protected:
    // Takes the TLS parameters that params holds; the others keep their values.
    void ReadTlsParameters(CQzFrame& params);
    // Gives the channel the TLS settings before it opens: qzInvalidParameter for a TLS switch
    // other than 0 or 1, qzInvalidProtocol for TLS asked of a channel without it.
    long HandTlsSettings();

    long m_nChannelType;
    long m_nTls;
    SQzTlsClientSettings m_tls;
    // The channel as the socket client it is for the TCP, HTTP and mail types; null for a pipe
    // or without a channel. m_pChannel owns it.
    CQzChannelSocketClient* m_pSocket = nullptr;

private:
    // Time-out of a new channel, then the login values.
    void FinishConstruction(long nTimeout, const char* pszVersion);
    // Deletes the channel, and forgets it as a socket client.
    void DropChannel();
};
