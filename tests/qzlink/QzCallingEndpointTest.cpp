/*
 * Builds endpoints from parameter frames and checks what construction leaves behind: an error
 * code, a channel of the right kind, and the values sent at login. ChannelParams makes the frame,
 * a CProbeEndpoint is constructed from it, and the test reads its members directly, because
 * construction reports failure through GetError() alone. The last test calls CreateChannel on a
 * finished endpoint instead, to see when an existing channel is kept, replaced or dropped. Nothing
 * here opens a channel, so no broker is needed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qzkernel/QzOSManager.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzChannelPipe.h"
#include "qzlink/QzChannelSocket.h"
#include "qzlink/QzCppEndpoint.h"

namespace {

// The application's endpoint with the calling endpoint's members in view.
class CProbeEndpoint : public CQzCppEndpoint {
public:
    using CQzCppEndpoint::CQzCppEndpoint;
    using CQzCppEndpoint::m_nChc;
    using CQzCppEndpoint::m_nProtocolVersion;
    using CQzCppEndpoint::m_pChannel;
    using CQzCppEndpoint::m_strAddress;
    using CQzCppEndpoint::m_strHostName;
    using CQzCppEndpoint::m_strPlatform;
    using CQzCppEndpoint::m_strPlatformVersion;
    using CQzCppEndpoint::m_strSystemLanguage;
    using CQzCppEndpoint::m_strUserLanguage;
    using CQzCppEndpoint::m_strVersion;

    // Null means either no channel at all or a channel of another kind, so tests assert on the
    // result before they use it.
    CQzChannelSocket* Socket() const { return dynamic_cast<CQzChannelSocket*>(m_pChannel.get()); }
};

// Parameters of a channel: type, and the port text unless null.
CQzFrame ChannelParams(long nType, const char* pszPort)
{
    CQzFrame f;
    f.SetLong(QZ_PARAM_CHANNEL_TYPE, nType);
    // A null port leaves the parameter out, which is not the same as an empty or zero one: type 3
    // is refused without a port, but takes "25" when given "0".
    if (pszPort)
        f.SetString(QZ_PARAM_BROKER_PORT, pszPort);
    return f;
}

// The platform values are compared with a fresh CQzOSManager, so the check holds on whatever
// machine runs it. The version text is a parameter because the default constructor and the frame
// constructor give different ones.
void ExpectLoginValues(CProbeEndpoint& e, const char* pszVersion)
{
    CQzOSManager os;
    EXPECT_STREQ(e.m_strVersion, pszVersion);
    EXPECT_EQ(e.m_nProtocolVersion, 3);
    EXPECT_EQ(e.m_nChc, 1);
    EXPECT_STREQ(e.m_strPlatform, os.GetPlatformName());
    EXPECT_STREQ(e.m_strPlatformVersion, os.GetVersion());
    EXPECT_STREQ(e.m_strSystemLanguage, os.GetSystemLanguage());
    EXPECT_STREQ(e.m_strUserLanguage, os.GetUserLanguage());
}

}  // namespace

TEST(QzCallingEndpointTest, DefaultConstructorMakesATcpEndpointForTheDefaultBroker)
{
    CProbeEndpoint e;
    EXPECT_EQ(e.GetError(), qzSuccess);
    EXPECT_EQ(e.GetChannelType(), QZ_CHANNEL_TCP);
    EXPECT_STREQ(e.GetBrokerAddress(), "$$qz$default$broker$address$$");
    EXPECT_STREQ(e.GetBrokerPort(), "23789");
    EXPECT_STREQ(e.GetProxyAddress(), "");
    EXPECT_EQ(e.GetTimeout(), 5000);
    // Fatal on failure, because the lines below dereference the channel.
    ASSERT_NE(e.Socket(), nullptr);
    EXPECT_TRUE(e.m_pChannel->IsFramed());
    EXPECT_FALSE(e.IsConnected(FALSE));
    ExpectLoginValues(e, "2.1.2236");
    EXPECT_STREQ(e.m_strHostName, CQzChannelSocket::GetHostOfficialName());
    EXPECT_STREQ(e.m_strAddress, e.m_pChannel->GetLocalAddress());
}

TEST(QzCallingEndpointTest, EmptyParameterFrameGivesTheSameChannelAndTheLongVersionText)
{
    // The braces matter: with parentheses, e(CQzFrame()) would declare a function instead of an
    // object.
    CProbeEndpoint e{CQzFrame()};
    EXPECT_EQ(e.GetError(), qzSuccess);
    EXPECT_STREQ(e.GetBrokerAddress(), "$$qz$default$broker$address$$");
    EXPECT_STREQ(e.GetBrokerPort(), "23789");
    EXPECT_EQ(e.GetTimeout(), 5000);
    ExpectLoginValues(e, "2.1.0.2236");
    CQzString s;
    EXPECT_STREQ(e.GetChannelName(s), "Socket");
}

TEST(QzCallingEndpointTest, PortsByChannelType)
{
    struct Case {
        long nType;
        const char* pszPort;  // null: parameter absent
        long nError;
        const char* pszExpected;
    };
    // For types 0, 3 and 5 the port is judged by its leading number: within 1 to 65535 the text is
    // kept exactly as written, so "80abc" and " +8080" survive, while "0", "70000", "-80", "abc"
    // and an overflowing number give way to the default of the type. Type 1 takes the text as a
    // pipe name, so "0" stays "0". An absent port has a default for types 0 and 1 only.
    const Case cases[] = {
        {0, nullptr, qzSuccess, "23789"},
        {0, "0", qzSuccess, "23789"},
        {0, "70000", qzSuccess, "23789"},
        {0, "65535", qzSuccess, "65535"},
        {0, "1", qzSuccess, "1"},
        {0, "-80", qzSuccess, "23789"},
        {0, "abc", qzSuccess, "23789"},
        {0, "", qzSuccess, "23789"},
        {0, "99999999999999999999999", qzSuccess, "23789"},
        {0, "80abc", qzSuccess, "80abc"},
        {0, " +8080", qzSuccess, " +8080"},
        {3, "0", qzSuccess, "25"},
        {3, "70000", qzSuccess, "25"},
        {3, "2525", qzSuccess, "2525"},
        {5, "0", qzSuccess, "80"},
        {5, "70000", qzSuccess, "80"},
        {5, "8080", qzSuccess, "8080"},
        {1, nullptr, qzSuccess, "Default^Broker^QZ"},
        {1, "0", qzSuccess, "0"},
        {1, "MyPipe", qzSuccess, "MyPipe"},
        {3, nullptr, qzChannelInvalid, nullptr},
        {5, nullptr, qzChannelInvalid, nullptr},
        {4, nullptr, qzChannelInvalid, nullptr},
    };
    for (const Case& c : cases) {
        CProbeEndpoint e(ChannelParams(c.nType, c.pszPort));
        std::string shown = std::to_string(c.nType) + "/" + (c.pszPort ? c.pszPort : "(absent)");
        EXPECT_EQ(e.GetError(), c.nError) << shown;
        EXPECT_EQ(e.GetChannelType(), c.nType) << shown;
        // A refused construction leaves no channel and stops before the login values are filled,
        // so the version still reads "#" and the time-out is -1. There is no port to compare,
        // hence the continue.
        if (!c.pszExpected) {
            EXPECT_EQ(e.m_pChannel.get(), nullptr) << shown;
            EXPECT_STREQ(e.m_strVersion, "#") << shown;
            EXPECT_EQ(e.GetTimeout(), -1) << shown;
            continue;
        }
        EXPECT_STREQ(e.GetBrokerPort(), c.pszExpected) << shown;
    }
}

TEST(QzCallingEndpointTest, ChannelKindsAndTheirSettings)
{
    CProbeEndpoint tcp(ChannelParams(0, "23789"));
    ASSERT_NE(tcp.Socket(), nullptr);
    EXPECT_EQ(tcp.Socket()->GetTransport(), QZ_TRANSPORT_DIRECT);
    EXPECT_TRUE(tcp.m_pChannel->IsFramed());
    EXPECT_EQ(tcp.m_pChannel->GetMaxBlockSize(), 2048);

    // SMTP and HTTP share the socket class with TCP and differ by transport. They are unframed and
    // use blocks of 512 bytes, against 2048 for the framed TCP channel.
    for (long nType : {QZ_CHANNEL_SMTP, QZ_CHANNEL_HTTP}) {
        CProbeEndpoint e(ChannelParams(nType, "1025"));
        ASSERT_EQ(e.GetError(), qzSuccess) << nType;
        ASSERT_NE(e.Socket(), nullptr) << nType;
        EXPECT_EQ(e.Socket()->GetTransport(), nType == QZ_CHANNEL_SMTP ? QZ_TRANSPORT_SMTP : QZ_TRANSPORT_HTTP);
        EXPECT_FALSE(e.m_pChannel->IsFramed());
        EXPECT_EQ(e.m_pChannel->GetMaxBlockSize(), 512);
        // Other types than TCP take the host name of the channel.
        EXPECT_STREQ(e.m_strHostName, CQzChannelSocket::GetHostName());
    }

    // For a pipe, the broker address and port become the two variable parts of the pipe's path:
    // "." and "P" give \\.\pipe\P.
    CQzFrame params = ChannelParams(QZ_CHANNEL_PIPE, "P");
    params.SetString(QZ_PARAM_BROKER_ADDRESS, ".");
    params.SetLong(QZ_PARAM_TIMEOUT, 1234);
    CProbeEndpoint pipe(params);
    ASSERT_EQ(pipe.GetError(), qzSuccess);
    ASSERT_NE(dynamic_cast<CQzChannelPipe*>(pipe.m_pChannel.get()), nullptr);
    EXPECT_STREQ(dynamic_cast<CQzChannelPipe*>(pipe.m_pChannel.get())->GetPipeName(), "\\\\.\\pipe\\P");
    EXPECT_EQ(pipe.GetTimeout(), 1234);
    // A pipe has neither a network address nor a host name of its own.
    EXPECT_STREQ(pipe.m_strAddress, "");
    EXPECT_STREQ(pipe.m_strHostName, "");
    ExpectLoginValues(pipe, "2.1.0.2236");
}

TEST(QzCallingEndpointTest, RefusedTypesAndProxies)
{
    struct Case {
        long nType;
        const char* pszProxy;
        long nError;
    };
    // Types 4 and 6 are known but not supported, while 2, 7 and -1 are invalid. Only type 5
    // accepts a proxy. Type 4 has a port here and gets qzNotSupported; in PortsByChannelType,
    // without one, it gets qzChannelInvalid.
    const Case cases[] = {
        {4, "", qzNotSupported},       {6, "", qzNotSupported},        {2, "", qzChannelInvalid},
        {7, "", qzChannelInvalid},     {-1, "", qzChannelInvalid},     {0, "proxy", qzInvalidProtocol},
        {1, "proxy", qzInvalidProtocol}, {3, "proxy", qzInvalidProtocol}, {5, "proxy", qzSuccess},
    };
    for (const Case& c : cases) {
        CQzFrame params = ChannelParams(c.nType, "8080");
        params.SetString(QZ_PARAM_PROXY_ADDRESS, c.pszProxy);
        params.SetString(QZ_PARAM_PROXY_PORT, "3128");
        CProbeEndpoint e(params);
        EXPECT_EQ(e.GetError(), c.nError) << c.nType << " " << c.pszProxy;
        EXPECT_EQ(e.m_pChannel != nullptr, c.nError == qzSuccess) << c.nType;
        // The one case that succeeds is type 5 with a proxy, so the expected address can be a
        // literal.
        if (c.nError == qzSuccess) {
            EXPECT_STREQ(e.GetProxyAddress(), "proxy");
            EXPECT_STREQ(e.GetProxyPort(), "3128");
        }
    }
}

TEST(QzCallingEndpointTest, NameFailuresOfTheBaseStopConstruction)
{
    // Type and port are both acceptable here, so the error can only come from the endpoint name.
    CQzFrame params = ChannelParams(0, "1");
    params.SetString(QZ_PARAM_ENDPOINT_NAME, "my_app");
    CProbeEndpoint e(params);
    EXPECT_EQ(e.GetError(), qzBadEndpointName);
    EXPECT_EQ(e.m_pChannel.get(), nullptr);
    EXPECT_STREQ(e.m_strVersion, "#");
}

TEST(QzCallingEndpointTest, CreateChannelReplacesOrKeepsTheChannel)
{
    CProbeEndpoint e;
    // Kept only to compare addresses; the endpoint goes on owning the channel, and a later
    // CreateChannel may replace it.
    CQzChannel* pFirst = e.m_pChannel.get();
    // The port goes in and out: CreateChannel writes the port it settled on back into the caller's
    // string. The refused call below must leave "70000" untouched, and the successful one for type
    // 5 turns it into "80".
    CQzString address("a"), port("70000"), proxy("p"), proxyPort("1");
    // A proxy for a type that cannot use one leaves the channel as it is.
    EXPECT_EQ(e.CreateChannel(0, address, port, proxy, proxyPort), qzInvalidProtocol);
    EXPECT_EQ(e.m_pChannel.get(), pFirst);
    EXPECT_STREQ(port, "70000");

    // Emptying the proxy address does not clear the proxy port, which the endpoint still reports
    // as "1" afterwards.
    proxy = "";
    EXPECT_EQ(e.CreateChannel(5, address, port, proxy, proxyPort), qzSuccess);
    EXPECT_STREQ(port, "80");
    EXPECT_STREQ(e.GetBrokerAddress(), "a");
    EXPECT_STREQ(e.GetProxyPort(), "1");

    // Types 4 and 6 drop the channel without marking the endpoint.
    EXPECT_EQ(e.CreateChannel(4, address, port, proxy, proxyPort), qzNotSupported);
    EXPECT_EQ(e.m_pChannel.get(), nullptr);
    EXPECT_EQ(e.GetError(), qzSuccess);
    // An unknown type, unlike 4, also records its error in the endpoint.
    EXPECT_EQ(e.CreateChannel(9, address, port, proxy, proxyPort), qzChannelInvalid);
    EXPECT_EQ(e.GetError(), qzChannelInvalid);
}
