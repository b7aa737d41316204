// The broker's monitoring, scraped over HTTP from the real broker process while sessions run.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "QzBrokerProcess.h"
#include "QzRawClient.h"
#include "QzTestEndpoint.h"
#include "common/QzTestUtil.h"
#include "qzkernel/QzReturnCode.h"

namespace {

// Mode 1 asks for an asynchronous session and mode 0 for a synchronous one, as the /sessions
// answer below shows. A login without a peer is listed there with a null peer.
SQzLogin Login(const std::string& name, long nMode, const std::string& peer = std::string())
{
    SQzLogin login;
    login.strName = name;
    login.nMode = nMode;
    login.strPeer = peer;
    return login;
}

}  // namespace

TEST(BrokerMonitorTest, HealthMetricsSessionsAndQueuesAreServedWhileSessionsRun)
{
    QzTempDir dir;
    // The output is captured only as far as the ready text and the end of its line. Waiting for
    // the tcp line instead of the first newline therefore lets ServicePort find the monitor's line
    // as well, which has to be printed before it.
    QzBrokerProcess broker(dir.Path(), {"--monitor-port", "0"}, "listening on tcp");
    ASSERT_TRUE(broker.Started()) << broker.Output() << broker.Log();
    int nMonitor = broker.ServicePort("monitor");
    ASSERT_GT(nMonitor, 0) << broker.Output();

    auto alice = QzTestEndpoint::Tcp(broker.PortText());
    ASSERT_EQ(qzSuccess, alice->Open(Login("alice", 1)));
    auto bob = QzTestEndpoint::Tcp(broker.PortText());
    ASSERT_EQ(qzSuccess, bob->Open(Login("bob", 0, "alice")));
    SQzAsyncOptions put;
    put.strRequest = "PutAMessage";
    CQzFrame stored = QzTextFrame("for carol");
    // Nobody is logged in as carol, so the message is stored. It is the one behind
    // "qzbroker_stored_messages 1" and the queue of depth 1 further down.
    ASSERT_EQ(qzSuccess, alice->AsyncSend(stored, "carol", put));
    auto refused = QzTestEndpoint::Tcp(broker.PortText());
    // Mode 2 is refused. The attempt is counted under its reason in the metrics but adds no
    // session, so /sessions still lists two.
    EXPECT_EQ(qzBadMode, refused->Open(Login("mallory", 2)));

    SQzHttpAnswer health = QzHttpRequest(nMonitor, "GET", "/healthz");
    EXPECT_EQ(200, health.nStatus);
    EXPECT_EQ("ok\n", health.strBody);

    SQzHttpAnswer metrics = QzHttpRequest(nMonitor, "GET", "/metrics");
    ASSERT_EQ(200, metrics.nStatus);
    // The newline after a value is part of the match, so a 1 can't pass for a 10. The histogram
    // bucket ends in a blank instead, because its count isn't fixed.
    for (const char* pszLine :
         {"qzbroker_sessions{mode=\"async\",channel=\"tcp\"} 1\n", "qzbroker_sessions{mode=\"sync\",channel=\"tcp\"} 1\n",
          "qzbroker_logins_refused_total{reason=\"qzBadMode\"} 1\n", "qzbroker_stored_messages 1\n",
          "qzbroker_set_aside_messages 0\n", "qzbroker_store_disk_full 0\n", "# TYPE qzbroker_store_commit_seconds histogram\n",
          "qzbroker_store_batch_changes_bucket{le=\"+Inf\"} "}) {
        EXPECT_NE(std::string::npos, metrics.strBody.find(pszLine)) << pszLine << "\n" << metrics.strBody;
    }
    // The login frames and the request and data frames of the send, at least.
    size_t nIn = metrics.strBody.find("\nqzbroker_frames_in_total ");
    // The leading newline makes the search find the sample line itself and not the name inside a
    // "# TYPE" line.
    ASSERT_NE(std::string::npos, nIn);
    // 26 is the length of the searched text: the newline, 24 characters of name and the blank. The
    // number starts right after it, and atol stops at the end of the line.
    EXPECT_GE(std::atol(metrics.strBody.c_str() + nIn + 26), 4);

    SQzHttpAnswer sessions = QzHttpRequest(nMonitor, "GET", "/sessions");
    ASSERT_EQ(200, sessions.nStatus);
    nlohmann::json list = nlohmann::json::parse(sessions.strBody);
    ASSERT_EQ(2u, list.size()) << sessions.strBody;
    EXPECT_EQ("alice", list[0]["name"]);
    EXPECT_EQ("async", list[0]["mode"]);
    EXPECT_EQ("tcp", list[0]["channel"]);
    EXPECT_TRUE(list[0]["peer"].is_null());
    EXPECT_GE(list[0]["frames_in"].get<long>(), 3);
    EXPECT_EQ("bob", list[1]["name"]);
    EXPECT_EQ("sync", list[1]["mode"]);
    EXPECT_EQ("alice", list[1]["peer"]);
    EXPECT_EQ(20u, list[1]["since"].get<std::string>().size());  // "2026-12-21T15:02:03Z"

    SQzHttpAnswer queues = QzHttpRequest(nMonitor, "GET", "/queues");
    ASSERT_EQ(200, queues.nStatus);
    nlohmann::json queueList = nlohmann::json::parse(queues.strBody);
    ASSERT_EQ(1u, queueList.size()) << queues.strBody;
    EXPECT_EQ("carol", queueList[0]["name"]);
    EXPECT_EQ(1, queueList[0]["depth"]);
    EXPECT_GE(queueList[0]["oldest_age_seconds"].get<double>(), 0.0);

    EXPECT_EQ(404, QzHttpRequest(nMonitor, "GET", "/nothing").nStatus);
    // A known path with the wrong method gives 405, while an unknown path gives 404.
    EXPECT_EQ(405, QzHttpRequest(nMonitor, "DELETE", "/queues").nStatus);
}

// Off unless asked for, and on the loopback unless told otherwise.
TEST(BrokerMonitorTest, TheMonitoringIsOffByDefault)
{
    QzTempDir dir;
    QzBrokerProcess broker(dir.Path());
    ASSERT_TRUE(broker.Started()) << broker.Output();
    EXPECT_EQ(0, broker.ServicePort("monitor"));
    // ServicePort also gives 0 for a line printed after the captured output, so the log is checked
    // too.
    EXPECT_EQ(std::string::npos, broker.Log().find("monitoring on"));
}
