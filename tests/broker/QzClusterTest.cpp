// Broker nodes joined through a real NATS cluster with JetStream: three nats-server processes
// and two (or three) qzbroker processes on loopback ports, the kit's own endpoints on either
// node. Every wait is bounded.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QzBrokerEndpointFixture.h"
#include "QzBrokerProcess.h"
#include "QzEndpointHelpers.h"
#include "QzNatsCluster.h"
#include "QzRawClient.h"
#include "QzTestEndpoint.h"
#include "common/QzTestUtil.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzCppEndpoint.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds until the names of a node that died are free: short, for the tests.
const char kNameTtl[] = "3";
// A node waits up to 20 s (its --cluster-start-wait) for JetStream before it listens; a loaded
// machine with slow syncs can take most of that, so the test waits longer than the node does.
const int kNodeReadyMilliseconds = 30000;

class ClusterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QzNatsCluster::Program().empty())
            GTEST_SKIP() << "nats-server is not installed (scripts/install-deps.sh installs it)";
        m_pNats = std::make_unique<QzNatsCluster>(m_dir.Path());
        ASSERT_TRUE(m_pNats->Started()) << "the three nats-server processes did not start";
        for (const char* pszNode : {"a", "b"})
            StartNode(pszNode);
    }

    // Starts (or starts again) the node of that name, in its own folder.
    void StartNode(const std::string& node)
    {
        std::string dir = m_dir.Path() + "/" + node;
        mkdir(dir.c_str(), 0700);
        std::unique_ptr<QzBrokerProcess>& p = m_nodes[Index(node)];
        p.reset();
        p = std::make_unique<QzBrokerProcess>(
            dir,
            std::vector<std::string>{"--cluster", m_pNats->Urls(), "--node", node, "--cluster-name-ttl", kNameTtl, "--http",
                                     "--http-port", "0", "--mail", "--mail-port", "0", "--monitor-port", "0"},
            "listening on mail", kNodeReadyMilliseconds);
        ASSERT_TRUE(p->Started()) << p->Output() << p->Log();
    }

    static size_t Index(const std::string& node) { return static_cast<size_t>(node[0] - 'a'); }
    QzBrokerProcess& Node(const std::string& node) { return *m_nodes[Index(node)]; }

    CQzFrame Parameters(const std::string& node, const char* pszName, long nMode, const char* pszPeer)
    {
        return QzEndpointParameters(0, pszName, pszPeer, nMode, Node(node).Port());
    }


    std::unique_ptr<CQzCppEndpoint> Open(const std::string& node, const char* pszName, long nMode, const char* pszPeer)
    {
        auto p = std::make_unique<CQzCppEndpoint>(Parameters(node, pszName, nMode, pszPeer));
        long r = p->Open(CQzFrame());
        EXPECT_EQ(qzSuccess, r) << pszName << " on " << node << ": " << QzCodeName(r) << " " << p->GetLastErrorText();
        return p;
    }

    // Opens the name on the node once the cluster lets it go (within the time).
    std::unique_ptr<CQzCppEndpoint> OpenWhenFree(const std::string& node, const char* pszName, long nMode,
                                                 const char* pszPeer, int nSeconds)
    {
        auto deadline = Clock::now() + std::chrono::seconds(nSeconds);
        for (;;) {
            auto p = std::make_unique<CQzCppEndpoint>(Parameters(node, pszName, nMode, pszPeer));
            long r = p->Open(CQzFrame());
            if (r == qzSuccess)
                return p;
            if (r != qzConnectionAlreadyExists || Clock::now() > deadline) {
                ADD_FAILURE() << pszName << " on " << node << ": " << QzCodeName(r) << " " << p->GetLastErrorText();
                return nullptr;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // Receives the frame waiting for the endpoint (within the time): its text, or the code's name.
    static std::string ReceiveText(CQzCppEndpoint& endpoint, int nMilliseconds = 5000, const char* pszFrom = nullptr)
    {
        CQzFrame params;
        if (pszFrom)
            params.SetString("qz_peer_name_param", pszFrom);
        auto deadline = Clock::now() + std::chrono::milliseconds(nMilliseconds);
        endpoint.SetTimeout(500);
        for (;;) {
            CQzFrame in;
            long r = endpoint.Receive(in, params);
            if (r == qzSuccess)
                return QzFrameText(in);
            bool bNothing = r == qzTimeout || r == qzNoDataInQueue;
            if (!bNothing || Clock::now() > deadline)
                return QzCodeName(r);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // The parameters of a "PutAMessage" request for a peer.
    static CQzFrame PutFor(const char* pszPeer)
    {
        CQzFrame put;
        put.SetString("AsyncRequest", "PutAMessage");
        put.SetString("qz_peer_name_param", pszPeer);
        return put;
    }

    QzTempDir m_dir;
    std::unique_ptr<QzNatsCluster> m_pNats;
    std::unique_ptr<QzBrokerProcess> m_nodes[3];
};

}  // namespace

// Endpoints on different nodes exchange frames in both modes, in order, and a name held on one
// node is refused on the other until its session ends.
TEST_F(ClusterTest, EndpointsOnDifferentNodesExchangeAndNamesAreUniqueAcrossNodes)
{
    for (long nMode : {QZ_MODE_SYNC, QZ_MODE_ASYNC}) {
        SCOPED_TRACE(nMode == QZ_MODE_SYNC ? "synchronous" : "asynchronous");
        std::string alice = "alice" + std::to_string(nMode), bob = "bob" + std::to_string(nMode);
        auto a = Open("a", alice.c_str(), nMode, bob.c_str());
        auto b = Open("b", bob.c_str(), nMode, alice.c_str());
        CQzFrame params;
        if (nMode == QZ_MODE_ASYNC)
            params.SetString("qz_peer_name_param", bob.c_str());
        for (int i = 0; i < 20; ++i) {
            CQzFrame out = QzTextFrame("to bob " + std::to_string(i));
            ASSERT_EQ(qzSuccess, a->Send(out, params)) << a->GetLastErrorText();
        }
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ("to bob " + std::to_string(i), ReceiveText(*b));
        CQzFrame back = QzTextFrame("to alice");
        CQzFrame backParams;
        if (nMode == QZ_MODE_ASYNC)
            backParams.SetString("qz_peer_name_param", alice.c_str());
        ASSERT_EQ(qzSuccess, b->Send(back, backParams)) << b->GetLastErrorText();
        EXPECT_EQ("to alice", ReceiveText(*a));

        // alice is held on node a: node b refuses her, and lets her in once she has gone.
        CQzCppEndpoint twin(Parameters("b", alice.c_str(), nMode, bob.c_str()));
        EXPECT_EQ(qzConnectionAlreadyExists, twin.Open(CQzFrame()));
        a->Close();
        auto moved = OpenWhenFree("b", alice.c_str(), nMode, bob.c_str(), 5);
        ASSERT_TRUE(moved);
    }
}

// A pattern reaches the endpoints of every node, and "ArrayOfPeerName" lists them all.
TEST_F(ClusterTest, APatternReachesTheEndpointsOfEveryNode)
{
    auto s1 = Open("a", "sales1", QZ_MODE_ASYNC, "boss");
    auto s2 = Open("b", "sales2", QZ_MODE_ASYNC, "boss");
    auto boss = Open("a", "boss", QZ_MODE_ASYNC, "sales1");
    CQzFrame params;
    params.SetString("qz_peer_name_param", "sales*");
    CQzFrame memo = QzTextFrame("memo");
    memo.SetBool("ArrayOfPeerName", TRUE);
    ASSERT_EQ(qzSuccess, boss->Send(memo, params)) << boss->GetLastErrorText();
    EXPECT_EQ("memo", ReceiveText(*s1));
    EXPECT_EQ("memo", ReceiveText(*s2));
    EXPECT_EQ((std::vector<std::string>{"sales1", "sales2"}), QzPeerNames(memo));
}

// Messages kept for an endpoint of a node that is killed (delivered there, not acknowledged)
// reach it on another node once the dead node's names have expired: every acknowledged one,
// exactly once.
TEST_F(ClusterTest, MessagesOfANodeKilledArriveOnceThroughAnotherNode)
{
    const int kMessages = 30;
    auto keeper = Open("b", "keeper", QZ_MODE_ASYNC, "shop");
    auto shop = Open("a", "shop", QZ_MODE_ASYNC, "keeper");
    CQzFrame put = PutFor("keeper");
    for (int i = 0; i < kMessages; ++i) {
        CQzFrame out = QzTextFrame("kept " + std::to_string(i));
        ASSERT_EQ(qzSuccess, shop->Send(out, put)) << shop->GetLastErrorText();
    }
    // The first few are taken and acknowledged on node b, the rest wait there.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ("kept " + std::to_string(i), ReceiveText(*keeper));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the acknowledgements reach the stream
    Node("b").Kill();
    keeper.reset();
    auto moved = OpenWhenFree("a", "keeper", QZ_MODE_ASYNC, "shop", 15);
    ASSERT_TRUE(moved);
    for (int i = 5; i < kMessages; ++i)
        ASSERT_EQ("kept " + std::to_string(i), ReceiveText(*moved));
    EXPECT_EQ(QzCodeName(qzNoDataInQueue), ReceiveText(*moved, 500));
}

// One of the three NATS servers is killed while a pair exchanges across nodes: the nodes go on
// through the other servers without the endpoints seeing it, and every frame arrives exactly
// once (one whose delivery was lost with the server comes again within ten seconds, after those
// sent later).
TEST_F(ClusterTest, AKilledNatsServerLosesNothingAcknowledged)
{
    const int kFrames = 60;
    auto a = Open("a", "producer", QZ_MODE_ASYNC, "consumer");
    auto b = Open("b", "consumer", QZ_MODE_ASYNC, "producer");
    CQzFrame params = PutFor("consumer");
    std::vector<int> sent;
    for (int i = 0; i < kFrames; ++i) {
        if (i == kFrames / 3)
            m_pNats->Kill(0);
        CQzFrame out = QzTextFrame(std::to_string(i));
        long r = a->Send(out, params);
        EXPECT_EQ(qzSuccess, r) << i << ": " << a->GetLastErrorText();
        if (r == qzSuccess)
            sent.push_back(i);
    }
    std::vector<int> got;
    while (got.size() < sent.size()) {
        std::string text = ReceiveText(*b, 15000);
        if (text.empty() || text[0] < '0' || text[0] > '9') {
            ADD_FAILURE() << "after " << got.size() << " frames: " << text;
            break;
        }
        got.push_back(std::stoi(text));
    }
    EXPECT_EQ(QzCodeName(qzNoDataInQueue), ReceiveText(*b, 300));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(sent, got);
}

// The HTTP and mail services of a node route through the cluster as its sessions do, and each
// node's /healthz and /metrics tell its cluster connection and the names it holds.
TEST_F(ClusterTest, HttpAndMailReachOtherNodesAndTheMonitoringShowsTheCluster)
{
    auto desk = Open("b", "desk", QZ_MODE_SYNC, "web");
    auto web = QzOpenEndpoint(QzEndpointParameters(5, "web", "desk", QZ_MODE_SYNC, Node("a").ServicePort("http")));
    CQzFrame answer;
    CQzFrame out = QzTextFrame("to desk");
    ASSERT_EQ(qzSuccess, web->Send(out, CQzFrame())) << web->GetLastErrorText();
    ASSERT_EQ(qzSuccess, web->Receive(answer, CQzFrame())) << web->GetLastErrorText();
    EXPECT_EQ("to desk", ReceiveText(*desk));
    CQzFrame reply = QzTextFrame("to web");
    ASSERT_EQ(qzSuccess, desk->Send(reply, CQzFrame()));
    std::string got;
    for (int i = 0; i < 100 && got != "to web"; ++i) {
        CQzFrame ask;
        ASSERT_EQ(qzSuccess, web->Send(ask, CQzFrame())) << web->GetLastErrorText();
        ASSERT_EQ(qzSuccess, web->Receive(answer, CQzFrame())) << web->GetLastErrorText();
        got = QzFrameText(answer);
        if (got != "to web")
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ("to web", got);

    auto mailer = QzOpenEndpoint(QzEndpointParameters(3, "mailer", "desk", QZ_MODE_SYNC, Node("a").ServicePort("mail")));
    CQzFrame byMail = QzTextFrame("by mail");
    CQzFrame to;
    to.SetString("qz_smtp_to_param", "desk");
    ASSERT_EQ(qzSuccess, mailer->Send(byMail, to)) << mailer->GetLastErrorText();
    EXPECT_EQ("by mail", ReceiveText(*desk));
    mailer->Close();

    SQzHttpAnswer health = QzHttpRequest(Node("b").ServicePort("monitor"), "GET", "/healthz");
    EXPECT_EQ(200, health.nStatus);
    EXPECT_NE(std::string::npos, health.strBody.find("cluster: node b, connected")) << health.strBody;
    EXPECT_NE(std::string::npos, health.strBody.find("names held here: 1")) << health.strBody;
    SQzHttpAnswer metrics = QzHttpRequest(Node("b").ServicePort("monitor"), "GET", "/metrics");
    EXPECT_NE(std::string::npos, metrics.strBody.find("qzbroker_cluster_connected 1")) << metrics.strBody;
    EXPECT_NE(std::string::npos, metrics.strBody.find("qzbroker_cluster_names_held 1")) << metrics.strBody;
}

// A node cut off from every NATS server says so on /healthz and still stops at once, its names
// left to expire.
TEST_F(ClusterTest, ANodeCutOffFromItsClusterSaysSoAndStopsPromptly)
{
    auto lonely = Open("a", "lonely", QZ_MODE_ASYNC, "nobody");
    for (size_t i = 0; i < 3; ++i)
        m_pNats->Kill(i);
    SQzHttpAnswer health;
    for (int i = 0; i < 200 && health.nStatus != 503; ++i) {
        health = QzHttpRequest(Node("a").ServicePort("monitor"), "GET", "/healthz");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(503, health.nStatus);
    EXPECT_NE(std::string::npos, health.strBody.find("the cluster connection is down")) << health.strBody;
    EXPECT_NE(std::string::npos, health.strBody.find("cluster: node a, not connected")) << health.strBody;
    auto start = Clock::now();
    // Waiting for the servers would take seconds per name; a loaded machine gets some slack.
    EXPECT_EQ(0, Node("a").Terminate(15, 8000)) << Node("a").Log();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
}

// A node whose cluster cannot be reached says so and exits with status 2.
TEST(ClusterStartTest, ANodeWithoutItsClusterFailsClearly)
{
    QzTempDir dir;
    std::string url = "nats://127.0.0.1:" + std::to_string(QzFreeLoopbackPort());
    std::string output;
    int nStatus = QzBrokerProcess::RunToEnd(
        {"--port", "0", "--pipe", "off", "--db", dir.File("broker.db"), "--cluster", url}, "", &output);
    EXPECT_EQ(2, nStatus) << output;
    EXPECT_NE(std::string::npos, output.find("cluster " + url + " cannot be reached")) << output;
}
