// The kit's own endpoints (CQzCppEndpoint) against the real broker process, over TCP and the
// local pipe, in both modes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "QzBrokerEndpointFixture.h"
#include "QzTestEndpoint.h"
#include "qzkernel/QzArray.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzCppEndpoint.h"

using BrokerEndpointTest = QzBrokerEndpointFixture;

TEST_F(BrokerEndpointTest, SynchronousEndpointsTalkThroughTheBrokerOverTcpAndPipe)
{
    auto alice = Open("alice", 0, "bob", 0);
    auto bob = Open("bob", 0, "alice", 1);
    CQzFrame out = QzTextFrame("hello bob");
    ASSERT_EQ(qzSuccess, alice->Send(out, CQzFrame()));
    CQzFrame in;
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
    memo.SetBool("ArrayOfPeerName", TRUE);
    CQzFrame toSales;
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
    EXPECT_EQ(qzNoDataInQueue, eu->Receive(in, CQzFrame()));

    // A peek, then a removal by identifier: nothing left for salesUS.
    CQzFrame peek;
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
    EXPECT_EQ(qzPeerIsDisconnected, boss->Send(later, plain));
    auto absent = Open("absent", 1, "boss");
    ASSERT_EQ(qzSuccess, absent->Receive(in, CQzFrame()));
    EXPECT_EQ("for later", QzFrameText(in));
}

TEST_F(BrokerEndpointTest, RemoveAMessageTakesTheIdentifierAlsoFromAFrame)
{
    auto sender = Open("sender", 1, "keeper");
    auto keeper = Open("keeper", 1, "sender");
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
