// The mail channel type with TLS against a real mail server (aiosmtpd): STARTTLS when the server
// offers it, and no mail at all in plain text when it does not.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "QzTlsTestCertificates.h"
#include "common/QzTestUtil.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzCppEndpoint.h"

// Sends a mail through the endpoint to a local SMTP server and checks that it travels under TLS or
// not at all. QzMailSink starts the server script as a child process, which reports its port and
// the accepted mails as files in the test's folder. A test therefore waits for the port, opens the
// endpoint with it and, where a mail is expected, reads the facts the server noted about it. The
// second test starts the server without a certificate and expects Open to fail.
extern char** environ;

namespace {

const char kPython[] = "/usr/bin/python3";

// aiosmtpd on a free loopback port, offering STARTTLS with the test server certificate when
// bTls; every message it accepts lands in the folder.
class QzMailSink {
public:
    QzMailSink(const std::string& folder, bool bTls) : m_folder(folder)
    {
        const char* pszDir = std::getenv("QZ_TEST_SOURCE_DIR");
        std::string script = std::string(pszDir ? pszDir : ".") + "/qzlink/smtp/smtp_sink.py";
        std::string cert = QzTlsCertificate("server.pem"), key = QzTlsCertificate("server.key");
        // argv holds bare pointers into script, folder, cert and key, so these strings have to
        // live until posix_spawn has returned.
        std::vector<char*> argv = {const_cast<char*>(kPython), const_cast<char*>(script.c_str()),
                                   const_cast<char*>(folder.c_str())};
        // The script is told about TLS by the two extra arguments alone; without them it offers no
        // STARTTLS.
        if (bTls) {
            argv.push_back(const_cast<char*>(cert.c_str()));
            argv.push_back(const_cast<char*>(key.c_str()));
        }
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, kPython, nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        // Polls up to 200 times at 50 ms, 10 seconds in all, until the port file has content. If
        // it never does, Port() stays empty, which the tests check before using it.
        for (int i = 0; m_pid > 0 && i < 200 && m_port.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            m_port = QzReadFileBytes(folder + "/port");
        }
    }
    ~QzMailSink()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            // Waits for the server to be gone, so it no longer writes into the folder when the
            // fixture removes it.
            waitpid(m_pid, nullptr, 0);
        }
    }

    const std::string& Port() const { return m_port; }

private:
    std::string m_folder;
    std::string m_port;
    pid_t m_pid = -1;
};

CQzFrame MailParameters(const std::string& port)
{
    CQzFrame params;
    params.SetLong("qz_channel_type_param", 3);
    params.SetString("qz_broker_address_param", "127.0.0.1");
    params.SetString("qz_broker_port_param", port.c_str());
    params.SetString("qz_endpoint_name_param", "sender");
    params.SetString("qz_peer_name_param", "peer");
    // TLS is requested for both tests, so the endpoint may not fall back to plain text when the
    // server has none to offer. The CA file is needed because the test certificate is not signed
    // by a CA of the system's store.
    params.SetLong("qz_tls_param", 1);
    params.SetString("qz_tls_ca_file_param", QzTlsCertificate("ca.pem").c_str());
    return params;
}

class QzTlsSmtpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_NE(QzTlsCertificateFolder(&error), "") << error;
        if (access(kPython, X_OK) != 0)
            GTEST_SKIP() << "no " << kPython;
    }

    // A fresh folder for each test, so a port file or a mail of an earlier test cannot be taken
    // for a new one. As a fixture member it outlives the sink in the test body.
    QzTempDir m_dir;
};

}  // namespace

TEST_F(QzTlsSmtpTest, MailTravelsAfterStartTlsWhenTheServerOffersIt)
{
    QzMailSink sink(m_dir.Path(), true);
    ASSERT_FALSE(sink.Port().empty()) << "the mail server did not start";
    CQzCppEndpoint endpoint(MailParameters(sink.Port()));
    ASSERT_EQ(endpoint.Open(CQzFrame()), qzSuccess) << endpoint.GetLastErrorText();
    CQzFrame frame;
    frame.SetString("text", "over TLS");
    CQzFrame params;
    params.SetString("qz_smtp_from_param", "sender@kit.test");
    params.SetString("qz_smtp_to_param", "peer@kit.test");
    ASSERT_EQ(endpoint.Send(frame, params), qzSuccess) << endpoint.GetLastErrorText();
    endpoint.Close();
    // The server's own record is read, since a successful Send alone would not show whether the
    // mail came over TLS.
    nlohmann::json facts = nlohmann::json::parse(QzReadFileBytes(m_dir.File("mail-1.json")), nullptr, false);
    EXPECT_EQ(facts["tls"], true) << facts;
    EXPECT_EQ(facts["from"], "sender@kit.test");
    EXPECT_EQ(facts["to"], nlohmann::json({"peer@kit.test"}));
}

TEST_F(QzTlsSmtpTest, NoMailLeavesWhenTheServerDoesNotOfferStartTls)
{
    QzMailSink sink(m_dir.Path(), false);
    ASSERT_FALSE(sink.Port().empty()) << "the mail server did not start";
    CQzCppEndpoint endpoint(MailParameters(sink.Port()));
    // The refusal comes from Open, before a sender, a recipient or a text has been handed over.
    EXPECT_EQ(endpoint.Open(CQzFrame()), qzSMTPError);
    EXPECT_NE(std::string(endpoint.GetLastErrorText()).find("does not offer STARTTLS"), std::string::npos)
        << endpoint.GetLastErrorText();
    EXPECT_FALSE(endpoint.IsConnected(FALSE));
}
