// The kit's endpoints (CQzCppEndpoint) against the real broker process, end to end: stored
// messages across a crash of the broker, logins the broker refuses, many endpoints exchanging
// frames at once, and clients sending garbage while endpoints keep working.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "QzBrokerEndpointFixture.h"
#include "QzRawClient.h"
#include "QzTestEndpoint.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzReturnCode.h"

namespace {

using Clock = std::chrono::steady_clock;
using BrokerEndToEndTest = QzBrokerEndpointFixture;

// The Buff of a numbered frame: bytes that differ with the pair and the number.
CQzBuffer Pattern(int nPair, int nSeq)
{
    std::string bytes(300, '\0');
    for (size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = static_cast<char>((nPair * 7 + nSeq * 13 + static_cast<int>(k)) & 0xFF);
    return CQzBuffer(bytes.data(), static_cast<long>(bytes.size()));
}

// Frame nSeq of pair nPair: scalars, a text, a nested path, an array level and a Buff.
CQzFrame NumberedFrame(int nPair, int nSeq)
{
    CQzFrame frame;
    frame.SetLong("pair", nPair);
    frame.SetLong("seq", nSeq);
    frame.SetString("text", ("frame " + std::to_string(nSeq) + " of pair " + std::to_string(nPair)).c_str());
    frame.SetDouble("order.amount", nPair + nSeq / 8.0);
    frame.SetString("order.lines.0.item", "bolts");
    frame.SetBuff("blob", Pattern(nPair, nSeq));
    return frame;
}

// What differs between a received frame and frame nSeq of pair nPair; empty when intact.
std::string Difference(CQzFrame& got, int nPair, int nSeq)
{
    long nGotPair = -1, nGotSeq = -1;
    got.GetLong("pair", &nGotPair);
    got.GetLong("seq", &nGotSeq);
    if (nGotPair != nPair || nGotSeq != nSeq)
        return "frame " + std::to_string(nGotSeq) + " of pair " + std::to_string(nGotPair) + " instead of " +
               std::to_string(nSeq) + " of " + std::to_string(nPair);
    CQzFrame expected = NumberedFrame(nPair, nSeq);
    double dGot = -1;
    got.GetDouble("order.amount", &dGot);
    CQzBuffer blob, want = Pattern(nPair, nSeq);
    got.GetBuff("blob", &blob);
    bool bSameBlob = blob.GetLength() == want.GetLength() &&
                     std::string(blob.GetData(), blob.GetLength()) == std::string(want.GetData(), want.GetLength());
    if (QzFrameText(got) != QzFrameText(expected) || dGot != nPair + nSeq / 8.0 ||
        QzFrameText(got, "order.lines.0.item") != "bolts" || !bSameBlob)
        return "frame " + std::to_string(nSeq) + " of pair " + std::to_string(nPair) + " changed on the way";
    return std::string();
}

// What Receive returns when nothing is there: the wait ends (synchronous) or the queue is empty.
long NothingThere(const CQzCppEndpoint& endpoint)
{
    return endpoint.GetMode() == QZ_MODE_SYNC ? qzTimeout : qzNoDataInQueue;
}

// Sends frames 0 to nFrames - 1 of the pair; the first failure goes to *pFault.
void SendNumbered(CQzCppEndpoint& sender, int nPair, int nFrames, std::string* pFault)
{
    for (int n = 0; n < nFrames; ++n) {
        CQzFrame frame = NumberedFrame(nPair, n);
        long r = sender.Send(frame, CQzFrame());
        if (r != qzSuccess) {
            *pFault = "pair " + std::to_string(nPair) + " Send " + std::to_string(n) + ": " + QzCodeName(r) + " " +
                      sender.GetLastErrorText();
            return;
        }
    }
}

// Receives until frames 0 to nFrames - 1 of the pair have arrived in order, or the deadline;
// then checks that nothing more comes. The first fault goes to *pFault.
void ReceiveNumbered(CQzCppEndpoint& receiver, int nPair, int nFrames, Clock::time_point deadline,
                     std::string* pFault)
{
    const std::string pair = "pair " + std::to_string(nPair) + ": ";
    receiver.SetTimeout(500);
    int nGot = 0;
    while (nGot < nFrames && Clock::now() < deadline) {
        CQzFrame frame;
        long r = receiver.Receive(frame, CQzFrame());
        if (r == NothingThere(receiver)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (r != qzSuccess) {
            *pFault = pair + "Receive: " + QzCodeName(r) + " " + receiver.GetLastErrorText();
            return;
        }
        *pFault = Difference(frame, nPair, nGot++);
        if (!pFault->empty())
            return;
    }
    if (nGot < nFrames) {
        *pFault = pair + std::to_string(nGot) + " of " + std::to_string(nFrames) + " frames before the deadline";
        return;
    }
    receiver.SetTimeout(200);
    CQzFrame extra;
    long r = receiver.Receive(extra, CQzFrame());
    if (r != NothingThere(receiver))
        *pFault = pair + "after the last frame, Receive gave " + QzCodeName(r);
}

// One sender and one receiver, opened on the broker, and their faults.
struct SQzPair {
    std::unique_ptr<CQzCppEndpoint> pSender;
    std::unique_ptr<CQzCppEndpoint> pReceiver;
    std::string strSendFault;
    std::string strReceiveFault;
};

// Runs every pair's sender and receiver on threads of their own until all are done.
void ExchangeOnThreads(std::vector<SQzPair>& pairs, int nFrames, Clock::time_point deadline)
{
    std::vector<std::thread> threads;
    for (size_t i = 0; i < pairs.size(); ++i) {
        SQzPair& p = pairs[i];
        int nPair = static_cast<int>(i);
        threads.emplace_back([&p, nPair, nFrames] { SendNumbered(*p.pSender, nPair, nFrames, &p.strSendFault); });
        threads.emplace_back([&p, nPair, nFrames, deadline] {
            ReceiveNumbered(*p.pReceiver, nPair, nFrames, deadline, &p.strReceiveFault);
        });
    }
    for (std::thread& t : threads)
        t.join();
}

void ExpectNoFaults(const std::vector<SQzPair>& pairs)
{
    for (const SQzPair& p : pairs) {
        EXPECT_EQ("", p.strSendFault);
        EXPECT_EQ("", p.strReceiveFault);
    }
}

}  // namespace

// A message stored by the broker survives kill -9: a new broker on the same database delivers
// it once, and after the acknowledgement never again. Both modes: an asynchronous PutAMessage
// is stored when Send returns; a synchronous Send has no reply, so the sender closes and the
// test waits for the end of its session, which the broker logs once what the session stored
// or removed is on disk.
TEST_F(BrokerEndToEndTest, AStoredMessageSurvivesKillNineAndArrivesOnce)
{
    struct Case {
        long nMode;
        const char* pszSender;
        const char* pszReceiver;
    } cases[] = {{QZ_MODE_ASYNC, "shop", "warehouse"}, {QZ_MODE_SYNC, "till", "clerk"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszSender);
        {
            auto sender = Open(c.pszSender, c.nMode, c.pszReceiver);
            CQzFrame frame = NumberedFrame(1, 0);
            CQzFrame params;
            params.SetString("qz_message_id_param", "kept-1");
            if (c.nMode == QZ_MODE_ASYNC)
                params.SetString("AsyncRequest", "PutAMessage");
            ASSERT_EQ(qzSuccess, sender->Send(frame, params)) << sender->GetLastErrorText();
            sender->Close();
            ASSERT_TRUE(LogShows("end " + std::string(c.pszSender) + " mode")) << m_pBroker->Log();
        }
        m_pBroker->Kill();
        Start();
        auto receiver = Open(c.pszReceiver, c.nMode, c.pszSender);
        receiver->SetTimeout(5000);
        CQzFrame got;
        ASSERT_EQ(qzSuccess, receiver->Receive(got, CQzFrame())) << receiver->GetLastErrorText();
        EXPECT_EQ("", Difference(got, 1, 0));
        EXPECT_EQ("kept-1", QzFrameText(got, "qz_message_id_param"));
        receiver->SetTimeout(300);
        EXPECT_EQ(NothingThere(*receiver), receiver->Receive(got, CQzFrame()));
        // The acknowledgement has no answer: its removal is on disk when the broker logs the
        // end of the receiver's session.
        ASSERT_TRUE(LogShows(std::string(c.pszReceiver) + " acknowledged message")) << m_pBroker->Log();
        receiver.reset();
        ASSERT_TRUE(LogShows("end " + std::string(c.pszReceiver) + " mode")) << m_pBroker->Log();
        m_pBroker->Kill();
        Start();
        receiver = Open(c.pszReceiver, c.nMode, c.pszSender);
        receiver->SetTimeout(300);
        EXPECT_EQ(NothingThere(*receiver), receiver->Receive(got, CQzFrame()));
    }
}

// What an application sees of a refused login: the code from Open, a closed endpoint, and no
// password in the error text or the broker's log. A refused endpoint can open again once its
// password is right. Names the endpoint itself refuses never reach the broker.
TEST_F(BrokerEndToEndTest, RefusedLoginsAsTheEndpointSeesThem)
{
    const std::string right = "right-word-7", wrong = "guess-word-1";
    std::string users = m_dir.File("users"), out;
    std::vector<std::string> passwd = {"passwd", "--credentials", users, "--user", "alice", "--iterations", "1000"};
    ASSERT_EQ(0, QzBrokerProcess::RunToEnd(passwd, right + "\n", &out)) << out;
    Start({"--credentials", users});

    struct Case {
        const char* pszWhat;
        const char* pszName;  // null: no name given
        long nMode;
        const char* pszPassword;  // null: none set
        long nExpected;
        bool bReachesBroker;
        bool bRetry;  // then opened again with the right password
    } cases[] = {
        {"wrong password", "alice", QZ_MODE_ASYNC, wrong.c_str(), qzInvalidPassword, true, true},
        {"unknown user", "mallory", QZ_MODE_ASYNC, right.c_str(), qzInvalidPassword, true, false},
        {"no password", "alice", QZ_MODE_SYNC, nullptr, qzInvalidPassword, true, false},
        {"no endpoint name", nullptr, QZ_MODE_ASYNC, right.c_str(), qzBadEndpointName, false, false},
        {"default endpoint name", "$$qz$default$endpoint$name$$", QZ_MODE_ASYNC, right.c_str(), qzBadEndpointName,
         false, false},
        {"synchronous without a peer", "alice", QZ_MODE_SYNC, right.c_str(), qzBadPeerName, false, false},
    };
    int nReached = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        const char* pszPeer = c.nMode == QZ_MODE_SYNC && c.nExpected != qzBadPeerName ? "bob" : nullptr;
        CQzCppEndpoint endpoint(Parameters(c.pszName, c.nMode, pszPeer));
        ASSERT_EQ(qzSuccess, endpoint.GetError());
        if (c.pszPassword)
            endpoint.SetPassword(c.pszPassword);
        long r = endpoint.Open(CQzFrame());
        EXPECT_EQ(c.nExpected, r) << QzCodeName(r);
        EXPECT_FALSE(endpoint.IsConnected(FALSE));
        std::string text = endpoint.GetLastErrorText();
        EXPECT_EQ(std::string::npos, text.find(right)) << text;
        EXPECT_EQ(std::string::npos, text.find(wrong)) << text;
        nReached += c.bReachesBroker;
        if (!c.bRetry)
            continue;
        endpoint.SetPassword(right.c_str());
        EXPECT_EQ(qzSuccess, endpoint.Open(CQzFrame())) << endpoint.GetLastErrorText();
        EXPECT_TRUE(endpoint.IsConnected(FALSE));
        ++nReached;
    }
    ASSERT_TRUE(LogShows("login alice mode 1"));
    std::string log = m_pBroker->Log();
    size_t nStarts = 0;
    for (size_t n = log.find(" start tcp "); n != std::string::npos; n = log.find(" start tcp ", n + 1))
        ++nStarts;
    EXPECT_EQ(static_cast<size_t>(nReached), nStarts) << log;
    EXPECT_EQ(std::string::npos, log.find(right));
    EXPECT_EQ(std::string::npos, log.find(wrong));
    EXPECT_NE(std::string::npos, log.find("login refused: password of mallory: qzInvalidPassword")) << log;
}

// 100 pairs of endpoints, every sender and receiver on a thread of its own, in both modes over
// TCP and the pipe: every frame arrives once, in order and intact, and nothing more arrives.
TEST_F(BrokerEndToEndTest, TwoHundredEndpointsExchangeFramesAtOnce)
{
    const int nPairs = 100, nFrames = 5;
    std::vector<SQzPair> pairs(nPairs);
    for (int i = 0; i < nPairs; ++i) {
        std::string sender = "snd" + std::to_string(i) + "x", receiver = "rcv" + std::to_string(i) + "x";
        long nMode = i % 2 == 0 ? QZ_MODE_SYNC : QZ_MODE_ASYNC;
        long nChannel = (i / 2) % 2;
        pairs[i].pSender = Open(sender.c_str(), nMode, receiver.c_str(), nChannel);
        pairs[i].pReceiver = Open(receiver.c_str(), nMode, sender.c_str(), nChannel);
        ASSERT_TRUE(pairs[i].pSender->IsConnected(FALSE) && pairs[i].pReceiver->IsConnected(FALSE)) << i;
    }
    ExchangeOnThreads(pairs, nFrames, Clock::now() + std::chrono::seconds(60));
    ExpectNoFaults(pairs);
}

// Raw clients that send garbage, before a login and after one, while a pair of endpoints
// exchanges frames: each garbage session is closed, the pair's frames all arrive, and the
// broker keeps serving.
TEST_F(BrokerEndToEndTest, GarbageFromOtherClientsLeavesEndpointsWorking)
{
    Start({"--login-timeout", "2000"});
    std::vector<SQzPair> pairs(2);
    pairs[0].pSender = Open("alice", QZ_MODE_SYNC, "bob");
    pairs[0].pReceiver = Open("bob", QZ_MODE_SYNC, "alice", 1);
    pairs[1].pSender = Open("carol", QZ_MODE_ASYNC, "dave", 1);
    pairs[1].pReceiver = Open("dave", QZ_MODE_ASYNC, "carol");
    std::thread exchange([&] { ExchangeOnThreads(pairs, 20, Clock::now() + std::chrono::seconds(30)); });

    std::mt19937 random(4711);
    auto noise = [&random](size_t n) {
        std::string bytes(n, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random() & 0xFF);
        return bytes;
    };
    struct Case {
        const char* pszWhat;
        std::string bytes;
    } cases[] = {
        {"random bytes", noise(4096)},
        {"a block of random bytes", QzBlockHeader(2048, 1) + noise(2048)},
        {"a stream header and random bytes", QzBlockHeader(1024, 1) + "$QZBUFFER$" + noise(1014)},
        {"a header that announces too much", QzBlockHeader(1 << 30, 0) + noise(64)},
    };
    for (const Case& c : cases)
        EXPECT_EQ("", QzSendAndExpectClose(m_pBroker->Port(), c.bytes)) << c.pszWhat;
    // Logged in, then an unknown marker, or a send marker followed by a block of noise.
    const std::string afterLogin[] = {std::string(1, '\x09'),
                                      std::string(1, '\0') + QzBlockHeader(512, 1) + noise(512)};
    for (const std::string& bytes : afterLogin) {
        SQzLogin login;
        login.strName = "rogue" + std::to_string(bytes.size());
        auto rogue = QzTestEndpoint::Tcp(m_pBroker->PortText());
        ASSERT_EQ(qzSuccess, rogue->Open(login));
        CQzBuffer buff(bytes.data(), static_cast<long>(bytes.size()));
        ASSERT_EQ(qzSuccess, rogue->Channel().WriteBuff(buff, nullptr));
        ASSERT_TRUE(LogShows("end " + login.strName + " mode 1")) << m_pBroker->Log();
    }
    exchange.join();
    ExpectNoFaults(pairs);
    EXPECT_TRUE(m_pBroker->IsRunning());

    // Still serving afterwards, also a name that a garbage session held.
    auto again = Open("rogue1", QZ_MODE_ASYNC, "dave");
    CQzFrame frame = NumberedFrame(3, 0);
    ASSERT_EQ(qzSuccess, again->Send(frame, CQzFrame())) << again->GetLastErrorText();
    CQzFrame fromAgain, got;
    fromAgain.SetString("qz_peer_name_param", "rogue1");
    ASSERT_EQ(qzSuccess, pairs[1].pReceiver->Receive(got, fromAgain));
    EXPECT_EQ("", Difference(got, 3, 0));
}

// A sender streams frames on its own thread while its peer receives them: the pushes run ahead
// of the acknowledgements, and every frame arrives once, in order.
TEST_F(BrokerEndToEndTest, AStreamArrivesWholeAndInOrderWhileItIsSent)
{
    auto sender = Open("streamer", QZ_MODE_SYNC, "sink");
    auto receiver = Open("sink", QZ_MODE_SYNC, "streamer");
    receiver->SetTimeout(10000);
    const int nFrames = 300;
    std::atomic<long> nSendFault{qzSuccess};
    std::thread sending([&] {
        for (int n = 0; n < nFrames && nSendFault == qzSuccess; ++n) {
            CQzFrame frame = NumberedFrame(n, 0);
            nSendFault = sender->Send(frame, CQzFrame());
        }
    });
    for (int n = 0; n < nFrames; ++n) {
        CQzFrame got;
        ASSERT_EQ(qzSuccess, receiver->Receive(got, CQzFrame())) << n << " " << receiver->GetLastErrorText();
        ASSERT_EQ("", Difference(got, n, 0)) << n;
    }
    sending.join();
    EXPECT_EQ(qzSuccess, nSendFault.load());
}
