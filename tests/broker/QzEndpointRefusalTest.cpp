// Calls the kit's endpoint refuses, against the real broker: a refused Send or Receive writes
// nothing, so the session goes on serving, and every refusal, of Open among them, leaves a text
// that says why, with the code's name.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "QzBrokerEndpointFixture.h"
#include "QzRawClient.h"
#include "qzkernel/QzReturnCode.h"

namespace {

using EndpointRefusalTest = QzBrokerEndpointFixture;

std::string TextOf(CQzCppEndpoint& e)
{
    return e.GetLastErrorText();
}

// An asynchronous receive from any peer, asked again while nothing waits (a synchronous
// send has no reply, so its frame may still be on its way), for at most five seconds.
long ReceiveFromAny(CQzCppEndpoint& receiver, CQzFrame& got)
{
    CQzFrame any;
    any.SetString("qz_peer_name_param", "*");
    long r = qzNoDataInQueue;
    for (int i = 0; i < 250 && r == qzNoDataInQueue; ++i) {
        r = receiver.Receive(got, any);
        if (r == qzNoDataInQueue)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return r;
}

// One frame from sender to receiver and back into the receiver's hands, intact.
void ExpectExchangeWorks(CQzCppEndpoint& sender, CQzCppEndpoint& receiver, const char* pszReceiver)
{
    CQzFrame frame, params;
    frame.SetString("text", "still served");
    params.SetString("qz_peer_name_param", pszReceiver);
    ASSERT_EQ(sender.Send(frame, params), qzSuccess) << TextOf(sender);
    CQzFrame got;
    ASSERT_EQ(ReceiveFromAny(receiver, got), qzSuccess) << TextOf(receiver);
    CQzString text;
    EXPECT_EQ(got.GetString("text", &text), qzSuccess);
    EXPECT_STREQ(text, "still served");
}

// An asynchronous endpoint without a peer of its own: every call must name a usable one.
TEST_F(EndpointRefusalTest, RefusedCallsWriteNothingAndTheSessionGoesOn)
{
    struct SCase {
        const char* pszPeer;  // the per-call peer; null: none
        bool bSend;
        const char* pszText;
    };
    const SCase cases[] = {
        {nullptr, true, "neither the call nor the endpoint names a peer (qzBadPeerName)"},
        {nullptr, false, "neither the call nor the endpoint names a peer (qzBadPeerName)"},
        {"a b", true, "the peer name \"a b\" breaks the name rules (qzBadPeerName)"},
        {"12345", false, "the peer name \"12345\" breaks the name rules (qzBadPeerName)"},
        {"x_y", true, "the peer name \"x_y\" breaks the name rules (qzBadPeerName)"},
        {"x.y", false, "the peer name \"x.y\" breaks the name rules (qzBadPeerName)"},
    };
    auto alice = Open("alice", QZ_MODE_ASYNC);
    auto bob = Open("bob", QZ_MODE_ASYNC);
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.pszPeer ? c.pszPeer : "(none)") + (c.bSend ? " send" : " receive"));
        CQzFrame frame, params;
        frame.SetString("text", "refused");
        if (c.pszPeer)
            params.SetString("qz_peer_name_param", c.pszPeer);
        long r = c.bSend ? alice->Send(frame, params) : alice->Receive(frame, params);
        EXPECT_EQ(r, qzBadPeerName) << QzCodeName(r);
        EXPECT_EQ(TextOf(*alice), c.pszText);
        EXPECT_TRUE(alice->IsConnected(FALSE));
        ExpectExchangeWorks(*alice, *bob, "bob");
        ExpectExchangeWorks(*bob, *alice, "alice");
    }
    EXPECT_EQ(m_pBroker->Log().find("invalid block size"), std::string::npos) << m_pBroker->Log();
}

// A synchronous endpoint cannot name a peer per call; its session goes on as well.
TEST_F(EndpointRefusalTest, PerCallPeerOfASynchronousEndpoint)
{
    auto listener = Open("listener", QZ_MODE_ASYNC);
    auto talker = Open("talker", QZ_MODE_SYNC, "listener");
    CQzFrame frame, params;
    params.SetString("qz_peer_name_param", "other");
    EXPECT_EQ(talker->Send(frame, params), qzModeIsNotAsync);
    EXPECT_EQ(TextOf(*talker), "only the asynchronous mode names a peer per call (qzModeIsNotAsync)");
    frame.SetString("text", "still served");
    ASSERT_EQ(talker->Send(frame, CQzFrame()), qzSuccess) << TextOf(*talker);
    CQzFrame got;
    ASSERT_EQ(ReceiveFromAny(*listener, got), qzSuccess) << TextOf(*listener);
    CQzString text;
    EXPECT_EQ(got.GetString("text", &text), qzSuccess);
    EXPECT_STREQ(text, "still served");
}

// The asynchronous send has a reply: a frame above the broker's bound is refused by it, and
// the same endpoint goes on sending.
TEST_F(EndpointRefusalTest, AnAsynchronousFrameAboveTheBoundIsRefused)
{
    Start({"--max-frame-bytes", "8192"});
    auto alice = Open("alice", QZ_MODE_ASYNC);
    auto bob = Open("bob", QZ_MODE_ASYNC);
    for (size_t nBytes : {size_t{9000}, size_t{100000}}) {
        SCOPED_TRACE(nBytes);
        CQzFrame big, params;
        big.SetString("text", std::string(nBytes, 'x').c_str());
        params.SetString("qz_peer_name_param", "bob");
        long r = alice->Send(big, params);
        EXPECT_EQ(r, qzInvalidSize) << QzCodeName(r) << " " << TextOf(*alice);
        EXPECT_TRUE(alice->IsConnected(FALSE));
        ExpectExchangeWorks(*alice, *bob, "bob");
    }
    EXPECT_TRUE(LogShows("Frame larger than 8192 bytes dropped")) << m_pBroker->Log();
}

TEST_F(EndpointRefusalTest, RefusedOpenSaysWhy)
{
    auto holder = Open("taken", QZ_MODE_ASYNC);
    std::string closedPort = std::to_string(QzFreeLoopbackPort());
    struct SCase {
        const char* pszCase;
        CQzFrame params;
        long nCode;
        std::string text;  // the start of the text
        const char* pszSystem = "";  // what the system said, further on
    };
    CQzFrame noName = Parameters(nullptr, QZ_MODE_ASYNC);
    CQzFrame noPeer = Parameters("lonely", QZ_MODE_SYNC);
    CQzFrame badName = Parameters("bad name", QZ_MODE_ASYNC);
    CQzFrame nobody = Parameters("alone", QZ_MODE_ASYNC);
    nobody.SetString("qz_broker_port_param", closedPort.c_str());
    CQzFrame inUse = Parameters("taken", QZ_MODE_ASYNC);
    const SCase cases[] = {
        {"no name", noName, qzBadEndpointName, "no endpoint name was given (qzBadEndpointName)"},
        {"bad name", badName, qzBadEndpointName, "the endpoint name \"bad name\" breaks the name rules (qzBadEndpointName)"},
        {"no peer", noPeer, qzBadPeerName, "a synchronous endpoint needs a peer name (qzBadPeerName)"},
        {"no broker", nobody, -1, "cannot connect to the broker at 127.0.0.1 " + closedPort + " (",
         "): Connect/Connection refused or unreachable ("},
        {"name in use", inUse, qzConnectionAlreadyExists,
         "the broker refused the login of \"taken\" (qzConnectionAlreadyExists)"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszCase);
        CQzCppEndpoint e;
        CQzFrame params(c.params);
        long r = e.Open(params);
        if (c.nCode >= 0)
            EXPECT_EQ(r, c.nCode) << QzCodeName(r);
        else
            EXPECT_NE(r, qzSuccess);
        EXPECT_EQ(TextOf(e).substr(0, c.text.size()), c.text) << TextOf(e);
        EXPECT_NE(TextOf(e).find(c.pszSystem), std::string::npos) << TextOf(e);
        EXPECT_FALSE(e.IsConnected(FALSE));
    }
}

}  // namespace
