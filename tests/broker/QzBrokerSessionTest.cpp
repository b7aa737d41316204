// The real broker process on loopback, driven by endpoint-side clients on the kit's channels.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "QzBrokerProcess.h"
#include "QzRawClient.h"
#include "QzTestEndpoint.h"
#include "common/QzTestUtil.h"
#include "qzbroker/QzMessageStore.h"
#include "qzkernel/QzArray.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzFileRef.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzChannelSocketClient.h"

namespace {

SQzLogin Async(const std::string& name)
{
    SQzLogin login;
    login.strName = name;
    login.nMode = 1;
    return login;
}

SQzLogin Sync(const std::string& name, const std::string& peer)
{
    SQzLogin login;
    login.strName = name;
    login.nMode = 0;
    login.strPeer = peer;
    return login;
}

// Tries until the check holds or the time is up: generous, as a sanitizer build on a loaded
// machine can take seconds for what takes milliseconds otherwise.
template <typename Check>
bool Eventually(Check check, int nMilliseconds = 20000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMilliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (check())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return check();
}

// A client channel that can end its connection with a reset, as a crashed client or another
// kit does when frames it never read are waiting for it.
class CResettingSocketClient : public CQzChannelSocketClient {
public:
    using CQzChannelSocketClient::CQzChannelSocketClient;
    void Reset()
    {
        linger l{1, 0};
        setsockopt(m_hSocket, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        ::close(m_hSocket);
        m_hSocket = QZ_INVALID_SOCKET;
        m_bConnected = FALSE;
    }
};

class BrokerTest : public ::testing::Test {
protected:
    void SetUp() override { Start(); }

    void Start(std::vector<std::string> args = {})
    {
        m_pBroker.reset();
        m_pBroker = std::make_unique<QzBrokerProcess>(m_dir.Path(), args);
        ASSERT_TRUE(m_pBroker->Started()) << m_pBroker->Output() << m_pBroker->Log();
        setenv("QZ_PIPE_DIR", m_pBroker->PipeFolder().c_str(), 1);
    }

    std::unique_ptr<QzTestEndpoint> Connect(const SQzLogin& login)
    {
        auto p = QzTestEndpoint::Tcp(m_pBroker->PortText());
        long r = p->Open(login);
        EXPECT_EQ(qzSuccess, r) << login.strName << ": " << static_cast<const char*>(QzGetReturnCodeName(r));
        return p;
    }

    // A raw client fed piece by piece (sendNext is FALSE once the broker has closed its end),
    // waiting nWaitMs after each piece, until the broker closes it: that must happen at the
    // login deadline of a 1500 ms --login-timeout, neither before nor long after.
    void ExpectClosedAtTheLoginDeadline(int nWaitMs, const std::function<bool(int)>& sendNext)
    {
        int fd = QzRawConnect(m_pBroker->Port());
        ASSERT_GE(fd, 0);
        auto start = std::chrono::steady_clock::now();
        bool bClosed = false;
        while (!bClosed && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
            bClosed = !sendNext(fd) || QzClosedByPeer(fd, nWaitMs);
        auto elapsed = std::chrono::steady_clock::now() - start;
        close(fd);
        EXPECT_TRUE(bClosed);
        EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
        EXPECT_LT(elapsed, std::chrono::milliseconds(5000));
        // The last wait ends at the deadline, or a piece that comes after it is refused.
        EXPECT_TRUE(LogShows("Timeout receiving a frame")) << m_pBroker->Log();
    }

    // Two clients log in and one frame goes from the first to the second: the broker still serves
    // ordinary sessions.
    void ExpectAnExchange(const char* pszText)
    {
        auto alice = Connect(Async("alice"));
        auto bob = Connect(Async("bob"));
        CQzFrame f = QzTextFrame(pszText);
        ASSERT_EQ(qzSuccess, alice->AsyncSend(f, "bob"));
        CQzFrame got;
        ASSERT_EQ(qzSuccess, bob->AsyncReceive(got, "alice"));
        EXPECT_EQ(pszText, QzFrameText(got));
    }

    // Waits until the log holds the text (lines are written as events happen, some after the
    // client has seen the outcome).
    bool LogShows(const std::string& text)
    {
        return Eventually([&] { return m_pBroker->Log().find(text) != std::string::npos; });
    }

    // Waits until the broker has let the name go (its session ended).
    bool NameFree(const std::string& name)
    {
        return Eventually([&] {
            auto p = QzTestEndpoint::Tcp(m_pBroker->PortText());
            return p->Open(Async(name)) == qzSuccess;
        });
    }

    QzTempDir m_dir;
    std::unique_ptr<QzBrokerProcess> m_pBroker;
};

}  // namespace

TEST_F(BrokerTest, LoginRulesAnswerWithTheirCodeAndTheDefaultTransferUnit)
{
    struct Case {
        SQzLogin login;
        long nExpected;
    } cases[] = {
        {Async("alpha"), qzSuccess},
        {Sync("beta", "gamma"), qzSuccess},
        {Async("$$qz$default$endpoint$name$$"), qzBadEndpointName},
        {Async("my_app"), qzBadEndpointName},
        {Async("12345"), qzBadEndpointName},
        {Async("sales*"), qzBadEndpointName},
        {Sync("delta", ""), qzBadPeerName},
        {Sync("delta", "$$qz$default$peer$name$$"), qzBadPeerName},
        {Sync("delta", "sales*"), qzBadPeerName},  // patterns only in the asynchronous mode
        {[] { SQzLogin l = Async("epsilon"); l.nMode = 2; return l; }(), qzBadMode},
    };
    std::vector<std::unique_ptr<QzTestEndpoint>> kept;
    for (const Case& c : cases) {
        auto p = QzTestEndpoint::Tcp(m_pBroker->PortText());
        ASSERT_EQ(qzSuccess, p->Connect());
        long nBuff = 0;
        EXPECT_EQ(c.nExpected, p->Login(c.login, &nBuff)) << c.login.strName;
        if (c.nExpected == qzSuccess) {
            EXPECT_EQ(4096, nBuff);
        }
        kept.push_back(std::move(p));
    }
    std::string log = m_pBroker->Log();
    EXPECT_NE(std::string::npos, log.find("login refused: endpoint name: qzBadEndpointName")) << log;
    EXPECT_NE(std::string::npos, log.find("no credentials file: every password is accepted"));
}

TEST_F(BrokerTest, ALoginFrameWithoutItsSlotsIsRefused)
{
    auto p = QzTestEndpoint::Tcp(m_pBroker->PortText());
    ASSERT_EQ(qzSuccess, p->Connect());
    CQzFrame login;
    login.SetString("1*from", "alpha");  // no "1*mode"
    ASSERT_EQ(qzSuccess, p->Channel().SendFrame(login));
    long nCode = 0;
    ASSERT_EQ(qzSuccess, p->Channel().RecvResponse(&nCode));
    EXPECT_EQ(qzBadLoginFrame, nCode);
}

TEST_F(BrokerTest, ANameIsConnectedOnceAndFreedWhenItsSessionEnds)
{
    auto first = Connect(Async("alpha"));
    auto second = QzTestEndpoint::Tcp(m_pBroker->PortText());
    EXPECT_EQ(qzConnectionAlreadyExists, second->Open(Async("alpha")));
    first->Close();
    EXPECT_TRUE(NameFree("alpha"));
    EXPECT_TRUE(LogShows("session 1 start tcp 127.0.0.1:")) << m_pBroker->Log();
    EXPECT_TRUE(LogShows("session 1 end alpha mode 1")) << m_pBroker->Log();
}

TEST_F(BrokerTest, ANameClosedIsFreeForTheNextLoginAtOnce)
{
    int nRefused = 0;
    for (int i = 0; i < 1000; ++i) {
        auto p = i % 2 == 0 ? QzTestEndpoint::Tcp(m_pBroker->PortText()) : QzTestEndpoint::Pipe("Default^Broker^QZ");
        long r = p->Open(Async("again"));
        ASSERT_TRUE(r == qzSuccess || r == qzConnectionAlreadyExists) << i << ": " << QzGetReturnCodeName(r);
        nRefused += r == qzConnectionAlreadyExists;
        p->Close();
    }
    EXPECT_EQ(0, nRefused) << "of 1000 logins right after the last one closed";
}

// Pushes run ahead of the acknowledgements by a window of 16 frames, in order; each byte 2
// acknowledges the oldest outstanding one, and what was pushed but not acknowledged comes again,
// in order, at the next login.
TEST_F(BrokerTest, SynchronousFramesWaitForTheirPeerAndArePushedInOrderWithinAWindow)
{
    auto alice = Connect(Sync("alice", "bob"));
    for (int n = 0; n < 20; ++n) {
        CQzFrame f = QzTextFrame(std::to_string(n).c_str());
        ASSERT_EQ(qzSuccess, alice->SyncSend(f));
    }
    {
        auto bob = Connect(Sync("bob", "alice"));
        CQzFrame got;
        for (int n = 0; n < 16; ++n) {
            ASSERT_EQ(qzSuccess, bob->Channel().RecvFrame(got)) << n;
            EXPECT_EQ(std::to_string(n), QzFrameText(got));
        }
        // The window is full: nothing more before byte 2.
        bob->Channel().SetTimeout(300);
        CQzFrame none;
        EXPECT_EQ(qzTimeout, bob->Channel().RecvFrame(none));
        // Two acknowledgements (of "0" and "1") let two more go.
        ASSERT_EQ(qzSuccess, bob->WriteMarker(2));
        ASSERT_EQ(qzSuccess, bob->WriteMarker(2));
        bob->Channel().SetTimeout(5000);
        for (int n = 16; n < 18; ++n) {
            ASSERT_EQ(qzSuccess, bob->Channel().RecvFrame(got)) << n;
            EXPECT_EQ(std::to_string(n), QzFrameText(got));
        }
        bob->Close();
    }
    // The name is free again once the session has ended (a probe's own session may still hold it).
    std::unique_ptr<QzTestEndpoint> bob;
    ASSERT_TRUE(Eventually([&] {
        bob = QzTestEndpoint::Tcp(m_pBroker->PortText());
        return bob->Open(Sync("bob", "alice")) == qzSuccess;
    }));
    CQzFrame got;
    for (int n = 2; n < 20; ++n) {
        ASSERT_EQ(qzSuccess, bob->SyncReceive(got, 5000)) << n;
        EXPECT_EQ(std::to_string(n), QzFrameText(got));
    }
    // An empty wait ends with byte 3 and the session goes on.
    CQzFrame none;
    EXPECT_EQ(qzTimeout, bob->SyncReceive(none, 300));
    CQzFrame back = QzTextFrame("back");
    ASSERT_EQ(qzSuccess, bob->SyncSend(back));
    ASSERT_EQ(qzSuccess, alice->SyncReceive(got, 5000));
    EXPECT_EQ("back", QzFrameText(got));
}

// A relayed frame reaches its peer as the very bytes its sender's channel wrote: the envelope
// the kit encodes, in blocks, whatever it holds.
TEST_F(BrokerTest, ARelayedFrameArrivesAsTheBytesItWasSentIn)
{
    auto alice = Connect(Sync("alice", "bob"));
    CQzFrame frame = QzTextFrame("as sent", "m-1");
    frame.SetDouble("d", 0.1);
    frame.SetFrame("inner", QzTextFrame("nested"));
    ASSERT_EQ(qzSuccess, alice->SyncSend(frame));
    CQzFrame envelope;
    envelope.SetFrame("1*a$sendfra", frame);
    CQzBuffer sent;
    ASSERT_EQ(qzSuccess, envelope.ConvertToBuffer(sent));
    auto bob = Connect(Sync("bob", "alice"));
    std::string got;
    for (int bLast = 0; !bLast;) {
        CQzBuffer block;
        ASSERT_EQ(qzSuccess, bob->Channel().GetBuff(block, &bLast));
        got.append(block.GetData(), static_cast<size_t>(block.GetLength()));
    }
    EXPECT_EQ(std::string(sent.GetData(), static_cast<size_t>(sent.GetLength())), got);
}

TEST_F(BrokerTest, APushedFrameNotAcknowledgedIsPushedAgainAtTheNextLogin)
{
    auto alice = Connect(Sync("alice", "bob"));
    CQzFrame one = QzTextFrame("one");
    ASSERT_EQ(qzSuccess, alice->SyncSend(one));
    {
        auto bob = Connect(Sync("bob", "alice"));
        CQzFrame got;
        ASSERT_EQ(qzSuccess, bob->Channel().RecvFrame(got));
        EXPECT_EQ("one", QzFrameText(got));
        bob->Close();  // no byte 2
    }
    ASSERT_TRUE(NameFree("bob"));
    auto bob = QzTestEndpoint::Tcp(m_pBroker->PortText());
    ASSERT_TRUE(Eventually([&] {
        bob = QzTestEndpoint::Tcp(m_pBroker->PortText());
        return bob->Open(Sync("bob", "alice")) == qzSuccess;
    }));
    CQzFrame got;
    ASSERT_EQ(qzSuccess, bob->SyncReceive(got, 5000));
    EXPECT_EQ("one", QzFrameText(got));
    CQzFrame none;
    EXPECT_EQ(qzTimeout, bob->SyncReceive(none, 300));
}

TEST_F(BrokerTest, AsynchronousSendToAnAbsentPeerNeedsPutAMessage)
{
    auto alice = Connect(Async("alice"));
    CQzFrame frame = QzTextFrame("hello", "m-1");
    EXPECT_EQ(qzPeerIsDisconnected, alice->AsyncSend(frame, "bob"));
    SQzAsyncOptions put;
    put.strRequest = "PutAMessage";
    ASSERT_EQ(qzSuccess, alice->AsyncSend(frame, "bob", put));

    auto bob = Connect(Async("bob"));
    CQzFrame got;
    ASSERT_EQ(qzSuccess, bob->AsyncReceive(got, "*"));
    EXPECT_EQ("hello", QzFrameText(got));
    EXPECT_EQ("alice", QzFrameText(got, "PeerName"));
    EXPECT_EQ("m-1", QzFrameText(got, "qz_message_id_param"));
    // Acknowledged: gone.
    EXPECT_EQ(qzNoDataInQueue, bob->AsyncReceive(got, "*"));
    EXPECT_EQ(qzNoDataInQueue, bob->AsyncReceive(got, "alice"));
}

TEST_F(BrokerTest, UnknownRequestsAndBadPeerNamesAreRefusedWithoutEndingTheSession)
{
    auto alice = Connect(Async("alice"));
    CQzFrame frame = QzTextFrame("x");
    SQzAsyncOptions odd;
    odd.strRequest = "MakeCoffee";
    EXPECT_EQ(qzUnknownRequest, alice->AsyncSend(frame, "bob", odd));
    EXPECT_EQ(qzUnknownRequest, alice->AsyncReceive(frame, "bob", odd));
    EXPECT_EQ(qzBadPeerName, alice->AsyncSend(frame, "my_peer"));
    EXPECT_EQ(qzNoPeerNameMatching, alice->AsyncSend(frame, "nobody*"));
    EXPECT_EQ(qzNoDataInQueue, alice->AsyncReceive(frame, "*"));
}

TEST_F(BrokerTest, PatternsReachEveryConnectedMatchAndTheReplyListsThem)
{
    auto eu = Connect(Async("salesEU"));
    auto us = Connect(Async("salesUS"));
    auto support = Connect(Async("support"));
    auto boss = Connect(Async("boss"));
    CQzFrame frame = QzTextFrame("targets");
    SQzAsyncOptions list;
    list.bWantPeers = true;
    ASSERT_EQ(qzSuccess, boss->AsyncSend(frame, "sales*", list));
    EXPECT_EQ((std::vector<std::string>{"salesEU", "salesUS"}), QzPeerNames(frame));

    CQzFrame got;
    ASSERT_EQ(qzSuccess, eu->AsyncReceive(got, "boss"));
    EXPECT_EQ("targets", QzFrameText(got));
    ASSERT_EQ(qzSuccess, us->AsyncReceive(got, "b*"));
    EXPECT_EQ(qzNoDataInQueue, support->AsyncReceive(got, "*"));
}

TEST_F(BrokerTest, LeaveMessageReadsWithoutRemovingAndReceiveCanNameTheSender)
{
    auto alice = Connect(Async("alice"));
    auto dave = Connect(Async("dave"));
    auto bob = Connect(Async("bob"));
    CQzFrame a1 = QzTextFrame("a1"), d1 = QzTextFrame("d1");
    ASSERT_EQ(qzSuccess, alice->AsyncSend(a1, "bob"));
    ASSERT_EQ(qzSuccess, dave->AsyncSend(d1, "bob"));

    SQzAsyncOptions leave;
    leave.bLeave = true;
    CQzFrame got;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(qzSuccess, bob->AsyncReceive(got, "*", leave));
        EXPECT_EQ("a1", QzFrameText(got));
    }
    ASSERT_EQ(qzSuccess, bob->AsyncReceive(got, "dave"));
    EXPECT_EQ("d1", QzFrameText(got));
    ASSERT_EQ(qzSuccess, bob->AsyncReceive(got, "*"));
    EXPECT_EQ("a1", QzFrameText(got));
    EXPECT_EQ(qzNoDataInQueue, bob->AsyncReceive(got, "*"));
}

TEST_F(BrokerTest, RemoveAMessageDeletesOneByIdentifierOrAllFromAPeer)
{
    auto alice = Connect(Async("alice"));
    SQzAsyncOptions put;
    put.strRequest = "PutAMessage";
    for (const char* pszId : {"k1", "k2", "k3"}) {
        CQzFrame f = QzTextFrame(pszId, pszId);
        ASSERT_EQ(qzSuccess, alice->AsyncSend(f, "bob", put));
    }
    auto bob = Connect(Async("bob"));
    SQzAsyncOptions removeOne;
    removeOne.strRequest = "RemoveAMessage";
    removeOne.strRequestData = "k2";
    CQzFrame none;
    EXPECT_EQ(qzSuccess, bob->AsyncReceive(none, "alice", removeOne));
    EXPECT_EQ(qzNoDataInQueue, bob->AsyncReceive(none, "alice", removeOne));
    CQzFrame got;
    ASSERT_EQ(qzSuccess, bob->AsyncReceive(got, "*"));
    EXPECT_EQ("k1", QzFrameText(got));

    SQzAsyncOptions removeAll;
    removeAll.strRequest = "RemoveAMessage";
    EXPECT_EQ(qzSuccess, bob->AsyncReceive(none, "alice", removeAll));
    EXPECT_EQ(qzNoDataInQueue, bob->AsyncReceive(got, "*"));
}

TEST_F(BrokerTest, QueuesAreBounded)
{
    Start({"--queue-limit", "2"});
    auto alice = Connect(Async("alice"));
    SQzAsyncOptions put;
    put.strRequest = "PutAMessage";
    CQzFrame f = QzTextFrame("x");
    EXPECT_EQ(qzSuccess, alice->AsyncSend(f, "bob", put));
    EXPECT_EQ(qzSuccess, alice->AsyncSend(f, "bob", put));
    EXPECT_EQ(qzWriteBufferFull, alice->AsyncSend(f, "bob", put));
    EXPECT_TRUE(LogShows("alice request refused: message: qzWriteBufferFull"));
}

TEST_F(BrokerTest, AnAcknowledgedMessageSurvivesKillAndIsDeliveredOnce)
{
    {
        auto alice = Connect(Async("alice"));
        SQzAsyncOptions put;
        put.strRequest = "PutAMessage";
        CQzFrame f = QzTextFrame("durable", "d-1");
        ASSERT_EQ(qzSuccess, alice->AsyncSend(f, "bob", put));
    }
    m_pBroker->Kill();
    Start();
    auto bob = Connect(Async("bob"));
    CQzFrame got;
    ASSERT_EQ(qzSuccess, bob->AsyncReceive(got, "*"));
    EXPECT_EQ("durable", QzFrameText(got));
    // The acknowledgement has no answer: its removal is on disk once the broker logs the end
    // of bob's session.
    ASSERT_TRUE(LogShows("acknowledged message 1, removed"));
    bob.reset();
    ASSERT_TRUE(LogShows("end bob mode"));
    m_pBroker->Kill();
    Start();
    bob = Connect(Async("bob"));
    EXPECT_EQ(qzNoDataInQueue, bob->AsyncReceive(got, "*"));
}

// The broker is blocked pushing a frame far larger than the socket buffers when its client sends
// one last frame and resets the connection: the push fails, and the frame the client sent before
// its end is still read and stored for its peer.
TEST_F(BrokerTest, AFrameSentRightBeforeAResetIsKeptWhenThePushFails)
{
    Start({"--max-frame-bytes", "33554432"});
    {
        auto feeder = Connect(Async("feeder"));
        SQzAsyncOptions put;
        put.strRequest = "PutAMessage";
        CQzFrame big = QzTextFrame(std::string(24u << 20, 'b'));
        ASSERT_EQ(qzSuccess, feeder->AsyncSend(big, "busy", put));
    }
    auto* pChannel = new CResettingSocketClient("127.0.0.1", m_pBroker->PortText().c_str());
    QzTestEndpoint busy(pChannel);
    ASSERT_EQ(qzSuccess, busy.Open(Sync("busy", "quiet")));
    // Time for the broker to start writing the large frame that busy never reads.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CQzFrame last = QzTextFrame("last");
    ASSERT_EQ(qzSuccess, busy.SyncSend(last));
    pChannel->Reset();
    ASSERT_TRUE(LogShows("end busy mode 0")) << m_pBroker->Log();
    auto quiet = Connect(Sync("quiet", "busy"));
    CQzFrame got;
    ASSERT_EQ(qzSuccess, quiet->SyncReceive(got, 10000)) << m_pBroker->Log();
    EXPECT_EQ("last", QzFrameText(got));
}

// Log rotation: the file moved away, SIGHUP, and the broker goes on writing to a new file at the
// old name; SIGHUP does not end it.
TEST_F(BrokerTest, AfterARotationSighupFindsTheNewLogFile)
{
    const std::string log = m_dir.File("broker.log");
    ASSERT_EQ(0, rename(log.c_str(), (log + ".1").c_str()));
    m_pBroker->Signal(SIGHUP);
    ASSERT_TRUE(LogShows("log file reopened (SIGHUP)")) << m_pBroker->Log();
    EXPECT_TRUE(m_pBroker->IsRunning());
    ExpectAnExchange("after the rotation");
    EXPECT_TRUE(LogShows("login alice mode 1"));
    EXPECT_NE(std::string::npos, QzReadFileBytes(log + ".1").find(" started"));
}

TEST_F(BrokerTest, ThePipeListenerServesTheSameSessions)
{
    auto viaPipe = QzTestEndpoint::Pipe("Default^Broker^QZ");
    ASSERT_EQ(qzSuccess, viaPipe->Open(Sync("piper", "tcpuser")));
    auto viaTcp = Connect(Sync("tcpuser", "piper"));
    CQzFrame f = QzTextFrame("through the pipe");
    ASSERT_EQ(qzSuccess, viaPipe->SyncSend(f));
    CQzFrame got;
    ASSERT_EQ(qzSuccess, viaTcp->SyncReceive(got, 5000));
    EXPECT_EQ("through the pipe", QzFrameText(got));
    EXPECT_TRUE(LogShows("start pipe local"));
}

TEST_F(BrokerTest, AClientsCloseIsLoggedAsACloseOnEveryChannel)
{
    auto viaTcp = Connect(Async("tcpcloser"));
    auto viaPipe = QzTestEndpoint::Pipe("Default^Broker^QZ");
    ASSERT_EQ(qzSuccess, viaPipe->Open(Async("pipecloser")));
    viaTcp->Close();
    viaPipe->Close();
    for (const char* pszName : {"tcpcloser", "pipecloser"}) {
        EXPECT_TRUE(LogShows(std::string(pszName) + " mode 1 frames in 1 out 1: closed by the client"))
            << m_pBroker->Log();
    }
}

TEST_F(BrokerTest, HostileClientsEndOnlyTheirOwnSessions)
{
    auto alice = Connect(Async("alice"));
    auto bob = Connect(Async("bob"));

    struct Case {
        const char* pszWhat;
        std::string bytes;
    } cases[] = {
        {"block larger than 2048", QzBlockHeader(100000, 1)},
        {"negative block length", QzBlockHeader(-5, 0)},
        {"zero block length", QzBlockHeader(0, 1)},
        {"garbage stream", QzBlockHeader(2048, 1) + std::string(2048, '\xff')},
    };
    for (const Case& c : cases)
        EXPECT_EQ("", QzSendAndExpectClose(m_pBroker->Port(), c.bytes)) << c.pszWhat;
    CQzFrame f = QzTextFrame("still served");
    ASSERT_EQ(qzSuccess, alice->AsyncSend(f, "bob"));
    CQzFrame got;
    ASSERT_EQ(qzSuccess, bob->AsyncReceive(got, "alice"));
    EXPECT_EQ("still served", QzFrameText(got));
    EXPECT_TRUE(m_pBroker->IsRunning());
}

// Where no reply tells the sender (the synchronous mode), or where the frame is past what the
// broker reads to drop it, a frame above the bound ends its session.
TEST_F(BrokerTest, AFrameAboveTheBoundBreaksItsSession)
{
    Start({"--max-frame-bytes", "8192"});
    struct SCase {
        SQzLogin login;
        size_t nBytes;
        const char* pszLog;
    } cases[] = {
        {Sync("alice", "bob"), 20000, "Frame larger than 8192 bytes"},
        {Async("alice"), 200000, "Frame larger than 131072 bytes"},
    };
    auto bob = Connect(Async("bob"));
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszLog);
        auto alice = Connect(c.login);
        CQzFrame big;
        big.SetString("text", std::string(c.nBytes, 'x').c_str());
        if (c.login.nMode == 0)
            alice->SyncSend(big);
        else
            EXPECT_NE(qzSuccess, alice->AsyncSend(big, "bob"));
        EXPECT_TRUE(NameFree("alice"));
        CQzFrame small = QzTextFrame("fine");
        ASSERT_EQ(qzSuccess, bob->AsyncSend(small, "bob"));
        EXPECT_TRUE(LogShows(c.pszLog)) << m_pBroker->Log();
    }
}

TEST_F(BrokerTest, SilentConnectionsAreDroppedAfterTheLoginTimeout)
{
    Start({"--login-timeout", "300"});
    int fd = QzRawConnect(m_pBroker->Port());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(QzClosedByPeer(fd, 5000));
    close(fd);
    auto alice = Connect(Async("alice"));
}

TEST_F(BrokerTest, AClientThatNeverReadsHoldsUpNobodyElse)
{
    auto alice = Connect(Sync("alice", "sink"));
    auto sink = Connect(Sync("sink", "alice"));  // never reads what is pushed to it
    CQzFrame big;
    big.SetString("text", std::string(200000, 'y').c_str());
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(qzSuccess, alice->SyncSend(big));
    auto carol = Connect(Async("carol"));
    auto dave = Connect(Async("dave"));
    auto start = std::chrono::steady_clock::now();
    CQzFrame f = QzTextFrame("quick");
    ASSERT_EQ(qzSuccess, carol->AsyncSend(f, "dave"));
    CQzFrame got;
    ASSERT_EQ(qzSuccess, dave->AsyncReceive(got, "carol"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(BrokerTest, AThousandSessionsAtOnce)
{
    const int N = 1000;
    std::vector<std::unique_ptr<QzTestEndpoint>> endpoints;
    for (int i = 0; i < N; ++i) {
        auto p = QzTestEndpoint::Tcp(m_pBroker->PortText());
        ASSERT_EQ(qzSuccess, p->Open(Async("ep" + std::to_string(i) + "x"))) << i;
        endpoints.push_back(std::move(p));
    }
    CQzFrame f = QzTextFrame("to all");
    SQzAsyncOptions list;
    list.bWantPeers = true;
    ASSERT_EQ(qzSuccess, endpoints[0]->AsyncSend(f, "ep*", list));
    CQzArray peers;
    ASSERT_EQ(qzSuccess, f.GetArray("ArrayOfPeerName", &peers));
    EXPECT_EQ(N - 1, peers.GetCount());
    CQzFrame got;
    ASSERT_EQ(qzSuccess, endpoints[N - 1]->AsyncReceive(got, "ep0x"));
    EXPECT_EQ("to all", QzFrameText(got));
}

TEST_F(BrokerTest, StopsCleanlyOnSigtermAndSigint)
{
    for (int nSignal : {SIGTERM, SIGINT}) {
        Start();
        auto alice = Connect(Async("alice"));
        std::string pipePath = m_pBroker->PipeFolder() + "/Default^Broker^QZ";
        EXPECT_EQ(0, access(pipePath.c_str(), F_OK));
        EXPECT_EQ(0, m_pBroker->Terminate(nSignal)) << nSignal;
        EXPECT_NE(0, access(pipePath.c_str(), F_OK));
        std::string log = m_pBroker->Log();
        EXPECT_NE(std::string::npos, log.rfind("alice mode 1 frames in 1 out 1: broker stopping")) << log;
        EXPECT_NE(std::string::npos, log.rfind("info stopped")) << log;
    }
}

TEST_F(BrokerTest, PasswordsAreCheckedAgainstTheCredentialsFileAndNeverLogged)
{
    std::string users = m_dir.File("users");
    std::string out;
    std::vector<std::string> args = {"passwd", "--credentials", users, "--user", "alice", "--iterations", "1000"};
    ASSERT_EQ(0, QzBrokerProcess::RunToEnd(args, "s3cret-word\n", &out))
        << out;
    Start({"--credentials", users, "--debug-frames"});
    SQzLogin login = Async("alice");
    login.strPassword = "s3cret-word";
    auto ok = Connect(login);
    SQzLogin wrong = Async("alice2");
    wrong.strPassword = "s3cret-word";
    auto p = QzTestEndpoint::Tcp(m_pBroker->PortText());
    EXPECT_EQ(qzInvalidPassword, p->Open(wrong));
    SQzLogin bad = Async("alice");
    bad.strPassword = "guess-word";
    auto q = QzTestEndpoint::Tcp(m_pBroker->PortText());
    EXPECT_EQ(qzInvalidPassword, q->Open(bad));
    std::string log = m_pBroker->Log();
    EXPECT_EQ(std::string::npos, log.find("s3cret-word"));
    EXPECT_EQ(std::string::npos, log.find("guess-word"));
    EXPECT_NE(std::string::npos, log.find("***")) << "frames are dumped with the password hidden";
    EXPECT_EQ(std::string::npos, QzReadFileBytes(users).find("s3cret-word"));
}

TEST_F(BrokerTest, FilesCarriedInAFrameReachTheReceiverThroughTheStore)
{
    std::string source = m_dir.File("report.txt");
    std::string content = "quarterly figures\n" + std::string(5000, 'z');
    QzWriteFileBytes(source, content);
    auto alice = Connect(Async("alice"));
    CQzFrame frame = QzTextFrame("with a file");
    ASSERT_EQ(qzSuccess, frame.SetFileRef("report", CQzFileRef(source.c_str(), "report.txt", FALSE)));
    SQzAsyncOptions put;
    put.strRequest = "PutAMessage";
    ASSERT_EQ(qzSuccess, alice->AsyncSend(frame, "bob", put));

    QzTempDir inbox;
    auto bob = Connect(Async("bob"));
    CQzFrame got;
    got.SetFileDirectory(inbox.Path().c_str());
    ASSERT_EQ(qzSuccess, bob->AsyncReceive(got, "alice"));
    CQzFileRef received;
    ASSERT_EQ(qzSuccess, got.GetFileRef("report", &received));
    EXPECT_STREQ("report.txt", received.GetName());
    std::string path = static_cast<const char*>(received.GetPath());
    EXPECT_EQ(0u, path.find(inbox.Path())) << path;
    EXPECT_EQ(content, QzReadFileBytes(path));
}

namespace {

std::string Int32(int32_t n)
{
    return QzBlockHeader(n, 0).substr(0, 4);
}

// A serialized stream whose top frame nests nDepth frames, each in a slot "a".
std::string NestedStream(int nDepth)
{
    std::string s = "$QZBUFFER$";
    s += '\x01';
    s += std::string(64 - s.size(), '\0');
    s += '\x01';  // a frame
    for (int i = 0; i < nDepth; ++i)
        s += Int32(1) + '\x01' + Int32(2) + std::string("a\0", 2) + '\x0a';
    s += Int32(0);
    return s;
}

// The stream cut into framed blocks of at most 2048 bytes.
std::string Blocks(const std::string& stream)
{
    std::string out;
    for (size_t n = 0; n < stream.size(); n += 2048) {
        std::string part = stream.substr(n, 2048);
        out += QzBlockHeader(static_cast<int32_t>(part.size()), n + 2048 >= stream.size()) + part;
    }
    return out;
}

}  // namespace

TEST_F(BrokerTest, DeeplyNestedFramesTravelUpToTheLimitAndBeyondItOnlyEndTheirSession)
{
    // Near the decoder's nesting bound: stored, and delivered intact.
    std::string path = "a";
    for (int i = 1; i < 250; ++i)
        path += ".a";
    CQzFrame deep;
    ASSERT_EQ(qzSuccess, deep.SetString((path + ".leaf").c_str(), "bottom"));
    auto alice = Connect(Async("alice"));
    SQzAsyncOptions put;
    put.strRequest = "PutAMessage";
    ASSERT_EQ(qzSuccess, alice->AsyncSend(deep, "bob", put));
    auto bob = Connect(Async("bob"));
    CQzFrame got;
    ASSERT_EQ(qzSuccess, bob->AsyncReceive(got, "alice"));
    EXPECT_EQ("bottom", QzFrameText(got, (path + ".leaf").c_str()));

    // Far beyond it, as the first frame of a connection.
    int fd = QzRawConnect(m_pBroker->Port());
    ASSERT_GE(fd, 0);
    std::string bytes = Blocks(NestedStream(100000));
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(QzClosedByPeer(fd, 5000));
    close(fd);
    EXPECT_TRUE(m_pBroker->IsRunning());
    CQzFrame f = QzTextFrame("after");
    EXPECT_EQ(qzSuccess, alice->AsyncSend(f, "bob"));
}

TEST_F(BrokerTest, AStoredMessageThatNoLongerDecodesIsSetAsideAndTheQueueMovesOn)
{
    EXPECT_EQ(0, m_pBroker->Terminate());
    {
        CQzMessageStore store;
        ASSERT_EQ(qzSuccess, store.Open(m_dir.File("broker.db"), 100));
        CQzFrame good = QzTextFrame("good");
        CQzBuffer body;
        ASSERT_EQ(qzSuccess, good.ConvertToBufferWithFiles(body));
        std::string bytes(body.GetData(), static_cast<size_t>(body.GetLength()));
        for (const char* pszRecipient : {"bob", "carol"}) {
            ASSERT_EQ(qzSuccess, store.Store({pszRecipient}, "alice", "", "$QZBUFFER$ but nothing after"));
            ASSERT_EQ(qzSuccess, store.Store({pszRecipient}, "alice", "", bytes));
        }
    }
    Start();
    auto bob = Connect(Sync("bob", "alice"));
    CQzFrame got;
    ASSERT_EQ(qzSuccess, bob->SyncReceive(got, 5000));
    EXPECT_EQ("good", QzFrameText(got));
    auto carol = Connect(Async("carol"));
    ASSERT_EQ(qzSuccess, carol->AsyncReceive(got, "alice"));
    EXPECT_EQ("good", QzFrameText(got));
    EXPECT_TRUE(LogShows("does not decode")) << m_pBroker->Log();
}

TEST_F(BrokerTest, AFrameThatNamesAFileByPathIsNotStoredSoNoFileOfTheBrokerLeaks)
{
    std::string secret = m_dir.File("secret.txt");
    QzWriteFileBytes(secret, "broker-side secret");
    auto mallory = Connect(Async("mallory"));
    auto bob = Connect(Async("bob"));

    // The request as an endpoint sends it, then a data frame whose stream carries a File Ref
    // by path (files flag 0), which no endpoint of the kit sends.
    CQzFrame request;
    request.SetString("qz_message_id_param", "<Undefined>");
    request.SetString("1*peer", "bob");
    ASSERT_EQ(qzSuccess, mallory->WriteMarker(0));
    ASSERT_EQ(qzSuccess, mallory->Channel().SendFrame(request));
    long nCode = -1;
    ASSERT_EQ(qzSuccess, mallory->Channel().RecvResponse(&nCode));
    ASSERT_EQ(qzSuccess, nCode);
    CQzFrame data;
    data.SetFileRef("loot", CQzFileRef(secret.c_str(), "secret.txt", FALSE));
    CQzFrame envelope;
    envelope.SetFrame("1*a$sendfra", data);
    CQzBuffer stream;
    ASSERT_EQ(qzSuccess, envelope.ConvertToBuffer(stream));
    std::string bytes(stream.GetData(), static_cast<size_t>(stream.GetLength()));
    for (size_t n = 0; n < bytes.size(); n += 2048) {
        std::string part = bytes.substr(n, 2048);
        CQzBuffer block(part.data(), static_cast<long>(part.size()));
        ASSERT_EQ(qzSuccess, mallory->Channel().PutBuff(block, n + 2048 >= bytes.size()));
    }
    ASSERT_EQ(qzSuccess, mallory->Channel().RecvResponse(&nCode));
    EXPECT_EQ(qzInvalidFileRef, nCode);

    CQzFrame got;
    EXPECT_EQ(qzNoDataInQueue, bob->AsyncReceive(got, "*"));
    EXPECT_EQ("broker-side secret", QzReadFileBytes(secret));  // and still there
}

TEST_F(BrokerTest, FramesBeingReceivedTogetherStayWithinTheSharedBudget)
{
    Start({"--max-total-frame-bytes", "65536"});
    // A client that sends 60000 bytes of a frame and then stalls, holding them.
    std::string stream = "$QZBUFFER$";
    stream += '\x01';
    stream += std::string(64 - stream.size(), '\0');
    stream += '\x01' + Int32(1) + '\x01' + Int32(2) + std::string("x\0", 2) + '\x00' + '\x01' + Int32(100000);
    stream += std::string(60000 - stream.size(), 'p');
    // A logged-in session: a connection that has not logged in cannot hold that much.
    auto staller = Connect(Sync("staller", "nobody"));
    // A send marker, then the frame's blocks, none of them flagged the last: more is to come.
    std::string bytes = std::string(1, '\0');
    for (size_t n = 0; n < stream.size(); n += 2048) {
        std::string part = stream.substr(n, 2048);
        bytes += QzBlockHeader(static_cast<int32_t>(part.size()), 0) + part;
    }
    CQzBuffer raw(bytes.data(), static_cast<long>(bytes.size()));
    long nWritten = 0;
    ASSERT_EQ(qzSuccess, staller->Channel().WriteBuff(raw, &nWritten));

    CQzFrame big;
    big.SetString("text", std::string(20000, 'b').c_str());
    // The broker takes the stalled bytes when its session thread gets to them, so a frame may
    // pass before that; new senders try until one is refused for the budget.
    int nSender = 0;
    EXPECT_TRUE(Eventually([&] {
        std::string name = "alice" + std::to_string(nSender++);
        auto alice = QzTestEndpoint::Tcp(m_pBroker->PortText());
        return alice->Open(Async(name)) == qzSuccess && alice->AsyncSend(big, name) != qzSuccess &&
               m_pBroker->Log().find("use the whole budget") != std::string::npos;
    }));

    staller.reset();  // the stalled frame's bytes return to the budget
    EXPECT_TRUE(Eventually([&] {
        auto carol = QzTestEndpoint::Tcp(m_pBroker->PortText());
        SQzAsyncOptions put;
        put.strRequest = "PutAMessage";
        return carol->Open(Async("carol")) == qzSuccess && carol->AsyncSend(big, "dave", put) == qzSuccess;
    }));
}

// What a frame costs decoded is bounded before it is decoded: one holding more nested frames
// than allowed ends its session and reaches nobody, and the broker serves the others.
TEST_F(BrokerTest, AFrameOfTooManyNestedFramesIsRefusedBeforeItIsDecoded)
{
    auto sender = Connect(Sync("sender", "target"));
    auto target = Connect(Sync("target", "sender"));
    CQzFrame many;
    CQzFrame empty;
    for (int n = 0; n < 20000; ++n)
        many.SetFrame(("f" + std::to_string(n)).c_str(), empty);
    EXPECT_EQ(qzSuccess, sender->SyncSend(many));  // no reply in this mode
    EXPECT_TRUE(LogShows("more slots, frames or levels than allowed")) << m_pBroker->Log();
    CQzFrame got;
    EXPECT_EQ(qzTimeout, target->SyncReceive(got, 300));
    ExpectAnExchange("still serving");
}

// What decoded frames hold is bounded across sessions too: a client whose large request frame
// is decoded and which then stalls before its data frame holds its share, the next such request
// is refused and ends its session, and once the first exchange ends its share is free again.
TEST_F(BrokerTest, DecodedFramesOfAllSessionsStayWithinTheSharedDecodedBudget)
{
    Start({"--max-total-decoded-bytes", "300000"});
    CQzFrame request;
    request.SetString("1*peer", "sink");
    request.SetString("AsyncRequest", "PutAMessage");
    for (int n = 0; n < 1500; ++n)  // some 250000 bytes decoded
        request.SetLong(("s" + std::to_string(n)).c_str(), n);
    auto startSend = [&](QzTestEndpoint& client) {
        CQzFrame reply;
        long nCode = -1;
        long r = client.WriteMarker(0);
        if (r == qzSuccess)
            r = client.Channel().SendFrame(request);
        if (r == qzSuccess)
            r = client.Channel().RecvFrame(reply);
        if (r == qzSuccess && reply.GetLong("1*a$resp", &nCode) != qzSuccess)
            r = qzFrameError;
        return r != qzSuccess ? r : nCode;
    };
    auto first = Connect(Async("first"));
    ASSERT_EQ(qzSuccess, startSend(*first));  // its data frame does not follow yet

    auto second = Connect(Async("second"));
    EXPECT_NE(qzSuccess, startSend(*second));
    EXPECT_TRUE(LogShows("frames being decoded use the whole decoded budget")) << m_pBroker->Log();

    CQzFrame data = QzTextFrame("data");
    CQzFrame reply;
    ASSERT_EQ(qzSuccess, first->Channel().SendFrame(data));
    ASSERT_EQ(qzSuccess, first->Channel().RecvFrame(reply));
    auto third = Connect(Async("third"));
    EXPECT_EQ(qzSuccess, startSend(*third));
}

// A frame's share of the budget goes back as soon as the frame is in: sessions that each once
// sent a large frame and then sit idle hold none of it.
TEST_F(BrokerTest, IdleSessionsHoldNoBudgetForFramesTheyHaveSent)
{
    Start({"--max-total-frame-bytes", "65536"});
    CQzFrame big;
    big.SetString("text", std::string(20000, 'b').c_str());
    SQzAsyncOptions put;
    put.strRequest = "PutAMessage";
    std::vector<std::unique_ptr<QzTestEndpoint>> idle;
    for (int n = 0; n < 4; ++n) {
        std::string name = "idle" + std::to_string(n);
        idle.push_back(Connect(Async(name)));
        ASSERT_EQ(qzSuccess, idle.back()->AsyncSend(big, "sink", put)) << name;
    }
    auto late = Connect(Async("late"));
    EXPECT_EQ(qzSuccess, late->AsyncSend(big, "sink", put));
    EXPECT_EQ(std::string::npos, m_pBroker->Log().find("use the whole budget")) << m_pBroker->Log();
}

TEST_F(BrokerTest, ConnectionsBeyondTheSessionLimitAreClosedAtOnce)
{
    Start({"--max-sessions", "2"});
    auto alice = Connect(Async("alice"));
    auto bob = Connect(Async("bob"));
    int fd = QzRawConnect(m_pBroker->Port());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(QzClosedByPeer(fd, 5000));
    close(fd);
    EXPECT_TRUE(LogShows("connection refused: 2 sessions already"));
    bob->Close();
    EXPECT_TRUE(NameFree("carol"));
}

// Connections that have not logged in are bounded: one past --max-pending-logins is closed at
// once, and once one of them goes a real login gets through again.
TEST_F(BrokerTest, ConnectionsThatHaveNotLoggedInAreBounded)
{
    Start({"--max-pending-logins", "2"});
    // Places are taken in the order of the accepts.
    int first = QzRawConnect(m_pBroker->Port()), second = QzRawConnect(m_pBroker->Port());
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    int third = QzRawConnect(m_pBroker->Port());
    ASSERT_GE(third, 0);
    EXPECT_TRUE(QzClosedByPeer(third, 5000));
    close(third);
    EXPECT_TRUE(LogShows("2 connections have not logged in yet")) << m_pBroker->Log();
    close(first);
    // Once the first has gone logins pass again (a place may still be held for a moment by a
    // connection its client gave up on, so each login is retried).
    std::unique_ptr<QzTestEndpoint> alice, bob;
    for (auto* pp : {&alice, &bob}) {
        const char* pszName = pp == &alice ? "alice" : "bob";
        ASSERT_TRUE(Eventually([&] {
            *pp = QzTestEndpoint::Tcp(m_pBroker->PortText());
            return (*pp)->Open(Async(pszName)) == qzSuccess;
        })) << pszName;
    }
    CQzFrame f = QzTextFrame("after a pending login went");
    ASSERT_EQ(qzSuccess, alice->AsyncSend(f, "bob"));
    CQzFrame got;
    ASSERT_EQ(qzSuccess, bob->AsyncReceive(got, "alice"));
    EXPECT_EQ("after a pending login went", QzFrameText(got));
    close(second);
}

// A login frame is looked at before it is decoded: one holding a name with a zero byte inside
// ("bob\0x", which would read as "bob") or more levels than a login has is refused with
// qzBadLoginFrame, and bob stays free.
TEST_F(BrokerTest, LoginFramesWithAZeroInsideANameOrTooManyLevelsAreRefusedUndecoded)
{
    CQzFrame login, envelope;
    login.SetString("1*from", "bobQx");
    login.SetLong("1*mode", 1);
    envelope.SetFrame("1*a$sendfra", login);
    CQzBuffer buff;
    ASSERT_EQ(qzSuccess, envelope.ConvertToBuffer(buff));
    std::string withNul(buff.GetData(), static_cast<size_t>(buff.GetLength()));
    size_t nAt = withNul.find("bobQx");
    ASSERT_NE(std::string::npos, nAt);
    withNul[nAt + 3] = '\0';
    struct Case {
        const char* pszWhat;
        std::string stream;
    } cases[] = {{"zero inside the name", withNul}, {"300 nested frames", NestedStream(300)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        ASSERT_LE(c.stream.size(), 4096u);
        auto client = QzTestEndpoint::Tcp(m_pBroker->PortText());
        ASSERT_EQ(qzSuccess, client->Connect());
        std::string bytes = Blocks(c.stream);
        CQzBuffer raw(bytes.data(), static_cast<long>(bytes.size()));
        long nWritten = 0;
        ASSERT_EQ(qzSuccess, client->Channel().WriteBuff(raw, &nWritten));
        long nCode = 0;
        ASSERT_EQ(qzSuccess, client->Channel().RecvResponse(&nCode));
        EXPECT_EQ(qzBadLoginFrame, nCode);
    }
    ExpectAnExchange("after the refusals");  // logs in alice and bob
}

TEST_F(BrokerTest, ALoginFrameAboveItsOwnBoundEndsThatConnectionWhileOthersLogIn)
{
    // 20000 bytes: far below the frame bound, above the bound of a login frame.
    std::string stream = "$QZBUFFER$";
    stream += '\x01';
    stream += std::string(64 - stream.size(), '\0');
    stream += '\x01' + Int32(1) + '\x01' + Int32(2) + std::string("x\0", 2) + '\x00' + '\x01' + Int32(100000);
    stream += std::string(20000 - stream.size(), 'p');
    int fd = QzRawConnect(m_pBroker->Port());
    ASSERT_GE(fd, 0);
    std::string bytes = Blocks(stream);
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    EXPECT_TRUE(QzClosedByPeer(fd, 5000));
    close(fd);
    EXPECT_TRUE(LogShows("Login frame larger than 4096 bytes")) << m_pBroker->Log();

    // A well-formed login frame over the bound is refused the same way.
    auto big = QzTestEndpoint::Tcp(m_pBroker->PortText());
    ASSERT_EQ(qzSuccess, big->Connect());
    CQzFrame login;
    login.SetString("1*from", "mallory");
    login.SetLong("1*mode", 1);
    login.SetString("1*padding", std::string(20000, 'z').c_str());
    static_cast<void>(big->Channel().SendFrame(login));  // the broker may close before the end
    long nCode = 0;
    EXPECT_NE(qzSuccess, big->Channel().RecvResponse(&nCode));

    ExpectAnExchange("logged in");
}

TEST_F(BrokerTest, TheLoginTimeoutBoundsTheWholeLoginHoweverTheClientTricklesBlocks)
{
    Start({"--login-timeout", "1500"});
    // A login stream that never ends, sent one block every 300 ms: each wait is short.
    std::string stream = "$QZBUFFER$";
    stream += '\x01';
    stream += std::string(64 - stream.size(), '\0');
    stream += '\x01' + Int32(1) + '\x01' + Int32(2) + std::string("x\0", 2) + '\x00' + '\x01' + Int32(100000);
    stream += std::string(2048 - stream.size(), 'p');
    std::string first = QzBlockHeader(2048, 0) + stream;
    std::string more = QzBlockHeader(8, 0) + std::string(8, 'p');
    bool bFirst = true;
    ExpectClosedAtTheLoginDeadline(300, [&](int fd) {
        const std::string& piece = bFirst ? first : more;
        bFirst = false;
        return send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(piece.size());
    });

    // A normal login still works under the same time-out.
    ExpectAnExchange("on time");
}

TEST_F(BrokerTest, TheLoginTimeoutAlsoBoundsAClientTricklingOneByteAtATime)
{
    Start({"--login-timeout", "1500"});
    std::string bytes = QzBlockHeader(2048, 1) + "$QZBUFFER$";
    size_t i = 0;
    ExpectClosedAtTheLoginDeadline(200, [&](int fd) {
        char c = i < bytes.size() ? bytes[i] : '\0';
        ++i;
        return send(fd, &c, 1, MSG_NOSIGNAL) == 1;
    });
    ExpectAnExchange("after the trickle");
}
