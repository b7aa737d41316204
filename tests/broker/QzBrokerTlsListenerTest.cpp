// The broker's own TLS listener with the real qzbroker process: the kit's endpoints in both
// modes, openssl s_client, peers on the wrong port, a handshake that stalls, client
// certificates and names mapped from them, key file permissions and a reload on SIGHUP. The
// login rules that depend on the connection are driven directly as well.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QzBrokerProcess.h"
#include "QzRawClient.h"
#include "QzTestEndpoint.h"
#include "QzEndpointHelpers.h"
#include "QzTlsTestCertificates.h"
#include "common/QzTestUtil.h"
#include "qzbroker/QzBrokerTls.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzCppEndpoint.h"

namespace {

// Copies a certificate of the tests into dir as name, with the key's owner-only permission.
std::string CopyCertificate(const QzTempDir& dir, const std::string& from, const std::string& name)
{
    std::string path = dir.File(name);
    QzWriteFileBytes(path, QzReadFileBytes(QzTlsCertificate(from)));
    chmod(path.c_str(), 0600);
    return path;
}

class BrokerTlsListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_NE(QzTlsCertificateFolder(&error), "") << error;
    }

    // Starts the broker with its TLS listener on a free port, presenting cert (a name of the
    // test certificates, or a path); FALSE when it did not come up.
    bool StartBroker(std::vector<std::string> extra = {}, const std::string& cert = "server")
    {
        std::string certFile = cert[0] == '/' ? cert + ".pem" : QzTlsCertificate(cert + ".pem");
        std::string keyFile = cert[0] == '/' ? cert + ".key" : QzTlsCertificate(cert + ".key");
        std::vector<std::string> args = {"--pipe", "off", "--tls-port", "0", "--tls-cert", certFile, "--tls-key", keyFile};
        args.insert(args.end(), extra.begin(), extra.end());
        m_pBroker = std::make_unique<QzBrokerProcess>(m_dir.Path(), args, "listening on tls");
        m_nTlsPort = m_pBroker->ServicePort("tls");
        EXPECT_GT(m_nTlsPort, 0) << m_pBroker->Output() << m_pBroker->Log();
        return m_nTlsPort > 0;
    }

    // Waits (bounded) until the broker's log holds the text.
    bool LogShows(const std::string& text, int nMilliseconds = 10000)
    {
        for (int i = 0; i < nMilliseconds / 20; ++i) {
            if (m_pBroker->Log().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    QzTempDir m_dir;
    std::unique_ptr<QzBrokerProcess> m_pBroker;
    int m_nTlsPort = 0;
};

}  // namespace

TEST_F(BrokerTlsListenerTest, EndpointsExchangeFramesOverTheTlsListenerInBothModes)
{
    ASSERT_TRUE(StartBroker());
    QzExpectSyncTlsExchange(m_nTlsPort);

    // An asynchronous pair, one end over TLS and the other over the plain port: the same queues.
    auto boss = QzOpenEndpoint(QzTlsEndpointParameters(0, "boss", "sales", 1, m_nTlsPort));
    CQzFrame plain = QzTlsEndpointParameters(0, "sales", "boss", 1, m_pBroker->Port());
    plain.SetLong("qz_tls_param", 0);
    auto sales = QzOpenEndpoint(plain);
    for (int i = 0; i < 3; ++i) {
        CQzFrame memo = QzTextFrame("memo " + std::to_string(i));
        ASSERT_EQ(qzSuccess, boss->Send(memo, CQzFrame())) << boss->GetLastErrorText();
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(QzReceivedText(*sales), "memo " + std::to_string(i));
    CQzFrame back = QzTextFrame("noted");
    ASSERT_EQ(qzSuccess, sales->Send(back, CQzFrame())) << sales->GetLastErrorText();
    EXPECT_EQ(QzReceivedText(*boss), "noted");
    CQzFrame in;
    EXPECT_EQ(qzNoDataInQueue, boss->Receive(in, CQzFrame()));
    EXPECT_TRUE(LogShows("TLS")) << m_pBroker->Log();
    EXPECT_TRUE(LogShows("passwords over plain tcp from other hosts are refused")) << m_pBroker->Log();
}

TEST_F(BrokerTlsListenerTest, OpensslClientCompletesAHandshake)
{
    ASSERT_TRUE(StartBroker());
    std::string out = m_dir.File("s_client.out");
    std::string command = "timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(m_nTlsPort) +
                          " -CAfile " + QzShellQuote(QzTlsCertificate("ca.pem")) +
                          " -verify_return_error -verify_ip 127.0.0.1 -brief < /dev/null > " + QzShellQuote(out) +
                          " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << QzReadFileBytes(out);
    std::string text = QzReadFileBytes(out);
    EXPECT_NE(text.find("Verification: OK"), std::string::npos) << text;
    EXPECT_NE(text.find("Protocol version: TLSv1.3"), std::string::npos) << text;
}

// Each is refused by what the other side sends, long before the 60 s time-out.
TEST_F(BrokerTlsListenerTest, PlainAndTlsClientsOnTheWrongPortFailCleanly)
{
    ASSERT_TRUE(StartBroker());
    CQzFrame tlsOnPlain = QzTlsEndpointParameters(0, "alice", "bob", 0, m_pBroker->Port());
    tlsOnPlain.SetLong("qz_timeout_param", 60000);
    long r = 0;
    auto p = QzTryOpen(tlsOnPlain, &r);
    EXPECT_EQ(r, qzInvalidProtocol) << QzCodeName(r) << " " << p->GetLastErrorText();
    EXPECT_NE(std::string(p->GetLastErrorText()).find("plaintext peer"), std::string::npos) << p->GetLastErrorText();

    CQzFrame plainOnTls = QzTlsEndpointParameters(0, "alice", "bob", 0, m_nTlsPort);
    plainOnTls.SetLong("qz_tls_param", 0);
    plainOnTls.SetLong("qz_timeout_param", 60000);
    auto q = QzTryOpen(plainOnTls, &r);
    EXPECT_NE(r, qzSuccess);
    EXPECT_NE(r, qzTimeout) << q->GetLastErrorText();
    EXPECT_TRUE(LogShows("TLS handshake failed")) << m_pBroker->Log();
    // The broker goes on serving both ports.
    auto alice = QzOpenEndpoint(QzTlsEndpointParameters(0, "alice", "bob", 0, m_nTlsPort));
    EXPECT_TRUE(alice->IsConnected(FALSE));
}

// A client that connects and sends nothing is closed at the login time-out, and meanwhile
// others log in over TLS; the broker serves TLS alone, and its monitoring counts both.
TEST_F(BrokerTlsListenerTest, AClientStalledInTheHandshakeIsClosedAtTheLoginTimeout)
{
    ASSERT_TRUE(StartBroker({"--login-timeout", "1500", "--port", "off", "--monitor-port", "0"}));
    EXPECT_EQ(m_pBroker->ServicePort("tcp"), 0);
    int fd = QzRawConnect(m_nTlsPort);
    ASSERT_GE(fd, 0);
    auto alice = QzOpenEndpoint(QzTlsEndpointParameters(0, "alice", "bob", 0, m_nTlsPort));
    EXPECT_TRUE(alice->IsConnected(FALSE));
    EXPECT_TRUE(QzClosedByPeer(fd, 10000));
    close(fd);
    EXPECT_TRUE(LogShows("TLS handshake failed")) << m_pBroker->Log();
    SQzHttpAnswer metrics = QzHttpRequest(m_pBroker->ServicePort("monitor"), "GET", "/metrics");
    for (const char* pszLine : {"\nqzbroker_tls_sessions_total 1\n", "\nqzbroker_tls_handshake_failures_total 1\n",
                                "qzbroker_sessions{mode=\"sync\",channel=\"tls\"} 1\n"})
        EXPECT_NE(metrics.strBody.find(pszLine), std::string::npos) << pszLine << metrics.strBody;
}

TEST_F(BrokerTlsListenerTest, ClientCertificatesAreRequiredAndChecked)
{
    ASSERT_TRUE(StartBroker({"--tls-client-ca", QzTlsCertificate("ca.pem")}));
    const struct {
        const char* pszClient;
        long nCode;
        const char* pszText;  // in the endpoint's last error text
    } cases[] = {
        {"client", qzSuccess, ""},
        {"", qzConnectionDenied, "no client certificate"},
        {"rogue", qzConnectionDenied, "untrusted"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.pszClient);
        long r = 0;
        auto p = QzTryOpen(QzTlsEndpointParameters(0, "carol", "dave", 0, m_nTlsPort, t.pszClient), &r);
        EXPECT_EQ(r, t.nCode) << QzCodeName(r) << " " << p->GetLastErrorText();
        EXPECT_NE(std::string(p->GetLastErrorText()).find(t.pszText), std::string::npos) << p->GetLastErrorText();
        p->Close();
    }
    EXPECT_TRUE(LogShows("client O=Kit Tests,CN=alice")) << m_pBroker->Log();
}

TEST_F(BrokerTlsListenerTest, MappedNamesMustBeTheCertificatesCommonName)
{
    ASSERT_TRUE(StartBroker({"--tls-client-ca", QzTlsCertificate("ca.pem"), "--tls-map-names"}));
    long r = 0;
    auto alice = QzTryOpen(QzTlsEndpointParameters(0, "alice", "bob", 0, m_nTlsPort, "client"), &r);
    EXPECT_EQ(r, qzSuccess) << QzCodeName(r) << " " << alice->GetLastErrorText();
    auto bob = QzTryOpen(QzTlsEndpointParameters(0, "bob", "alice", 0, m_nTlsPort, "client"), &r);
    EXPECT_EQ(r, qzConnectionDenied) << QzCodeName(r) << " " << bob->GetLastErrorText();
    EXPECT_TRUE(LogShows("bob is not the CN of the client certificate")) << m_pBroker->Log();
}

// Settings that cannot serve TLS stop the broker at its start, with a line saying why.
TEST_F(BrokerTlsListenerTest, UnusableTlsSettingsRefuseToStart)
{
    std::string openKey = CopyCertificate(m_dir, "server.key", "open.key");
    chmod(openKey.c_str(), 0644);
    const std::string cert = QzTlsCertificate("server.pem");
    const struct {
        std::vector<std::string> args;
        const char* pszText;
    } cases[] = {
        {{"--tls-key", openKey}, "readable by its group or others"},
        {{"--tls-key", m_dir.File("missing.key")}, "missing.key"},
        {{"--tls-key", QzTlsCertificate("otherhost.key")}, "TLS: "},
        {{"--tls-key", QzTlsCertificate("server.key"), "--tls-map-names"}, "--tls-map-names needs --tls-client-ca"},
        {{}, "--tls-port needs --tls-cert FILE and --tls-key FILE"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.pszText);
        std::vector<std::string> args = {"--pipe", "off", "--port", "0", "--db",
                                         m_dir.File("broker.db"), "--tls-port", "0", "--tls-cert", cert};
        if (t.args.empty())
            args.resize(args.size() - 2);
        args.insert(args.end(), t.args.begin(), t.args.end());
        std::string output;
        EXPECT_EQ(QzBrokerProcess::RunToEnd(args, "", &output), 2) << output;
        EXPECT_NE(output.find(t.pszText), std::string::npos) << output;
    }
}

// The broker starts with an expired certificate; once a good one is in its place, SIGHUP makes
// the broker present it. A file that cannot be used then keeps the one loaded.
TEST_F(BrokerTlsListenerTest, SighupReadsTheCertificateAgain)
{
    std::string base = m_dir.File("broker");
    CopyCertificate(m_dir, "expired.pem", "broker.pem");
    CopyCertificate(m_dir, "expired.key", "broker.key");
    ASSERT_TRUE(StartBroker({}, base));
    long r = 0;
    auto before = QzTryOpen(QzTlsEndpointParameters(0, "alice", "bob", 0, m_nTlsPort), &r);
    EXPECT_EQ(r, qzConnectionDenied) << QzCodeName(r) << " " << before->GetLastErrorText();
    EXPECT_NE(std::string(before->GetLastErrorText()).find("has expired"), std::string::npos);

    CopyCertificate(m_dir, "server.pem", "broker.pem");
    CopyCertificate(m_dir, "server.key", "broker.key");
    m_pBroker->Signal(SIGHUP);
    ASSERT_TRUE(LogShows("TLS certificate and key read again")) << m_pBroker->Log();
    auto after = QzOpenEndpoint(QzTlsEndpointParameters(0, "alice", "bob", 0, m_nTlsPort));
    EXPECT_TRUE(after->IsConnected(FALSE));

    chmod((base + ".key").c_str(), 0644);
    m_pBroker->Signal(SIGHUP);
    ASSERT_TRUE(LogShows("the TLS listener keeps the certificate it had")) << m_pBroker->Log();
    auto still = QzOpenEndpoint(QzTlsEndpointParameters(0, "bob", "alice", 0, m_nTlsPort));
    EXPECT_TRUE(still->IsConnected(FALSE));
    chmod((base + ".key").c_str(), 0600);
}

TEST(BrokerTlsRules, PasswordsOverPlainTcpOnlyFromTheLoopbackUnlessAllowed)
{
    const struct {
        const char* pszOrigin;
        bool bAllowPlain;
        bool bAllowed;
    } cases[] = {
        {"tcp 127.0.0.1:50122", false, true},  {"tcp 127.8.9.1:1", false, true},
        {"tcp 10.0.0.7:50122", false, false},  {"tcp 10.0.0.7:50122", true, true},
        {"tcp 1.127.0.0:9", false, false},     {"tls 10.0.0.7:50122", false, true},
        {"pipe local", false, true},
    };
    for (const auto& t : cases)
        EXPECT_EQ(QzPasswordAllowedFrom(t.pszOrigin, t.bAllowPlain), t.bAllowed) << t.pszOrigin << " " << t.bAllowPlain;
}

TEST(BrokerTlsRules, LoginNamesMatchTheSubjectsCommonName)
{
    const struct {
        const char* pszSubject;
        const char* pszName;
        bool bMatch;
    } cases[] = {
        {"O=Kit Tests,CN=alice", "alice", true},
        {"CN=alice", "alice", true},
        {"O=Kit Tests,CN=alice", "Alice", false},
        {"O=Kit Tests,CN=alice", "bob", false},
        {"CN=alice,OU=bob", "bob", false},
        {"O=alice", "alice", false},
        {"", "", false},
        {"CN=a\\,b", "a,b", true},            // an escaped separator belongs to the value
        {"CN=alice\\+x", "alice+x", true},
        {"CN=alice+CN=bob", "alice", false},  // two common names: no single identity
        {"CN=caf\\C3\\A9", "caf\xC3\xA9", true},
        {"O=x\\,CN=alice", "alice", false},   // a CN inside another attribute's value
    };
    for (const auto& t : cases)
        EXPECT_EQ(QzSubjectNameMatches(t.pszSubject, t.pszName), t.bMatch) << t.pszSubject << " / " << t.pszName;
}
