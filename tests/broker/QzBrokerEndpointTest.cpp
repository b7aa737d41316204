// The kit's own endpoints (CQzCppEndpoint) against the real broker process, over TCP and the
// local pipe, in both modes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QzBrokerEndpointFixture.h"
#include "QzTestEndpoint.h"
#include "qzkernel/QzArray.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzCppEndpoint.h"

using BrokerEndpointTest = QzBrokerEndpointFixture;

// Plays both sides of a conversation on one thread: one endpoint sends, the broker keeps the frame
// under the receiver's name, and the other endpoint receives it afterwards. The second argument of
// Open picks synchronous (0) or asynchronous (1) mode, which decides whether an empty queue ends
// in a timeout or in qzNoDataInQueue. The frame passed beside the message carries settings for
// that call, such as another peer, an identifier or a special request; an empty one leaves the
// peer given at Open in force.
TEST_F(BrokerEndpointTest, SynchronousEndpointsTalkThroughTheBrokerOverTcpAndPipe)
{
    auto alice = Open("alice", 0, "bob", 0);
    auto bob = Open("bob", 0, "alice", 1);
    CQzFrame out = QzTextFrame("hello bob");
    ASSERT_EQ(qzSuccess, alice->Send(out, CQzFrame()));
    CQzFrame in;
    // An upper bound for the trip through another process; Receive returns as soon as the frame
    // arrives, so a passing run does not wait this long.
    bob->SetTimeout(5000);
    ASSERT_EQ(qzSuccess, bob->Receive(in, CQzFrame()));
    EXPECT_EQ("hello bob", QzFrameText(in));
    // Nothing more: the wait ends with qzTimeout and the endpoint stays connected.
    bob->SetTimeout(300);
    CQzFrame none;
    EXPECT_EQ(qzTimeout, bob->Receive(none, CQzFrame()));
    EXPECT_TRUE(bob->IsConnected(FALSE));
    CQzFrame reply = QzTextFrame("hello alice");
    ASSERT_EQ(qzSuccess, bob->Send(reply, CQzFrame()));
    alice->SetTimeout(5000);
    ASSERT_EQ(qzSuccess, alice->Receive(in, CQzFrame()));
    EXPECT_EQ("hello alice", QzFrameText(in));
}

TEST_F(BrokerEndpointTest, AsynchronousEndpointsUsePatternsStoredMessagesAndRequests)
{
    auto boss = Open("boss", 1, "salesEU");
    auto eu = Open("salesEU", 1, "boss");
    auto us = Open("salesUS", 1, "boss");

    CQzFrame memo = QzTextFrame("memo");
    // The slot goes in as a Boolean and comes back as an array: Send writes the names it reached
    // into memo itself, so they are read from the sent frame after the call.
    memo.SetBool("ArrayOfPeerName", TRUE);
    CQzFrame toSales;
    // Overrides the peer "salesEU" given at Open. The pattern fits salesEU and salesUS but not
    // boss, hence the count of 2 below.
    toSales.SetString("qz_peer_name_param", "sales*");
    toSales.SetString("qz_message_id_param", "memo-1");
    ASSERT_EQ(qzSuccess, boss->Send(memo, toSales));
    CQzArray peers;
    ASSERT_EQ(qzSuccess, memo.GetArray("ArrayOfPeerName", &peers));
    EXPECT_EQ(2, peers.GetCount());

    CQzFrame in;
    ASSERT_EQ(qzSuccess, eu->Receive(in, CQzFrame()));
    EXPECT_EQ("memo", QzFrameText(in));
    EXPECT_EQ("boss", QzFrameText(in, "PeerName"));
    EXPECT_EQ("memo-1", QzFrameText(in, "qz_message_id_param"));
    // Taking the memo empties only salesEU's queue; salesUS still holds its own copy for the steps
    // below.
    EXPECT_EQ(qzNoDataInQueue, eu->Receive(in, CQzFrame()));

    // A peek, then a removal by identifier: nothing left for salesUS.
    CQzFrame peek;
    // Without this the receive would take the memo out of the queue, and the removal by identifier
    // would have nothing to find.
    peek.SetBool("LeaveMessage", TRUE);
    ASSERT_EQ(qzSuccess, us->Receive(in, peek));
    EXPECT_EQ("memo", QzFrameText(in));
    CQzFrame remove;
    remove.SetString("AsyncRequest", "RemoveAMessage");
    remove.SetString("AsyncRequestData", "memo-1");
    EXPECT_EQ(qzSuccess, us->Receive(in, remove));
    EXPECT_EQ(qzNoDataInQueue, us->Receive(in, CQzFrame()));

    // PutAMessage for a peer that is not connected.
    CQzFrame later = QzTextFrame("for later");
    CQzFrame put;
    put.SetString("AsyncRequest", "PutAMessage");
    put.SetString("qz_peer_name_param", "absent");
    ASSERT_EQ(qzSuccess, boss->Send(later, put));
    CQzFrame plain;
    plain.SetString("qz_peer_name_param", "absent");
    // The same frame to the same peer is refused without PutAMessage, because a plain send needs
    // the peer to be connected.
    EXPECT_EQ(qzPeerIsDisconnected, boss->Send(later, plain));
    auto absent = Open("absent", 1, "boss");
    ASSERT_EQ(qzSuccess, absent->Receive(in, CQzFrame()));
    EXPECT_EQ("for later", QzFrameText(in));
}

TEST_F(BrokerEndpointTest, RemoveAMessageTakesTheIdentifierAlsoFromAFrame)
{
    auto sender = Open("sender", 1, "keeper");
    auto keeper = Open("keeper", 1, "sender");
    // Two notes in a known order: once n1 is removed, the next receive must give n2, which shows
    // that the identifier and not the position chose the message.
    for (const char* pszId : {"n1", "n2"}) {
        CQzFrame note = QzTextFrame(pszId);
        CQzFrame params;
        params.SetString("qz_message_id_param", pszId);
        ASSERT_EQ(qzSuccess, sender->Send(note, params));
    }
    CQzFrame which;
    which.SetString("qz_message_id_param", "n1");
    CQzFrame remove;
    remove.SetString("AsyncRequest", "RemoveAMessage");
    remove.SetFrame("AsyncRequestData", which);
    CQzFrame none;
    EXPECT_EQ(qzSuccess, keeper->Receive(none, remove));
    CQzFrame in;
    ASSERT_EQ(qzSuccess, keeper->Receive(in, CQzFrame()));
    EXPECT_EQ("n2", QzFrameText(in));
}

TEST_F(BrokerEndpointTest, TheBrokerRefusesASecondLoginOfTheSameName)
{
    // Has to stay open to the end of the test, since its session is what keeps the name taken.
    auto first = Open("alice", 1, "bob");
    CQzFrame params;
    params.SetString("qz_broker_address_param", "127.0.0.1");
    params.SetString("qz_broker_port_param", m_pBroker->PortText().c_str());
    params.SetLong("qz_communication_mode_param", 1);
    params.SetString("qz_endpoint_name_param", "alice");
    CQzCppEndpoint second(params);
    EXPECT_EQ(qzConnectionAlreadyExists, second.Open(CQzFrame()));
    EXPECT_FALSE(second.IsConnected(FALSE));
}

// A synchronous send has no reply, so everything an endpoint sent before Close must reach the
// broker even while the broker pushes frames waiting for it that it never reads; and those
// frames, never acknowledged, stay stored for its next login.
TEST_F(BrokerEndpointTest, FramesSentRightBeforeCloseArriveWhileTheBrokerPushes)
{
    const int kWaiting = 20;
    const int kSends = 30;
    for (long nChannelType : {0L, 1L}) {
        SCOPED_TRACE(nChannelType == 0 ? "tcp" : "pipe");
        auto feeder = Open("feeder", 1);
        CQzFrame put;
        put.SetString("AsyncRequest", "PutAMessage");
        put.SetString("qz_peer_name_param", "busy");
        for (int i = 0; i < kWaiting; ++i) {
            CQzFrame waiting = QzTextFrame(std::string(3000, 'w'));
            ASSERT_EQ(qzSuccess, feeder->Send(waiting, put)) << i;
        }
        feeder->Close();

        auto quiet = Open("quiet", 1);
        for (int i = 0; i < kSends; ++i) {
            // Each number is sent by a new session, so the race between the broker's pushing and
            // Close is run 30 times for each channel type.
            auto busy = std::make_unique<CQzCppEndpoint>(Parameters("busy", 0, "quiet", nChannelType));
            // The name is free again once the broker has ended the previous session.
            long r = qzConnectionAlreadyExists;
            // Waits about 5 seconds at most (250 tries of 20 ms). Any code other than
            // qzConnectionAlreadyExists ends the loop at once and is judged by the assertion
            // below.
            for (int nTry = 0; nTry < 250 && r == qzConnectionAlreadyExists; ++nTry) {
                r = busy->Open(CQzFrame());
                if (r == qzConnectionAlreadyExists)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ASSERT_EQ(qzSuccess, r) << i << ": " << busy->GetLastErrorText();
            CQzFrame out = QzTextFrame(std::to_string(i));
            ASSERT_EQ(qzSuccess, busy->Send(out, CQzFrame())) << i;
            busy->Close();
        }
        // Every frame is there, in order (the last ones may still be on their way).
        CQzFrame from;
        // quiet was opened without a peer, so each receive has to name the sender.
        from.SetString("qz_peer_name_param", "busy");
        std::vector<std::string> expected, arrived;
        for (int i = 0; i < kSends; ++i)
            expected.push_back(std::to_string(i));
        // Successful receives use up tries too: 30 of them leave 220 empty polls, about 4.4
        // seconds. A lost frame therefore ends in a failed comparison, not in an endless loop.
        for (int nTry = 0; nTry < 250 && arrived.size() < expected.size(); ++nTry) {
            CQzFrame in;
            long r = quiet->Receive(in, from);
            if (r == qzSuccess)
                arrived.push_back(QzFrameText(in));
            else if (r == qzNoDataInQueue)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            else
                FAIL() << QzCodeName(r) << " " << quiet->GetLastErrorText();
        }
        EXPECT_EQ(expected, arrived);
        quiet->Close();

        // The pushed frames were never acknowledged: all are delivered at the next login.
        auto again = Open("busy", 1);
        CQzFrame any;
        any.SetString("qz_peer_name_param", "feeder");
        for (int i = 0; i < kWaiting; ++i) {
            CQzFrame in;
            ASSERT_EQ(qzSuccess, again->Receive(in, any)) << i;
            EXPECT_EQ(std::string(3000, 'w'), QzFrameText(in));
        }
        CQzFrame none;
        // A 21st frame would mean that the repeated logins had multiplied the stored ones. The
        // empty queue also lets the pass for the other channel type start from nothing.
        EXPECT_EQ(qzNoDataInQueue, again->Receive(none, any));
    }
}
