/*
 * Tests CQzEndpoint through a probe subclass that supplies the pure operation and opens up the
 * protected members. The cases build an endpoint from a channel pointer and a parameter frame,
 * then read back the error code, the names and the settings passed on to the channel. Only the
 * test of the setters needs a live connection, which it gets from a loopback peer, because the
 * rules for changing a name depend on the mode and on whether the channel is connected.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QzTestPeer.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzChannelPipeClient.h"
#include "qzlink/QzChannelSocketClient.h"
#include "qzlink/QzEndpoint.h"

namespace {

// The base class with its one pure operation given, and its members in view.
class CProbeEndpoint : public CQzEndpoint {
public:
    using CQzEndpoint::CQzEndpoint;
    void Close() override {}
    using CQzEndpoint::m_nChc;
    using CQzEndpoint::m_nProtocolVersion;
    using CQzEndpoint::m_pChannel;
    using CQzEndpoint::m_strAddress;
    using CQzEndpoint::m_strHostName;
    using CQzEndpoint::m_strLastErrorText;
    using CQzEndpoint::m_strPassword;
    using CQzEndpoint::m_strPlatform;
    using CQzEndpoint::m_strPlatformVersion;
    using CQzEndpoint::m_strSystemLanguage;
    using CQzEndpoint::m_strUserLanguage;
    using CQzEndpoint::m_strVersion;
};

// A null name leaves its key out of the frame, which is not the same as setting an empty name.
CQzFrame Params(long nMode, const char* pszPeer, const char* pszEndpoint)
{
    CQzFrame f;
    f.SetLong(QZ_PARAM_COMMUNICATION_MODE, nMode);
    if (pszPeer)
        f.SetString(QZ_PARAM_PEER_NAME, pszPeer);
    if (pszEndpoint)
        f.SetString(QZ_PARAM_ENDPOINT_NAME, pszEndpoint);
    return f;
}

// A socket client connected to a loopback peer that holds the connection until released.
struct ConnectedSocket {
    QzTestPeer peer{[](QzTestPeer& p, int) { p.WaitForRelease(); }};
    // The channel goes to an endpoint, which holds it from then on, so the tests do not delete it.
    // The check is EXPECT_EQ because an ASSERT_ macro cannot be used in a function that returns a
    // value; a channel that failed to open is therefore still returned.
    CQzChannelSocketClient* Open()
    {
        auto* p = new CQzChannelSocketClient("127.0.0.1", peer.PortText().c_str());
        EXPECT_EQ(p->Open(0, 2000), qzSuccess);
        return p;
    }
};

}  // namespace

TEST(QzEndpointTest, DefaultConstructionHasNoChannelAndUnsetValues)
{
    CProbeEndpoint e;
    EXPECT_EQ(e.GetError(), qzChannelInvalid);
    EXPECT_EQ(e.GetMode(), QZ_MODE_SYNC);
    EXPECT_STREQ(e.GetPeerName(), "$$qz$default$peer$name$$");
    EXPECT_STREQ(e.GetEndpointName(), "$$qz$default$endpoint$name$$");
    EXPECT_STREQ(e.m_strPassword, "");
    EXPECT_STREQ(e.GetLastErrorText(), "");
    // A text that was not set yet holds "#", which tells it from an empty one; the two numbers
    // below use -1 for the same purpose.
    for (const CQzString* s : {&e.m_strVersion, &e.m_strAddress, &e.m_strHostName, &e.m_strPlatform,
                               &e.m_strPlatformVersion, &e.m_strSystemLanguage, &e.m_strUserLanguage})
        EXPECT_STREQ(*s, "#");
    EXPECT_EQ(e.m_nProtocolVersion, -1);
    EXPECT_EQ(e.m_nChc, -1);

    // Without a channel nothing is forwarded.
    e.SetBrokerAddress("somewhere");
    EXPECT_EQ(e.GetBrokerAddress(), nullptr);
    EXPECT_EQ(e.GetBrokerPort(), nullptr);
    EXPECT_EQ(e.GetProxyAddress(), nullptr);
    EXPECT_EQ(e.GetProxyPort(), nullptr);
    EXPECT_EQ(e.GetTimeout(), -1);
    EXPECT_EQ(e.SetTimeout(100), -1);
    EXPECT_EQ(e.GetBytesRead(), 0);
    EXPECT_EQ(e.GetBytesWritten(), 0);
    EXPECT_FALSE(e.IsConnected(FALSE));
    EXPECT_FALSE(e.IsConnected(TRUE));
    // The string starts as "x", so an empty result cannot be what was in it before.
    CQzString s("x");
    EXPECT_STREQ(e.GetLocalHostName(s), "");
    s = "x";
    EXPECT_STREQ(e.GetChannelName(s), "");
}

TEST(QzEndpointTest, ParameterFrameSetsModeAndNamesOrStopsAtTheFirstFailure)
{
    // One construction: the frame, whether a channel is given, and the error and names expected
    // afterwards. A name that is refused, or that comes after the first failure, keeps its
    // default.
    struct Case {
        CQzFrame params;
        BOOL bChannel;
        long nError;
        const char* pszPeer;
        const char* pszEndpoint;
    };
    const char* kPeer = "$$qz$default$peer$name$$";
    const char* kEndpoint = "$$qz$default$endpoint$name$$";
    // Both keys are there but hold the wrong type. The table expects success and default names for
    // this frame, the same as for an empty one.
    CQzFrame wrongTypes;
    wrongTypes.SetString(QZ_PARAM_COMMUNICATION_MODE, "1");
    wrongTypes.SetLong(QZ_PARAM_PEER_NAME, 5);
    // The rows fix the order of the checks: mode, peer name, endpoint name, channel. Mode 2 with
    // good names leaves both names at their defaults, while "peer" followed by the bad endpoint
    // name "12345" leaves the peer name already stored.
    std::vector<Case> cases = {
        {CQzFrame(), TRUE, qzSuccess, kPeer, kEndpoint},
        {CQzFrame(), FALSE, qzChannelInvalid, kPeer, kEndpoint},
        {wrongTypes, TRUE, qzSuccess, kPeer, kEndpoint},
        {Params(2, "peer", "me"), TRUE, qzBadMode, kPeer, kEndpoint},
        {Params(-1, "peer", "me"), TRUE, qzBadMode, kPeer, kEndpoint},
        {Params(0, "12345", "me"), TRUE, qzBadPeerName, kPeer, kEndpoint},
        {Params(0, "peer", "12345"), TRUE, qzBadEndpointName, "peer", kEndpoint},
        {Params(0, "sales*", "me"), TRUE, qzBadPeerName, kPeer, kEndpoint},
        {Params(1, "sales*", "me"), TRUE, qzSuccess, "sales*", "me"},
        {Params(1, "sales", "me*"), TRUE, qzBadEndpointName, "sales", kEndpoint},
        // A peer failure is reported even without a channel: the names come first.
        {Params(0, "a b", "me"), FALSE, qzBadPeerName, kPeer, kEndpoint},
        {Params(0, "peer", "me"), FALSE, qzChannelInvalid, "peer", "me"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        Case& c = cases[i];
        CQzChannel* pChannel = c.bChannel ? new CQzChannelSocketClient("h", "1") : nullptr;
        CProbeEndpoint e(pChannel, c.params);
        EXPECT_EQ(e.GetError(), c.nError) << "case " << i;
        EXPECT_STREQ(e.GetPeerName(), c.pszPeer) << "case " << i;
        EXPECT_STREQ(e.GetEndpointName(), c.pszEndpoint) << "case " << i;
        // An endpoint in error still holds the channel it was given, so the failing rows leave
        // nothing to delete here either.
        EXPECT_EQ(e.m_pChannel.get(), pChannel) << "case " << i;
        EXPECT_STREQ(e.m_strVersion, "#");
    }
    // A refused mode is stored all the same: GetMode gives 2, not the default mode.
    CProbeEndpoint bad(nullptr, Params(2, nullptr, nullptr));
    EXPECT_EQ(bad.GetMode(), 2);
}

TEST(QzEndpointTest, NameRules)
{
    // Tells whether a name passes as peer name in each mode and as endpoint name. The columns
    // differ only for names with a star, which pass solely as an asynchronous peer name. Digits
    // alone are refused, yet "a12345" passes, and so do bytes above 127.
    struct Case {
        const char* pszName;
        bool bPeerSync;
        bool bPeerAsync;
        bool bEndpoint;
    };
    const Case cases[] = {
        {"a12345", true, true, true},
        {"Sales$Desk-2", true, true, true},
        {"$$qz$default$peer$name$$", true, true, true},
        {"caf\xc3\xa9", true, true, true},
        {"12345", false, false, false},
        {"0", false, false, false},
        {"", false, false, false},
        {nullptr, false, false, false},
        {"sales*", false, true, false},
        {"*", false, true, false},
        {"my_app", false, false, false},
        {"my.app", false, false, false},
        {"my app", false, false, false},
        {"a?b", false, false, false},
        {"a/b", false, false, false},
        {"a\\b", false, false, false},
        {"a<b", false, false, false},
        {"a>b", false, false, false},
        {"a:b", false, false, false},
        {"a|b", false, false, false},
        {"a\"b", false, false, false},
        // A line end or another control character would end a request or mail line early.
        {"a\r\nRCPT TO:x", false, false, false},
        {"a\tb", false, false, false},
        {"a\x7f", false, false, false},
    };
    for (const Case& c : cases) {
        const char* pszShown = c.pszName ? c.pszName : "(null)";
        for (long nMode : {QZ_MODE_SYNC, QZ_MODE_ASYNC}) {
            // A fresh endpoint for each name and mode keeps a name accepted earlier from hiding a
            // refusal. Having no channel, it starts with qzChannelInvalid, the code that the
            // setters must leave in place.
            CProbeEndpoint e(nullptr, Params(nMode, nullptr, nullptr));
            bool bPeer = nMode == QZ_MODE_SYNC ? c.bPeerSync : c.bPeerAsync;
            EXPECT_EQ(e.ParsePeerName(c.pszName), bPeer ? qzSuccess : qzBadPeerName) << pszShown << " mode " << nMode;
            EXPECT_STREQ(e.GetPeerName(), bPeer ? c.pszName : "$$qz$default$peer$name$$") << pszShown;
            EXPECT_EQ(e.ParseEndpointName(c.pszName), c.bEndpoint ? qzSuccess : qzBadEndpointName) << pszShown;
            EXPECT_STREQ(e.GetEndpointName(), c.bEndpoint ? c.pszName : "$$qz$default$endpoint$name$$") << pszShown;
            // Setters never touch the error code.
            EXPECT_EQ(e.GetError(), qzChannelInvalid);
        }
    }
}

TEST(QzEndpointTest, SettersWhileConnectedDependOnTheMode)
{
    // The peer is declared before the endpoint and so destroyed after it; the same holds for the
    // second pair below.
    ConnectedSocket sync;
    CProbeEndpoint e(sync.Open(), Params(QZ_MODE_SYNC, "peer", "me"));
    ASSERT_EQ(e.GetError(), qzSuccess);
    EXPECT_TRUE(e.IsConnected(FALSE));
    EXPECT_TRUE(e.IsConnected(TRUE));
    // While connected, a synchronous endpoint keeps its peer name and an asynchronous one may
    // change it. The endpoint name is fixed in both modes, and the password can still be set.
    EXPECT_EQ(e.SetPeerName("other"), qzModeIsNotAsync);
    EXPECT_STREQ(e.GetPeerName(), "peer");
    EXPECT_EQ(e.SetEndpointName("else"), qzAlreadyConnected);
    EXPECT_STREQ(e.GetEndpointName(), "me");
    EXPECT_EQ(e.SetPassword("secret"), qzSuccess);
    EXPECT_STREQ(e.m_strPassword, "secret");

    ConnectedSocket async;
    CProbeEndpoint a(async.Open(), Params(QZ_MODE_ASYNC, "peer", "me"));
    EXPECT_EQ(a.SetPeerName("other*"), qzSuccess);
    EXPECT_STREQ(a.GetPeerName(), "other*");
    // A refused name leaves the last accepted one in place; it does not go back to the default.
    EXPECT_EQ(a.SetPeerName("bad name"), qzBadPeerName);
    EXPECT_STREQ(a.GetPeerName(), "other*");
    EXPECT_EQ(a.SetEndpointName("else"), qzAlreadyConnected);

    // Once the channel is closed the names can change again.
    e.m_pChannel->Close();
    EXPECT_FALSE(e.IsConnected(FALSE));
    EXPECT_EQ(e.SetPeerName("other"), qzSuccess);
    EXPECT_EQ(e.SetEndpointName("else"), qzSuccess);
}

TEST(QzEndpointTest, ChannelSettingsAreForwarded)
{
    CProbeEndpoint e(new CQzChannelSocketClient("broker", "23789"), CQzFrame());
    ASSERT_EQ(e.GetError(), qzSuccess);
    EXPECT_STREQ(e.GetBrokerAddress(), "broker");
    EXPECT_STREQ(e.GetBrokerPort(), "23789");
    e.SetBrokerAddress("other");
    e.SetBrokerPort("81");
    e.SetProxyAddress("proxy");
    e.SetProxyPort("3128");
    EXPECT_STREQ(e.m_pChannel->GetHost(), "other");
    EXPECT_STREQ(e.GetBrokerPort(), "81");
    EXPECT_STREQ(e.GetProxyAddress(), "proxy");
    EXPECT_STREQ(e.GetProxyPort(), "3128");
    // SetTimeout returns the value that was in force before: first 0, then 700. A negative value
    // changes nothing, so SetTimeout(-5) works as a read and GetTimeout still gives 700
    // afterwards.
    EXPECT_EQ(e.SetTimeout(700), 0);
    EXPECT_EQ(e.SetTimeout(-5), 700);
    EXPECT_EQ(e.GetTimeout(), 700);
    EXPECT_FALSE(e.IsConnected(FALSE));
    // The link check of this library's channels always answers 0.
    EXPECT_TRUE(e.IsConnected(TRUE));

    CQzString s;
    EXPECT_STREQ(e.GetChannelName(s), "Socket");
    EXPECT_STREQ(e.GetLocalHostName(s), CQzChannelSocket::GetHostName());

    CProbeEndpoint pipe(new CQzChannelPipeClient(".", "P"), CQzFrame());
    EXPECT_STREQ(pipe.GetChannelName(s), "Pipe");
    EXPECT_STREQ(pipe.GetLocalAddress(s), "");

    // An endpoint in error gives no channel texts.
    CProbeEndpoint bad(new CQzChannelSocketClient("broker", "1"), Params(0, "12345", nullptr));
    // This endpoint has a channel, but its digits-only peer name was refused. The old "x" shows
    // that the text is emptied and not just left alone.
    s = "x";
    EXPECT_STREQ(bad.GetChannelName(s), "");
}
