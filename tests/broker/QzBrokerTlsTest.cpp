// The kit's endpoints over TLS with the real broker: a TLS front of the test (the kit's server
// role) relays to the broker's plain TCP and HTTP ports on the loopback. Frames in both modes,
// client certificates, refusals with their reasons, plain peers, and HTTP through a real proxy
// over a CONNECT tunnel.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QzBrokerProcess.h"
#include "common/platform/QzRealServers.h"
#include "QzServiceFixture.h"
#include "QzTestEndpoint.h"
#include "QzEndpointHelpers.h"
#include "QzTlsFront.h"
#include "QzTlsTestCertificates.h"
#include "common/QzTestUtil.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzCppEndpoint.h"

namespace {

// The name cert picks a .pem and .key pair of the test certificates, so "server" presents
// server.pem with server.key. With bClientCa the front is also given ca.pem, the authority that
// client certificates are checked against.
SQzTlsServerSettings FrontSettings(const std::string& cert, bool bClientCa = false)
{
    return SQzTlsServerSettings{QzTlsCertificate(cert + ".pem"), QzTlsCertificate(cert + ".key"),
                                bClientCa ? QzTlsCertificate("ca.pem") : ""};
}

// Each test gets its own broker, which serves only plain TCP and HTTP here. TLS comes from the
// QzTlsFront that a test puts before one of those two ports.
class BrokerTlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_NE(QzTlsCertificateFolder(&error), "") << error;
        m_pBroker = std::make_unique<QzBrokerProcess>(
            m_dir.Path(), std::vector<std::string>{"--pipe", "off", "--http", "--http-port", "0"}, "listening on http");
        // These are fatal checks: when one fails in SetUp, googletest skips the test body, so no
        // test runs against a port that was never opened.
        ASSERT_TRUE(m_pBroker->Started()) << m_pBroker->Output() << m_pBroker->Log();
        ASSERT_GT(m_pBroker->ServicePort("http"), 0) << m_pBroker->Output();
    }

    // nPort decides what is under test: the front's port goes through TLS and the relay, the
    // broker's own port leaves the front out. An empty client means that no client certificate is
    // presented.
    static CQzFrame Parameters(long nType, const char* pszName, const char* pszPeer, long nMode, int nPort,
                               const std::string& client = "")
    {
        return QzTlsEndpointParameters(nType, pszName, pszPeer, nMode, nPort, client);
    }

    // Declared before the broker because members are destroyed in reverse order: the process
    // object goes first, then the directory it was given.
    QzTempDir m_dir;
    std::unique_ptr<QzBrokerProcess> m_pBroker;
};

}  // namespace

TEST_F(BrokerTlsTest, EndpointsExchangeFramesOverTlsInBothModes)
{
    QzTlsFront front(FrontSettings("server"), m_pBroker->Port());
    ASSERT_TRUE(front.Ready()) << front.Error();
    QzExpectSyncTlsExchange(front.Port());

    // Both ends connect through the front, so the memo crosses it twice: from boss to the broker,
    // then from the broker to sales.
    auto boss = QzOpenEndpoint(Parameters(0, "boss", "sales", 1, front.Port()));
    auto sales = QzOpenEndpoint(Parameters(0, "sales", "boss", 1, front.Port()));
    CQzFrame memo = QzTextFrame("memo");
    ASSERT_EQ(qzSuccess, boss->Send(memo, CQzFrame())) << boss->GetLastErrorText();
    EXPECT_EQ(QzReceivedText(*sales), "memo");
    CQzFrame in;
    EXPECT_EQ(qzNoDataInQueue, sales->Receive(in, CQzFrame()));
    // The front records "ok " followed by the subject of the client's certificate. This front was
    // given no client CA, so nothing follows the space.
    for (const std::string& outcome : front.WaitForHandshakes(4))
        EXPECT_EQ(outcome, "ok ");
}

// The first case logs in as carol with a certificate whose CN is alice and succeeds: the front
// checks the certificate, but nothing here ties the login name to it.
TEST_F(BrokerTlsTest, ClientCertificatesAreRequiredAndChecked)
{
    QzTlsFront front(FrontSettings("server", true), m_pBroker->Port());
    ASSERT_TRUE(front.Ready()) << front.Error();
    const struct {
        const char* pszClient;
        long nCode;
        const char* pszText;   // in the endpoint's last error text
        const char* pszFront;  // in the front's record of the handshake
    } cases[] = {
        {"client", qzSuccess, "", "ok O=Kit Tests,CN=alice"},
        {"", qzConnectionDenied, "no client certificate", "no client certificate"},
        {"rogue", qzConnectionDenied, "the server refused the client's certificate as untrusted",
         "client's certificate is untrusted"},
    };
    // The front's records add up over the cases, so the third case waits for three of them and
    // reads its own from the back.
    size_t nHandshakes = 0;
    for (const auto& t : cases) {
        SCOPED_TRACE(t.pszClient);
        long r = 0;
        auto p = QzTryOpen(Parameters(0, "carol", "dave", 0, front.Port(), t.pszClient), &r);
        EXPECT_EQ(r, t.nCode) << QzCodeName(r) << " " << p->GetLastErrorText();
        EXPECT_NE(std::string(p->GetLastErrorText()).find(t.pszText), std::string::npos) << p->GetLastErrorText();
        auto outcomes = front.WaitForHandshakes(++nHandshakes);
        // Fatal, because back() on an empty list is undefined and a short list would show the
        // previous case's outcome.
        ASSERT_EQ(outcomes.size(), nHandshakes);
        EXPECT_NE(outcomes.back().find(t.pszFront), std::string::npos) << outcomes.back();
        p->Close();
    }
}

TEST_F(BrokerTlsTest, AnExpiredBrokerCertificateIsRefusedAndNamed)
{
    // The front accepts the expired certificate and presents it; the refusal comes from the
    // endpoint, so the reason is looked for in its error text.
    QzTlsFront front(FrontSettings("expired"), m_pBroker->Port());
    ASSERT_TRUE(front.Ready()) << front.Error();
    long r = 0;
    auto p = QzTryOpen(Parameters(0, "alice", "bob", 0, front.Port()), &r);
    EXPECT_EQ(r, qzConnectionDenied);
    EXPECT_NE(std::string(p->GetLastErrorText()).find("has expired"), std::string::npos) << p->GetLastErrorText();
    EXPECT_FALSE(p->IsConnected(FALSE));
}

// A TLS endpoint on the broker's plain port and a plain one on the TLS front: both refused by
// what the other side sends, long before their time-outs.
TEST_F(BrokerTlsTest, PlainAndTlsPeersOnTheWrongPortFailCleanly)
{
    CQzFrame params = Parameters(0, "alice", "bob", 0, m_pBroker->Port());
    params.SetLong("qz_timeout_param", 60000);
    long r = 0;
    auto tlsOnPlain = QzTryOpen(params, &r);
    EXPECT_EQ(r, qzInvalidProtocol) << QzCodeName(r) << " " << tlsOnPlain->GetLastErrorText();
    EXPECT_NE(std::string(tlsOnPlain->GetLastErrorText()).find("plaintext peer"), std::string::npos)
        << tlsOnPlain->GetLastErrorText();

    QzTlsFront front(FrontSettings("server"), m_pBroker->Port(), 60000);
    ASSERT_TRUE(front.Ready()) << front.Error();
    CQzFrame plain = Parameters(0, "alice", "bob", 0, front.Port());
    // Parameters sets up a TLS endpoint, so TLS has to be switched off explicitly to get a plain
    // peer.
    plain.SetLong("qz_tls_param", 0);
    plain.SetLong("qz_timeout_param", 60000);
    auto plainOnTls = QzTryOpen(plain, &r);
    // The endpoint's exact code is left open, as long as it is a failure other than a time-out.
    // The precise reason is checked in the front's record below.
    EXPECT_NE(r, qzSuccess);
    EXPECT_NE(r, qzTimeout);
    auto outcomes = front.WaitForHandshakes(1);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_NE(outcomes[0].find("plaintext peer"), std::string::npos) << outcomes[0];
}

TEST_F(BrokerTlsTest, HttpEndpointOverTlsDirectlyAndThroughAProxyTunnel)
{
    // This front relays to the broker's HTTP port, while alice logs in over plain TCP, so each
    // message also passes between the broker's two services.
    QzTlsFront front(FrontSettings("server"), m_pBroker->ServicePort("http"));
    ASSERT_TRUE(front.Ready()) << front.Error();
    QzTempDir proxyDir;
    QzRealServer proxy;
    ASSERT_EQ(proxy.StartTinyproxy(proxyDir.Path()), "");
    CQzFrame tcp = Parameters(0, "alice", "bob", 0, m_pBroker->Port());
    tcp.SetLong("qz_tls_param", 0);
    auto alice = QzOpenEndpoint(tcp);

    // The target is still the front's port; the proxy settings only change the way there. TLS
    // therefore runs inside the tunnel, from bob to the front.
    CQzFrame viaProxy = Parameters(5, "bob", "alice", 0, front.Port());
    viaProxy.SetString("qz_proxy_address_param", "127.0.0.1");
    viaProxy.SetString("qz_proxy_port_param", proxy.PortText().c_str());
    const struct {
        const char* pszName;
        CQzFrame params;
    } cases[] = {
        {"direct", Parameters(5, "bob", "alice", 0, front.Port())},
        {"through the proxy", viaProxy},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.pszName);
        auto bob = QzOpenEndpoint(t.params);
        CQzFrame out = QzServiceFrame("to alice", 4000), answer;
        ASSERT_EQ(bob->Send(out, CQzFrame()), qzSuccess) << bob->GetLastErrorText();
        ASSERT_EQ(bob->Receive(answer, CQzFrame()), qzSuccess) << bob->GetLastErrorText();
        // alice stays connected over both cases and takes one message in each, so a message lost
        // on either route shows up in its own case.
        EXPECT_EQ(QzReceivedText(*alice), "to alice");
        bob->Close();
    }
    std::string log = QzReadFileBytes(proxyDir.File("tinyproxy.log"));
    // Only the second case has proxy settings, so the CONNECT entry must be its own. Inside the
    // tunnel the proxy sees encrypted bytes, so a page name in its log would mean that a request
    // had reached it in the clear.
    EXPECT_NE(log.find("CONNECT"), std::string::npos) << log;
    EXPECT_EQ(log.find("_via_proxy.html"), std::string::npos) << log;
}
