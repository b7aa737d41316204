/*
 * Drives CQzCppEndpoint through open, send, receive and close against a scripted peer on a real
 * TCP or pipe connection, with HTTP and SMTP covered near the end. A test hands the broker a
 * script, makes the endpoint calls, joins the broker and then compares its log and stored frames
 * with what the protocol demands. The log keeps wire order: frames and markers as they arrive,
 * then usually "closed" or "timeout" for how the last wait ended. On channels with a login,
 * FrameAt(0) is the login frame. Synchronous sessions send data directly, asynchronous ones send a
 * request first and wait for the reply.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/QzTestPlatform.h"
#include "QzScriptedBroker.h"
#include "QzTestPeer.h"
#include "common/QzTestUtil.h"
#include "qzkernel/QzArray.h"
#include "qzkernel/QzOSManager.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzChannelSocket.h"
#include "qzlink/QzCppEndpoint.h"

namespace {

using Log = std::vector<std::string>;

// Distinctive enough to search for: the tests expect it in the login frame and look for it in
// debug lines and error texts, where it must not turn up.
const char kPassword[] = "pw-S3cret!";

// Makes m_pChannel public so that the tests can read the chunk size agreed at login; behaviour is
// that of the base class.
class CProbeEndpoint : public CQzCppEndpoint {
public:
    using CQzCppEndpoint::CQzCppEndpoint;
    using CQzCppEndpoint::m_pChannel;
};

void Pause(int nMilliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(nMilliseconds));
}

// The String at a path, or "<absent>".
std::string Str(CQzFrame frame, const char* pszPath)
{
    // A slot that holds an empty String gives "", which keeps it apart from a missing one; the
    // login test over a pipe relies on this.
    CQzString s;
    return frame.GetString(pszPath, &s) == qzSuccess ? std::string(s) : std::string("<absent>");
}

// The Long at a path, or LONG_MIN.
long Num(CQzFrame frame, const char* pszPath)
{
    long n = 0;
    return frame.GetLong(pszPath, &n) == qzSuccess ? n : LONG_MIN;
}

// Asks for presence alone, whatever type the slot has, hence the null result pointer.
bool Has(CQzFrame frame, const char* pszPath)
{
    return frame.Lookup(pszPath, nullptr) == qzSuccess;
}

// The Strings of an array slot, joined by ",".
std::string Names(CQzFrame frame, const char* pszPath)
{
    CQzArray a;
    if (frame.GetArray(pszPath, &a) != qzSuccess)
        return "<absent>";
    std::string s;
    // Elements are addressed by their index as a path, "0", "1" and so on. An empty array gives
    // "", not "<absent>", and t is new on each turn so that no earlier name carries over.
    for (long i = 0; i < a.GetCount(); ++i) {
        CQzString t;
        a.GetString(std::to_string(i).c_str(), &t);
        s += (i ? "," : "") + std::string(t);
    }
    return s;
}

// A parameter frame without slots: the call it is passed to falls back on the settings the
// endpoint already has.
CQzFrame Empty()
{
    return CQzFrame();
}

// Endpoint tests against a scripted broker. The pipe folder is a fresh directory and the bound
// of the endpoint's exchanges is lowered, so a silent broker shows within a second.
class QzCppEndpointTest : public ::testing::Test {
protected:
    // The pipe folder has to be set before a test creates its broker or endpoint, because the
    // broker is given the full path of "B" in m_dir while the endpoint is given just "B".
    void SetUp() override
    {
        QzTestSetEnv("QZ_PIPE_DIR", m_dir.Path().c_str());
        m_nSaved = QzSetInternalTimeout(1000);
    }
    // Undoes the bound of SetUp and also any lower one a test has set, as m_nSaved holds the value
    // from before both.
    void TearDown() override
    {
        QzSetInternalTimeout(m_nSaved);
        QzTestUnsetEnv("QZ_PIPE_DIR");
    }

    // Parameters of a session with the scripted broker: endpoint "me", peer "peer".
    static CQzFrame Session(long nType, const std::string& port, long nMode)
    {
        CQzFrame f;
        f.SetLong(QZ_PARAM_CHANNEL_TYPE, nType);
        // A pipe session has "." as its address and the pipe's name in the port slot; the other
        // types use the loopback address and the port number as text.
        f.SetString(QZ_PARAM_BROKER_ADDRESS, nType == QZ_CHANNEL_PIPE ? "." : "127.0.0.1");
        f.SetString(QZ_PARAM_BROKER_PORT, port.c_str());
        f.SetLong(QZ_PARAM_COMMUNICATION_MODE, nMode);
        f.SetString(QZ_PARAM_ENDPOINT_NAME, "me");
        f.SetString(QZ_PARAM_PEER_NAME, "peer");
        // Shows up again as 1*timo in a synchronous login frame.
        f.SetLong(QZ_PARAM_TIMEOUT, 2000);
        return f;
    }

    // A TCP session of this mode, logged in with the scripted broker.
    static long OpenTcp(CQzCppEndpoint& e, QzScriptedBroker& broker, long nMode)
    {
        return e.Open(Session(QZ_CHANNEL_TCP, broker.PortText(), nMode));
    }

    QzTempDir m_dir;
    int m_nSaved = 0;
};

}  // namespace

TEST_F(QzCppEndpointTest, OperationsBeforeOpenAndWithoutChannel)
{
    CQzCppEndpoint e;
    CQzFrame frame;
    EXPECT_EQ(e.Send(frame, Empty()), qzNotConnected);
    EXPECT_EQ(e.Receive(frame, Empty()), qzNotConnected);

    CQzFrame bad;
    // Type 7 leaves the endpoint without a channel. Its calls then fail with qzChannelInvalid
    // instead of the qzNotConnected of an endpoint that is merely not open, and a later Open with
    // another type does not repair it.
    bad.SetLong(QZ_PARAM_CHANNEL_TYPE, 7);
    CQzCppEndpoint none(bad);
    ASSERT_EQ(none.GetError(), qzChannelInvalid);
    long nElapsed = -1;
    EXPECT_EQ(none.Send(frame, Empty()), qzChannelInvalid);
    EXPECT_EQ(none.Receive(frame, Empty()), qzChannelInvalid);
    EXPECT_EQ(none.ReceiveResponse(&nElapsed), qzChannelInvalid);
    EXPECT_EQ(none.Open(Session(0, "1", 0)), qzChannelInvalid);
    // Close has to cope with the missing channel.
    none.Close();
}

TEST_F(QzCppEndpointTest, OpenRefusesIncompleteSettingsBeforeConnecting)
{
    CQzFrame badMode;
    // The constructor takes the bad mode in, and the error comes out at Open.
    badMode.SetLong(QZ_PARAM_COMMUNICATION_MODE, 2);
    CQzCppEndpoint built(badMode);
    EXPECT_EQ(built.Open(Empty()), qzBadMode);

    CQzCppEndpoint e;
    // The default name does not pass the name check, so an endpoint has to be named before it can
    // open.
    EXPECT_EQ(e.Open(Empty()), qzBadEndpointName);
    CQzFrame p;
    p.SetString(QZ_PARAM_ENDPOINT_NAME, "my_app");
    EXPECT_EQ(e.Open(p), qzBadEndpointName);
    // A refused name is not stored: the default is still there after "my_app".
    EXPECT_STREQ(e.GetEndpointName(), "$$qz$default$endpoint$name$$");
    p.SetString(QZ_PARAM_ENDPOINT_NAME, "me");
    // The name passes now, and the check moves on to the peer, which a synchronous login needs.
    EXPECT_EQ(e.Open(p), qzBadPeerName);
    // In the asynchronous mode no peer is needed at login; the broker still is.
    p.SetLong(QZ_PARAM_COMMUNICATION_MODE, 1);
    p.SetString(QZ_PARAM_BROKER_PORT, "4000");
    EXPECT_EQ(e.Open(p), qzBrokerNeeded);
    // The port 4000 came with the refused Open and was not taken over.
    EXPECT_STREQ(e.GetBrokerPort(), "23789");

    p.SetLong(QZ_PARAM_COMMUNICATION_MODE, 5);
    EXPECT_EQ(e.Open(p), qzBadMode);
    // Unlike a refused name or port, a refused mode is stored.
    EXPECT_EQ(e.GetMode(), 5);
    p.SetLong(QZ_PARAM_COMMUNICATION_MODE, 0);
    // A pattern is not accepted as the peer of the session, though an asynchronous Send takes one
    // for a single call. Mode 0 from the same parameters is in force even so.
    p.SetString(QZ_PARAM_PEER_NAME, "sales*");
    EXPECT_EQ(e.Open(p), qzBadPeerName);
    EXPECT_EQ(e.GetMode(), 0);

    // A proxy is for the HTTP transport only, also when it comes with Open.
    p.SetString(QZ_PARAM_PEER_NAME, "peer");
    p.SetString(QZ_PARAM_BROKER_ADDRESS, "127.0.0.1");
    p.SetString(QZ_PARAM_PROXY_ADDRESS, "127.0.0.1");
    EXPECT_EQ(e.Open(p), qzInvalidProtocol);
    EXPECT_STREQ(e.GetProxyAddress(), "");
    EXPECT_FALSE(e.IsConnected(FALSE));

    // Nobody listens on this port.
    p.Remove(QZ_PARAM_PROXY_ADDRESS);
    p.SetString(QZ_PARAM_BROKER_PORT, std::to_string(QzClosedLoopbackPort()).c_str());
    // The settings pass their checks at last, so this is the first Open in the test that gets as
    // far as connecting.
    EXPECT_EQ(e.Open(p), qzBrokerNotResponding);
    EXPECT_FALSE(e.IsConnected(FALSE));

    // A proxy left on an HTTP channel keeps that channel, and its type, on a switch to TCP.
    CQzFrame http = Session(QZ_CHANNEL_HTTP, "80", QZ_MODE_SYNC);
    http.SetString(QZ_PARAM_PROXY_ADDRESS, "127.0.0.1");
    CQzCppEndpoint web(http);
    ASSERT_EQ(web.GetError(), qzSuccess);
    EXPECT_EQ(web.Open(Session(QZ_CHANNEL_TCP, "80", QZ_MODE_SYNC)), qzInvalidProtocol);
    EXPECT_EQ(web.GetChannelType(), QZ_CHANNEL_HTTP);
    EXPECT_STREQ(web.GetProxyAddress(), "127.0.0.1");

    // Switching to an unsupported type drops the channel.
    p.SetLong(QZ_PARAM_CHANNEL_TYPE, 4);
    EXPECT_EQ(e.Open(p), qzNotSupported);
    EXPECT_EQ(e.GetChannelType(), 4);
    // The same parameters now fail for want of a channel and no longer for their type.
    EXPECT_EQ(e.Open(p), qzChannelInvalid);
}

// Login and one exchange on each framed channel in each mode.
class QzCppEndpointSessionTest : public QzCppEndpointTest,
                                 public ::testing::WithParamInterface<std::tuple<long, long>> {};

TEST_P(QzCppEndpointSessionTest, LoginFrameAndOneSend)
{
    long nType = std::get<0>(GetParam());
    long nMode = std::get<1>(GetParam());
    auto script = [](QzBrokerSide& b) {
        // Accepts the login and offers a buffer size of 8192, which the endpoint must adopt as its
        // chunk size.
        if (!b.Login(0, 8192))
            return;
        // Marker 0 announces a Send; an asynchronous Receive announces itself with 1.
        if (b.Marker() != 0)
            return;
        CQzFrame request;
        b.Frame(request);
        // The asynchronous mode sends a request frame first and the data frame after the reply.
        if (Has(request, "1*peer")) {
            // The first reply releases the data frame and the second ends the exchange. Without
            // either of them, Send would wait until the internal bound ran out.
            b.AnswerLongs({{QZ_RESPONSE_SLOT, 0}});
            b.Frame();
            b.AnswerLongs({{QZ_RESPONSE_SLOT, 0}});
        }
        // Waits for anything that might follow the data. The endpoint's Close ends the wait, which
        // puts "closed" in the log and shows that nothing more was sent.
        b.Frame(1000);
    };
    // A pipe broker is given its path, while a TCP broker has a port of its own that the session
    // parameters must ask for. The broker therefore has to exist before the endpoint is built.
    std::unique_ptr<QzScriptedBroker> broker(nType == QZ_CHANNEL_PIPE ? new QzScriptedBroker(m_dir.File("B"), script)
                                                                      : new QzScriptedBroker(script));
    // Built from the parameter frame, so the login values are those of the channel type.
    CProbeEndpoint e(Session(nType, nType == QZ_CHANNEL_PIPE ? "B" : broker->PortText(), nMode));
    e.SetPassword(kPassword);
    QzDebugLines debug;
    ASSERT_EQ(e.Open(Empty()), qzSuccess);
    EXPECT_TRUE(e.IsConnected(FALSE));
    EXPECT_EQ(e.m_pChannel->GetChunkSize(), 8192);
    // The refused second Open must not disturb the running session, which the Send below still
    // uses.
    EXPECT_EQ(e.Open(Empty()), qzAlreadyConnected);

    CQzFrame frame, params;
    frame.SetString("order.customer", "Jones");
    params.SetString(QZ_PARAM_MESSAGE_ID, "m-1");
    ASSERT_EQ(e.Send(frame, params), qzSuccess);
    // Send writes the id from the parameters into the caller's own frame, and the broker finds it
    // in the data frame as well.
    EXPECT_EQ(Str(frame, QZ_PARAM_MESSAGE_ID), "m-1");
    e.Close();
    EXPECT_FALSE(e.IsConnected(FALSE));
    // The log and the stored frames are read only after the script has ended.
    ASSERT_TRUE(broker->Join());

    Log expected = {"frame", "marker 0", "frame"};
    if (nMode == QZ_MODE_ASYNC)
        expected.push_back("frame");
    expected.push_back("closed");
    EXPECT_EQ(broker->Log(), expected);

    CQzFrame login = broker->FrameAt(0);
    CQzOSManager os;
    EXPECT_EQ(Str(login, "1*from"), "me");
    EXPECT_EQ(Num(login, "1*mode"), nMode);
    EXPECT_EQ(Num(login, "**VERS"), 0);
    EXPECT_EQ(Str(login, "**EVER"), "2.1.0.2236");
    EXPECT_EQ(Str(login, "1*fpwd"), kPassword);
    EXPECT_EQ(Num(login, "1*pver"), 3);
    // A pipe has no network address. Both slots are still in the frame, empty, so the slot count
    // below is the same for TCP and pipe.
    if (nType == QZ_CHANNEL_PIPE) {
        EXPECT_EQ(Str(login, "1*edpip"), "");
        EXPECT_EQ(Str(login, "1*eddns"), "");
    } else {
        CQzString address;
        EXPECT_EQ(Str(login, "1*edpip"), std::string(e.GetLocalAddress(address)));
        EXPECT_EQ(Str(login, "1*eddns"), std::string(CQzChannelSocket::GetHostOfficialName()));
    }
    EXPECT_EQ(Str(login, "1*pltinfo.1*plt"), std::string(os.GetPlatformName()));
    EXPECT_EQ(Str(login, "1*pltinfo.1*pltver"), std::string(os.GetVersion()));
    EXPECT_EQ(Str(login, "1*pltinfo.1*syslang"), std::string(os.GetSystemLanguage()));
    EXPECT_EQ(Str(login, "1*pltinfo.1*usrlang"), std::string(os.GetUserLanguage()));
    EXPECT_EQ(Num(login, "1*edchc"), 1);
    // The peer and the time-out are sent in the synchronous login only, which accounts for 12
    // slots against 10.
    if (nMode == QZ_MODE_SYNC) {
        EXPECT_EQ(Str(login, "1*peer"), "peer");
        EXPECT_EQ(Num(login, "1*timo"), 2000);
        EXPECT_EQ(login.GetCount(), 12);
    } else {
        EXPECT_FALSE(Has(login, "1*peer"));
        EXPECT_FALSE(Has(login, "1*timo"));
        EXPECT_EQ(login.GetCount(), 10);
    }

    // Frame 0 is the login. In the asynchronous mode frame 1 is the request, which moves the data
    // frame to 2.
    CQzFrame sent = broker->FrameAt(nMode == QZ_MODE_ASYNC ? 2 : 1);
    EXPECT_EQ(Str(sent, "order.customer"), "Jones");
    EXPECT_EQ(Str(sent, QZ_PARAM_MESSAGE_ID), "m-1");
    // The password stays on the wire: no debug line and no error text carries it.
    EXPECT_EQ(debug.All().find(kPassword), std::string::npos);
    EXPECT_EQ(std::string(e.GetLastErrorText()).find(kPassword), std::string::npos);
}

// Two channel types and two modes give four runs. HTTP and SMTP have tests of their own, as they
// open without a login.
INSTANTIATE_TEST_SUITE_P(Channels, QzCppEndpointSessionTest,
                         ::testing::Combine(::testing::Values(QZ_CHANNEL_TCP, QZ_CHANNEL_PIPE),
                                            ::testing::Values(QZ_MODE_SYNC, QZ_MODE_ASYNC)));

TEST_F(QzCppEndpointTest, RefusedOrIncompleteLoginRepliesCloseTheEndpoint)
{
    struct Case {
        std::vector<std::pair<const char*, long>> reply;
        long nResult;
    };
    // Code 0 alone does not open the session: a buffer size of at least 4096 must come with it, so
    // 4095 fails and 4096 succeeds. A refusal code is returned as it is, even next to a valid
    // size, and a size without a code is an error.
    const std::vector<Case> cases = {
        {{{QZ_RESPONSE_SLOT, qzInvalidPassword}, {"1*a$buffsize", 4096}}, qzInvalidPassword},
        {{{QZ_RESPONSE_SLOT, qzConnectionDenied}}, qzConnectionDenied},
        {{{QZ_RESPONSE_SLOT, 0}}, qzGenericError},
        {{{"1*a$buffsize", 4096}}, qzGenericError},
        {{{QZ_RESPONSE_SLOT, 0}, {"1*a$buffsize", 2048}}, qzGenericError},
        {{{QZ_RESPONSE_SLOT, 0}, {"1*a$buffsize", 4095}}, qzGenericError},
        {{{QZ_RESPONSE_SLOT, 0}, {"1*a$buffsize", 4096}}, qzSuccess},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        QzScriptedBroker broker([&c](QzBrokerSide& b) {
            CQzFrame reply;
            for (const auto& slot : c.reply)
                reply.SetLong(slot.first, slot.second);
            // The wait after the reply ends with the endpoint's close, which comes from Open
            // itself after a failure and from the explicit Close after a success. That is why the
            // expected log is the same for each case.
            if (b.Frame() && b.Answer(reply))
                b.Marker(1000);
        });
        CProbeEndpoint e;
        e.SetPassword(kPassword);
        QzDebugLines debug;
        EXPECT_EQ(OpenTcp(e, broker, QZ_MODE_SYNC), c.nResult) << "case " << i;
        EXPECT_EQ(e.IsConnected(FALSE), c.nResult == qzSuccess) << "case " << i;
        if (c.nResult == qzSuccess) {
            // The accepted size has become the chunk size of the channel.
            EXPECT_EQ(e.m_pChannel->GetChunkSize(), 4096);
        }
        e.Close();
        ASSERT_TRUE(broker.Join());
        EXPECT_EQ(broker.Log(), (Log{"frame", "closed"})) << "case " << i;
        EXPECT_EQ(debug.All().find(kPassword), std::string::npos);
        EXPECT_EQ(std::string(e.GetLastErrorText()).find(kPassword), std::string::npos);
    }
}

TEST_F(QzCppEndpointTest, SilentBrokerAtLoginEndsWithInternalTimeout)
{
    // Goes below the fixture's 1000 to keep the test short; TearDown still restores the value from
    // before SetUp.
    QzSetInternalTimeout(300);
    QzScriptedBroker broker([](QzBrokerSide& b) {
        if (b.Frame())
            b.Marker(2000);
    });
    CQzCppEndpoint e;
    // Under the lowered bound, not the broker's 2000 ms wait, which would end in a close.
    EXPECT_EQ(OpenTcp(e, broker, QZ_MODE_SYNC), qzInternalTimeout);
    EXPECT_FALSE(e.IsConnected(FALSE));
    ASSERT_TRUE(broker.Join());
    EXPECT_EQ(broker.Log(), (Log{"frame", "closed"}));
}

TEST_F(QzCppEndpointTest, OpenSwitchesTheChannelTypeAndKeepsItsSettingsForTheNextOpen)
{
    QzScriptedBroker first(m_dir.File("B"), [](QzBrokerSide& b) {
        if (b.Login())
            b.Marker(1000);
    });
    // Built without parameters, so the pipe channel and its settings can only come from Open.
    CProbeEndpoint e;
    CQzFrame params = Session(QZ_CHANNEL_PIPE, "B", QZ_MODE_SYNC);
    // Replaces the 2000 of the helper, so the 1500 in the login frame is known to come from these
    // parameters.
    params.SetLong(QZ_PARAM_TIMEOUT, 1500);
    ASSERT_EQ(e.Open(params), qzSuccess);
    EXPECT_EQ(e.GetChannelType(), QZ_CHANNEL_PIPE);
    CQzString s;
    EXPECT_STREQ(e.GetChannelName(s), "Pipe");
    e.Close();
    ASSERT_TRUE(first.Join());
    EXPECT_EQ(Num(first.FrameAt(0), "1*timo"), 1500);

    // Names, mode and channel settings of the first Open stay in force.
    QzScriptedBroker second(m_dir.File("B"), [](QzBrokerSide& b) {
        if (b.Login())
            b.Marker(1000);
    });
    // The empty frame names neither a channel type nor a pipe, so reaching the second broker
    // already shows that both were kept.
    ASSERT_EQ(e.Open(Empty()), qzSuccess);
    e.Close();
    ASSERT_TRUE(second.Join());
    CQzFrame login = second.FrameAt(0);
    EXPECT_EQ(Str(login, "1*from"), "me");
    EXPECT_EQ(Str(login, "1*peer"), "peer");
    EXPECT_EQ(Num(login, "1*timo"), 1500);
}

TEST_F(QzCppEndpointTest, SynchronousReceiveAcknowledgesOrReportsTheTimeout)
{
    QzScriptedBroker broker([](QzBrokerSide& b) {
        if (!b.Login())
            return;
        CQzFrame data;
        data.SetString("note", "hello");
        data.SetLong("count", 3);
        // A synchronous Receive writes nothing beforehand, so the broker can send at once. The
        // marker read next is the acknowledgement.
        b.Answer(data);
        b.Marker();
        // Nothing for the endpoint this time: its wait runs out.
        b.Marker();
        b.Marker(1000);
    });
    CQzCppEndpoint e;
    ASSERT_EQ(OpenTcp(e, broker, QZ_MODE_SYNC), qzSuccess);
    CQzFrame frame, params;
    ASSERT_EQ(e.Receive(frame, Empty()), qzSuccess);
    EXPECT_EQ(Str(frame, "note"), "hello");
    EXPECT_EQ(Num(frame, "count"), 3);
    // Sets the wait for the first byte. When it runs out with nothing received, the endpoint tells
    // the broker with a marker and the session goes on.
    e.SetTimeout(200);
    EXPECT_EQ(e.Receive(frame, Empty()), qzTimeout);
    EXPECT_TRUE(e.IsConnected(FALSE));
    // A synchronous endpoint takes no per-call peer and writes nothing for it.
    params.SetString(QZ_PARAM_PEER_NAME, "other");
    EXPECT_EQ(e.Receive(frame, params), qzModeIsNotAsync);
    EXPECT_EQ(e.Send(frame, params), qzModeIsNotAsync);
    e.Close();
    ASSERT_TRUE(broker.Join());
    // Marker 2 acknowledges the data and marker 3 reports the wait that ran out. The two refused
    // calls leave no entry.
    EXPECT_EQ(broker.Log(), (Log{"frame", "marker 2", "marker 3", "closed"}));
}

TEST_F(QzCppEndpointTest, AsynchronousSendRequests)
{
    struct Case {
        const char* pszName;
        const char* pszRequestInParams;  // null: none
        const char* pszRequestInFrame;
        bool bArrayOfPeerName;
        long nFirstResponse;
        bool bDataFrame;  // the broker expects the data frame after the first reply
        long nResult;
    };
    // With no request name, or with "PutAMessage", the data frame follows a first reply of 0;
    // other names end with the first reply. A name in the parameters wins over one in the frame,
    // so "Other" keeps the data back although the frame says "PutAMessage". A first reply other
    // than 0 ends the exchange with its code, and the 17 of the second reply is what Send returns.
    const Case cases[] = {
        {"plain", nullptr, nullptr, false, 0, true, qzSuccess},
        {"put from params", "PutAMessage", nullptr, true, 0, true, 17},
        {"put from frame", nullptr, "PutAMessage", false, 0, true, 17},
        {"params before frame", "Other", "PutAMessage", false, 0, false, qzSuccess},
        {"other request", nullptr, "RemoveAMessage", true, 0, false, qzSuccess},
        {"refused", "PutAMessage", nullptr, false, qzNoPeerNameMatching, false, qzNoPeerNameMatching},
    };
    for (const Case& c : cases) {
        QzScriptedBroker broker([&c](QzBrokerSide& b) {
            if (!b.Login() || b.Marker() != 0 || !b.Frame())
                return;
            CQzFrame first;
            first.SetLong(QZ_RESPONSE_SLOT, c.nFirstResponse);
            // The first reply lists alpha and the second alpha and beta, so the list left in the
            // caller's frame tells which reply was the last to be taken over.
            first.SetEmptyArray("ArrayOfPeerName");
            first.SetString("ArrayOfPeerName.0", "alpha");
            b.Answer(first);
            if (c.bDataFrame && b.Frame()) {
                CQzFrame second;
                second.SetLong(QZ_RESPONSE_SLOT, c.nResult);
                second.SetEmptyArray("ArrayOfPeerName");
                second.SetString("ArrayOfPeerName.0", "alpha");
                second.SetString("ArrayOfPeerName.1", "beta");
                b.Answer(second);
            }
            b.Marker(1000);
        });
        CQzCppEndpoint e;
        ASSERT_EQ(OpenTcp(e, broker, QZ_MODE_ASYNC), qzSuccess) << c.pszName;
        CQzFrame frame, params;
        frame.SetString("body", "text");
        // Passed on in the request even when there is no AsyncRequest to go with it.
        frame.SetLong("AsyncRequestData", 99);
        params.SetString(QZ_PARAM_PEER_NAME, "sales*");
        if (c.pszRequestInParams)
            params.SetString("AsyncRequest", c.pszRequestInParams);
        if (c.pszRequestInFrame)
            frame.SetString("AsyncRequest", c.pszRequestInFrame);
        // An empty String is enough, because the request carries the slot's presence as a Bool.
        // The names of the reply reach the frame whether or not the slot was there.
        if (c.bArrayOfPeerName)
            frame.SetString("ArrayOfPeerName", "");
        EXPECT_EQ(e.Send(frame, params), c.nResult) << c.pszName;
        // A code from the broker, be it 17 or a refusal, is a result and not a channel failure, so
        // the session stays open.
        EXPECT_TRUE(e.IsConnected(FALSE)) << c.pszName;
        EXPECT_EQ(Names(frame, "ArrayOfPeerName"), c.bDataFrame ? "alpha,beta" : "alpha") << c.pszName;
        e.Close();
        ASSERT_TRUE(broker.Join());
        Log expected = {"frame", "marker 0", "frame"};
        if (c.bDataFrame)
            expected.push_back("frame");
        expected.push_back("closed");
        EXPECT_EQ(broker.Log(), expected) << c.pszName;

        CQzFrame request = broker.FrameAt(1);
        // Neither the frame nor the parameters have an id, and the request says so with this text.
        EXPECT_EQ(Str(request, QZ_PARAM_MESSAGE_ID), "<Undefined>") << c.pszName;
        EXPECT_EQ(Str(request, "1*peer"), "sales*") << c.pszName;
        BOOL bFlag = FALSE;
        // True only for a slot that is a Bool and TRUE. Where no list was asked for, a missing
        // slot and FALSE pass alike.
        EXPECT_EQ(request.GetBool("ArrayOfPeerName", &bFlag) == qzSuccess && bFlag, c.bArrayOfPeerName) << c.pszName;
        const char* pszRequest = c.pszRequestInParams ? c.pszRequestInParams : c.pszRequestInFrame;
        EXPECT_EQ(Str(request, "AsyncRequest"), pszRequest ? pszRequest : "<absent>") << c.pszName;
        EXPECT_EQ(Num(request, "AsyncRequestData"), 99) << c.pszName;
        // The message itself travels in the data frame; the request merely describes it.
        EXPECT_FALSE(Has(request, "body")) << c.pszName;
        if (c.bDataFrame) {
            EXPECT_EQ(Str(broker.FrameAt(2), "body"), "text") << c.pszName;
        }
    }
}

TEST_F(QzCppEndpointTest, AsynchronousSendUsesTheEndpointPeerAndChecksTheReply)
{
    QzScriptedBroker broker([](QzBrokerSide& b) {
        if (!b.Login() || b.Marker() != 0 || !b.Frame())
            return;
        // A reply without a response code.
        b.AnswerLongs({{"something", 1}});
        b.Marker(1000);
    });
    CQzCppEndpoint e;
    ASSERT_EQ(OpenTcp(e, broker, QZ_MODE_ASYNC), qzSuccess);
    CQzFrame frame, params;
    // With no id in the parameters, the one in the frame is used.
    frame.SetString(QZ_PARAM_MESSAGE_ID, "m-2");
    // A per-call peer is held to the peer-name rules.
    params.SetString(QZ_PARAM_PEER_NAME, "a/b");
    EXPECT_EQ(e.Send(frame, params), qzBadPeerName);
    // Falls back on the endpoint's own peer. A reply without a code breaks the protocol, so the
    // endpoint closes, which it does not do after a refusal.
    EXPECT_EQ(e.Send(frame, Empty()), qzFrameError);
    EXPECT_FALSE(e.IsConnected(FALSE));
    ASSERT_TRUE(broker.Join());
    // The marker and the request belong to the second Send, as the bad peer name was refused
    // before anything was written.
    EXPECT_EQ(broker.Log(), (Log{"frame", "marker 0", "frame", "closed"}));
    CQzFrame request = broker.FrameAt(1);
    EXPECT_EQ(Str(request, "1*peer"), "peer");
    EXPECT_EQ(Str(request, QZ_PARAM_MESSAGE_ID), "m-2");
}

TEST_F(QzCppEndpointTest, AsynchronousReceiveTakesTheMessageAndAcknowledgesIt)
{
    QzScriptedBroker broker([](QzBrokerSide& b) {
        for (int i = 0; i < 2; ++i) {
            // The login comes once, in the first turn. Each turn is then a full receive: marker 1,
            // the request, the reply with the sender's name, the message and last the endpoint's
            // acknowledgement.
            if ((i == 0 && !b.Login()) || b.Marker() != 1 || !b.Frame())
                return;
            CQzFrame reply;
            reply.SetLong(QZ_RESPONSE_SLOT, 0);
            reply.SetString("1*peer", "alice");
            b.Answer(reply);
            CQzFrame data;
            data.SetString("text", "stored");
            // Only the first message has an id, so the second acknowledgement has to do without
            // one.
            if (i == 0)
                data.SetString(QZ_PARAM_MESSAGE_ID, "m-7");
            b.Answer(data);
            b.Frame();
        }
        b.Marker(1000);
    });
    CQzCppEndpoint e;
    ASSERT_EQ(OpenTcp(e, broker, QZ_MODE_ASYNC), qzSuccess);
    CQzFrame frame, params;
    frame.SetString("AsyncRequest", "GetAMessage");
    // A String here against a Bool in the parameters: the Bool found in the request shows that the
    // parameters win.
    frame.SetString("LeaveMessage", "from frame");
    params.SetBool("LeaveMessage", TRUE);
    params.SetString(QZ_PARAM_PEER_NAME, "al*");
    ASSERT_EQ(e.Receive(frame, params), qzSuccess);
    EXPECT_EQ(Str(frame, "text"), "stored");
    // The name comes from 1*peer of the reply, not from the message, which holds no such slot.
    EXPECT_EQ(Str(frame, "PeerName"), "alice");
    CQzFrame second;
    ASSERT_EQ(e.Receive(second, Empty()), qzSuccess);
    EXPECT_EQ(Str(second, "PeerName"), "alice");
    e.Close();
    ASSERT_TRUE(broker.Join());
    EXPECT_EQ(broker.Log(), (Log{"frame", "marker 1", "frame", "frame", "marker 1", "frame", "frame", "closed"}));

    // Frame 0 is the login, 1 and 2 are the request and acknowledgement of the first receive, 3
    // and 4 those of the second.
    CQzFrame request = broker.FrameAt(1);
    EXPECT_EQ(Str(request, "1*peer"), "al*");
    EXPECT_EQ(Str(request, "AsyncRequest"), "GetAMessage");
    BOOL bLeave = FALSE;
    EXPECT_EQ(request.GetBool("LeaveMessage", &bLeave), qzSuccess);
    EXPECT_TRUE(bLeave);
    // A receive request leaves the id out altogether, where a send request would say
    // "<Undefined>".
    EXPECT_FALSE(Has(request, QZ_PARAM_MESSAGE_ID));
    CQzFrame ack = broker.FrameAt(2);
    // The acknowledgement is nothing but the result code and the id of the message.
    EXPECT_EQ(ack.GetCount(), 2);
    EXPECT_EQ(Num(ack, QZ_RESPONSE_SLOT), 0);
    EXPECT_EQ(Str(ack, QZ_PARAM_MESSAGE_ID), "m-7");

    CQzFrame plain = broker.FrameAt(3);
    EXPECT_EQ(Str(plain, "1*peer"), "peer");
    EXPECT_FALSE(Has(plain, "AsyncRequest"));
    EXPECT_FALSE(Has(plain, "LeaveMessage"));
    EXPECT_EQ(Str(broker.FrameAt(4), QZ_PARAM_MESSAGE_ID), "<Undefined>");
}

TEST_F(QzCppEndpointTest, AsynchronousReceiveRepliesAndFailures)
{
    // What the broker does once it has read the request: each value is one way for the exchange to
    // end without a message in the caller's frame.
    enum Play { kRemove, kNoPeer, kRefused, kBareStream, kCloseMidFrame, kSilent };
    struct Case {
        const char* pszName;
        Play play;
        long nResult;
        bool bConnected;
        Log log;
    };
    // The connection is lost when the reply breaks the protocol, the broker closes or the internal
    // bound runs out; it survives a refusal and an unreadable message. The logs mirror this:
    // "timeout" means the endpoint was still connected when the script stopped waiting, "closed"
    // that the endpoint went first. The script of the mid-frame case returns without a last wait,
    // so its log has no such entry.
    const std::vector<Case> cases = {
        {"remove", kRemove, qzSuccess, true, {"frame", "marker 1", "frame", "timeout"}},
        {"reply without peer", kNoPeer, qzFrameError, false, {"frame", "marker 1", "frame", "closed"}},
        {"refused", kRefused, qzNoDataInQueue, true, {"frame", "marker 1", "frame", "timeout"}},
        // A message that cannot be read is answered with the failure code.
        {"bare stream", kBareStream, qzFrameError, true, {"frame", "marker 1", "frame", "frame", "timeout"}},
        {"closed mid-frame", kCloseMidFrame, qzPeerChannelBroken, false, {"frame", "marker 1", "frame"}},
        {"silent", kSilent, qzInternalTimeout, false, {"frame", "marker 1", "frame", "closed"}},
    };
    QzSetInternalTimeout(300);
    for (const Case& c : cases) {
        QzScriptedBroker broker([&c](QzBrokerSide& b) {
            if (!b.Login() || b.Marker() != 1 || !b.Frame())
                return;
            CQzFrame reply;
            reply.SetLong(QZ_RESPONSE_SLOT, c.play == kRefused ? static_cast<long>(qzNoDataInQueue) : 0L);
            if (c.play != kNoPeer)
                reply.SetString("1*peer", "alice");
            if (c.play != kSilent)
                b.Answer(reply);
            // The stream arrives whole but is not a frame. The endpoint can therefore still
            // answer, and the Frame call here takes its acknowledgement with the failure code.
            if (c.play == kBareStream) {
                CQzFrame stream;
                stream.SetString("1*a$sendfra", "not a frame");
                b.AnswerBare(stream);
                b.Frame();
            }
            if (c.play == kCloseMidFrame) {
                // Six bytes follow the header and then the script returns, which closes the
                // connection with the frame unfinished.
                std::string part = QzBlockHeader(100, 1) + "$QZBUF";
                CQzBuffer bytes(part.data(), static_cast<long>(part.size()));
                b.WriteBuff(bytes, nullptr);
                return;
            }
            // The silent script has to outlast the bound of 300 so that the endpoint gives up
            // first. In the other cases 500 is time enough to notice an unexpected extra write.
            b.Marker(c.play == kSilent ? 2000 : 500);
        });
        CProbeEndpoint e;
        ASSERT_EQ(OpenTcp(e, broker, QZ_MODE_ASYNC), qzSuccess) << c.pszName;
        CQzFrame frame, params;
        frame.SetString("keep", "mine");
        // This request is complete with the reply: no message follows and no acknowledgement is
        // written.
        if (c.play == kRemove)
            params.SetString("AsyncRequest", "RemoveAMessage");
        EXPECT_EQ(e.Receive(frame, params), c.nResult) << c.pszName;
        EXPECT_EQ(e.IsConnected(FALSE), c.bConnected) << c.pszName;
        // Nothing was received into the frame.
        EXPECT_EQ(Str(frame, "keep"), "mine") << c.pszName;
        // Most of the replies name alice, yet the name is put into the frame only together with a
        // message.
        EXPECT_FALSE(Has(frame, "PeerName")) << c.pszName;
        if (c.play == kCloseMidFrame) {
            EXPECT_STREQ(e.GetLastErrorText(),
                         "the exchange with the broker failed (qzPeerChannelBroken): ReadBlock/Peer has closed his socket");
        }
        if (c.play == kRefused) {
            EXPECT_STREQ(e.GetLastErrorText(), "the broker refused the request (qzNoDataInQueue)");
        }
        if (c.play == kNoPeer) {
            EXPECT_STREQ(e.GetLastErrorText(), "the broker's reply does not follow the protocol (qzFrameError)");
        }
        ASSERT_TRUE(broker.Join()) << c.pszName;
        EXPECT_EQ(broker.Log(), c.log) << c.pszName;
        if (c.play == kBareStream) {
            EXPECT_EQ(Num(broker.FrameAt(2), QZ_RESPONSE_SLOT), qzFrameError);
        }
    }
}

TEST_F(QzCppEndpointTest, ReceiveResponseReportsTheCodeAndTheTimeSpent)
{
    QzScriptedBroker broker([](QzBrokerSide& b) {
        if (!b.Login())
            return;
        Pause(120);
        b.AnswerLongs({{QZ_RESPONSE_SLOT, 42}});
        Pause(120);
    });
    CQzCppEndpoint e;
    ASSERT_EQ(OpenTcp(e, broker, QZ_MODE_SYNC), qzSuccess);
    long nElapsed = -1;
    EXPECT_EQ(e.ReceiveResponse(&nElapsed), 42);
    // The script sleeps 120 ms from its login reply on, while the endpoint starts counting a
    // little later, when ReceiveResponse is called. The lower limit of 100 leaves room for that.
    EXPECT_GE(nElapsed, 100);
    // The broker closes after a while: the failure comes with the time spent as well.
    nElapsed = -1;
    EXPECT_EQ(e.ReceiveResponse(&nElapsed), qzPeerChannelBroken);
    EXPECT_GE(nElapsed, 100);
    EXPECT_FALSE(e.IsConnected(FALSE));
    ASSERT_TRUE(broker.Join());
}

TEST_F(QzCppEndpointTest, HttpOpensWithoutLoginAndSendsTheFrameInARequest)
{
    QzScriptedBroker server([](QzBrokerSide& b) {
        // The request head is plain text and must be read before the script switches to HTTP
        // blocks; only then can it take the frame.
        b.HttpHead();
        b.UseHttpBlocks();
        b.Frame();
        b.Marker(1000);
    });
    CQzCppEndpoint e;
    ASSERT_EQ(e.Open(Session(QZ_CHANNEL_HTTP, server.PortText(), QZ_MODE_SYNC)), qzSuccess);
    EXPECT_TRUE(e.IsConnected(FALSE));
    CQzFrame frame, params;
    frame.SetString("order.customer", "Jones");
    params.SetString(QZ_PARAM_MESSAGE_ID, "h-1");
    ASSERT_EQ(e.Send(frame, params), qzSuccess);
    e.Close();
    ASSERT_TRUE(server.Join());
    // The first bytes on the connection are the request of the Send: no login, no marker.
    EXPECT_EQ(server.Log(), (Log{"request POST /me_peer_0_0_qz_client_kit.html HTTP/1.0", "frame", "closed"}));
    // With no login on this channel, the data is already frame 0.
    EXPECT_EQ(Str(server.FrameAt(0), "order.customer"), "Jones");
    EXPECT_EQ(Str(server.FrameAt(0), QZ_PARAM_MESSAGE_ID), "h-1");
}

TEST_F(QzCppEndpointTest, HttpReceiveTakesTheResponseAndWritesNoMarker)
{
    QzScriptedBroker server([](QzBrokerSide& b) {
        // The response head goes out as plain text, ahead of the switch to HTTP blocks that the
        // frame needs.
        std::string status = "HTTP/1.0 200 OK\r\nServer: broker\r\n\r\n";
        CQzBuffer head(status.data(), static_cast<long>(status.size()));
        b.WriteBuff(head, nullptr);
        b.UseHttpBlocks();
        CQzFrame data;
        data.SetString("note", "over http");
        b.Answer(data);
        // Waits for an acknowledgement that must not come; the "timeout" in the log is the proof.
        b.Marker(500);
    });
    CQzCppEndpoint e;
    ASSERT_EQ(e.Open(Session(QZ_CHANNEL_HTTP, server.PortText(), QZ_MODE_SYNC)), qzSuccess);
    CQzFrame frame;
    ASSERT_EQ(e.Receive(frame, Empty()), qzSuccess);
    EXPECT_EQ(Str(frame, "note"), "over http");
    // The script ends while the endpoint is still connected: nothing came after the frame.
    ASSERT_TRUE(server.Join());
    EXPECT_EQ(server.Log(), (Log{"timeout"}));
}

TEST_F(QzCppEndpointTest, SmtpOpensWithoutLoginAndMailsTheFrame)
{
    // The broker's mail service: its greeting, then one reply per command in order.
    QzTestPeer server([](QzTestPeer& p, int fd) {
        std::string seen;
        QzTestPeer::SendAll(fd, "220 mx.test Korvale Tarnwell Broker SMTP Service Ready\r\n");
        // One reply each for HELO, MAIL FROM, RCPT TO and DATA. After the 354 the client sends the
        // mail, which ends with a line holding a single dot.
        for (const char* pszReply : {"250 mx.test", "250 OK", "250 OK", "354 Go ahead"}) {
            seen += QzTestPeer::RecvUntil(fd, "\r\n");
            QzTestPeer::SendAll(fd, std::string(pszReply) + "\r\n");
        }
        seen += QzTestPeer::RecvUntil(fd, "\r\n.\r\n", 10000);
        QzTestPeer::SendAll(fd, "250 OK alpha;;beta\r\n");
        seen += QzTestPeer::RecvUntil(fd, "\r\n");
        QzTestPeer::SendAll(fd, "221 Bye\r\n");
        // Handed over once the dialogue is finished, so the test joins the server before it reads
        // the text.
        p.SetReceived(seen);
    });
    CQzCppEndpoint e(Session(QZ_CHANNEL_SMTP, server.PortText(), QZ_MODE_SYNC));
    ASSERT_EQ(e.GetError(), qzSuccess);
    ASSERT_EQ(e.Open(Empty()), qzSuccess);
    CQzFrame frame, params;
    // A mail channel can only send; the refusal leaves it connected.
    EXPECT_EQ(e.Receive(frame, Empty()), qzNotSupported);

    // Refused before anything leaves: no sender, no recipient, a text that would add a line.
    frame.SetString("order.customer", "Jones");
    frame.SetString("ArrayOfPeerName", "");
    // An empty String counts as given and replaces the endpoint's own name. Removing the slot
    // brings the name back, and the mail below goes out from "me". The recipient works the same
    // way.
    params.SetString(QZ_PARAM_SMTP_FROM, "");
    EXPECT_EQ(e.Send(frame, params), qzBadEndpointName);
    params.Remove(QZ_PARAM_SMTP_FROM);
    params.SetString(QZ_PARAM_SMTP_TO, "");
    EXPECT_EQ(e.Send(frame, params), qzBadPeerName);
    params.Remove(QZ_PARAM_SMTP_TO);
    // The line break would end the Subject header and let a Bcc header begin, so the text is
    // refused as a whole.
    params.SetString(QZ_PARAM_SMTP_SUBJECT, "Order\r\nBcc: someone@else.test");
    EXPECT_EQ(e.Send(frame, params), qzInvalidParameter);
    EXPECT_TRUE(e.IsConnected(FALSE));
    // A refused Send has not touched the slot either; the list of peers replaces its String only
    // after the mail has gone through.
    EXPECT_EQ(Str(frame, "ArrayOfPeerName"), "");

    params.SetString(QZ_PARAM_SMTP_SUBJECT, "Order 7");
    ASSERT_EQ(e.Send(frame, params), qzSuccess);
    // The final reply lists the peers reached.
    EXPECT_EQ(Names(frame, "ArrayOfPeerName"), "alpha,beta");
    EXPECT_STREQ(e.GetLastErrorText(), "");
    e.Close();
    ASSERT_TRUE(server.Join());
    std::string seen = server.Received();
    // Searching backwards from position 0 can match only at the very start, so 0 means that the
    // dialogue opens with exactly these commands.
    EXPECT_EQ(seen.rfind("HELO me.qz_client_kit\r\nMAIL FROM:<me>\r\nRCPT TO:<peer>\r\nDATA\r\n", 0), 0u) << seen;
    EXPECT_NE(seen.find("Subject: Order 7\r\n"), std::string::npos);
    EXPECT_NE(seen.find("Korvale QZ Sendmail default text"), std::string::npos);
    EXPECT_NE(seen.find("JWQZFrame.dat"), std::string::npos);
    EXPECT_EQ(seen.find("Bcc:"), std::string::npos);
    // "QUIT\r\n" is six characters long, so nothing was received after it.
    EXPECT_EQ(seen.substr(seen.size() - 6), "QUIT\r\n");
}

TEST(QzCppEndpointMailTest, PeersOfTheMailServerReply)
{
    struct Case {
        const char* pszReply;
        const char* pszPeers;
    };
    // The names follow "250 OK " and are split at semicolons, with empty pieces dropped:
    // "alpha;;beta" gives two names and ";gamma;" one. A reply without names, an empty one and
    // null give an empty list and still succeed.
    const Case cases[] = {
        {"250 OK alpha;;beta", "alpha,beta"},
        {"250 OK alpha", "alpha"},
        {"250 OK ;gamma;", "gamma"},
        {"250 OK ", ""},
        {"250", ""},
        {"", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        CQzFrame f;
        f.SetEmptyArray("peers");
        CQzArray peers;
        // The array stands for the slot in f, so what the parser writes to it is read back through
        // the frame.
        f.GetArray("peers", &peers);
        // Must be gone afterwards, also when the reply names nobody: the old contents are
        // replaced, not added to.
        peers.SetAt(0, "stale");
        EXPECT_EQ(CQzCppEndpoint::ParseMailPeers(c.pszReply, peers), qzSuccess);
        EXPECT_EQ(Names(f, "peers"), c.pszPeers) << (c.pszReply ? c.pszReply : "(null)");
    }
}
