// The kit's TLS against the openssl command's own server and client: TLS 1.2 with a required
// client certificate (given, and missing), and a standard client completing a handshake with
// the kit's server role.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <string>
#include <vector>

#include "QzTestPeer.h"
#include "QzTlsTestCertificates.h"
#include "common/QzTestUtil.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzChannelSocketClient.h"
#include "qzlink/platform/QzTlsSession.h"

// Checks the kit's TLS in both roles against the openssl command, run as a separate process.
// QzShellProcess starts a command line, sends its output to a file in the test's temporary folder
// and lets the test poll that file or wait for the exit status. In one test openssl serves and the
// port is read from its output before the kit's client connects; in the other openssl is the
// client of a session accepted on a QzTestPeer thread. A missing openssl command skips the tests.
extern char** environ;

namespace {

const char kOpenSsl[] = "/usr/bin/openssl";

// A shell command line in its own process group, its output into a file; stopped with its
// group at the end.
class QzShellProcess {
public:
    QzShellProcess(const std::string& command, const std::string& output) : m_output(output)
    {
        // The redirection follows the whole command, so in a pipeline it covers the last program
        // alone. The path sits in single quotes and must not contain one itself.
        std::string line = command + " > '" + output + "' 2>&1";
        char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(line.c_str()), nullptr};
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group whose id is the child's own pid. The destructor relies on that
        // to reach each process of a pipeline.
        posix_spawnattr_setpgroup(&attr, 0);
        if (posix_spawn(&m_pid, "/bin/sh", nullptr, &attr, argv, environ) != 0)
            m_pid = -1;
        posix_spawnattr_destroy(&attr);
    }
    ~QzShellProcess()
    {
        if (m_pid > 0) {
            // The negative pid signals the whole group, so the sleep that feeds the server ends
            // along with the shell. The check for a positive pid matters: a failed start leaves
            // -1, which negated would address process 1.
            kill(-m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

    // Waits (bounded) until the output holds text; the output then.
    std::string WaitFor(const std::string& text, int nMilliseconds = 10000) const
    {
        std::string out;
        // 10000 ms give 500 rounds of 20 ms. The file is read afresh in each round, and the last
        // content is returned even if the text never came, so the caller must search it again.
        for (int i = 0; i < nMilliseconds / 20; ++i) {
            out = QzReadFileBytes(m_output);
            if (out.find(text) != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return out;
    }

    // Waits (bounded) for the end: its exit status, -1 when it did not end.
    int Wait(int nMilliseconds = 10000)
    {
        for (int i = 0; m_pid > 0 && i < nMilliseconds / 20; ++i) {
            int nStatus = 0;
            if (waitpid(m_pid, &nStatus, WNOHANG) == m_pid) {
                // Once the process has been reaped its pid may be given to another one, so it is
                // forgotten here and the destructor sends no signal. After a time-out the pid is
                // kept, and the destructor stops the process.
                m_pid = -1;
                return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    std::string m_output;
    pid_t m_pid = -1;
};

std::string Quoted(const std::string& name)
{
    // The single quotes keep a path with blanks in one piece when the shell splits the command
    // line.
    return "'" + QzTlsCertificate(name) + "'";
}

class QzTlsInteropTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_NE(QzTlsCertificateFolder(&error), "") << error;
        if (access(kOpenSsl, X_OK) != 0)
            GTEST_SKIP() << "the openssl command is not installed";
    }

    QzTempDir m_dir;
};

}  // namespace

TEST_F(QzTlsInteropTest, Tls12ServerThatRequiresAClientCertificate)
{
    const struct {
        const char* pszClient;
        long nCode;
        const char* pszText;
    } cases[] = {
        {"client", qzSuccess, ""},
        {"", qzConnectionDenied, "no client certificate"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.pszClient);
        // The server reads its standard input while it serves: a pipe that stays open.
        QzShellProcess server("sleep 30 | exec " + std::string(kOpenSsl) + " s_server -tls1_2 -accept 127.0.0.1:0 -cert " +
                                  Quoted("server.pem") + " -key " + Quoted("server.key") + " -Verify 1 -CAfile " +
                                  Quoted("ca.pem") + " -naccept 1",
                              m_dir.File(std::string("s_server-") + t.pszClient + ".out"));
        // Port 0 lets the system choose, so the number has to come from the server's output. Each
        // case writes to a file of its own, which keeps the second from finding the port line of
        // the first.
        std::string out = server.WaitFor("ACCEPT 127.0.0.1:");
        size_t nAt = out.find("ACCEPT 127.0.0.1:");
        ASSERT_NE(nAt, std::string::npos) << out;
        std::string port = out.substr(nAt + 17, out.find_first_not_of("0123456789", nAt + 17) - nAt - 17);
        CQzChannelSocketClient c("127.0.0.1", port.c_str());
        SQzTlsClientSettings settings{QzTlsCertificate("ca.pem"), "", "", ""};
        if (*t.pszClient) {
            settings.strCertFile = QzTlsCertificate(std::string(t.pszClient) + ".pem");
            settings.strKeyFile = QzTlsCertificate(std::string(t.pszClient) + ".key");
        }
        c.SetTls(TRUE, settings);
        // In TLS 1.2 the client's handshake ends after the server has checked the certificate, so
        // a missing one already fails Open, and no frame is needed to see it.
        EXPECT_EQ(c.Open(0, 10000), t.nCode) << c.GetText();
        EXPECT_NE(std::string(c.GetText()).find(t.pszText), std::string::npos) << c.GetText();
        if (t.nCode == qzSuccess) {
            EXPECT_EQ(c.GetTlsSession()->Protocol(), "TLSv1.2");
        }
        c.Close();
    }
}

TEST_F(QzTlsInteropTest, StandardClientCompletesAHandshakeWithTheServerRole)
{
    CQzTlsServerContext context;
    ASSERT_EQ(context.Load(SQzTlsServerSettings{QzTlsCertificate("server.pem"), QzTlsCertificate("server.key"),
                                                QzTlsCertificate("ca.pem")}),
              QZ_TLS_OK)
        << context.ErrorText();
    QzTestPeer server([&](QzTestPeer& p, int fd) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
        CQzTlsSession tls;
        QzTlsFailure nFailure = tls.Accept(fd, context, 10000);
        // The outcome is stored before the shutdown. The subject shows that the client's
        // certificate arrived and was accepted.
        p.SetReceived(nFailure == QZ_TLS_OK ? "ok " + tls.PeerSubject() : tls.ErrorText());
        tls.Shutdown();
    });
    QzShellProcess client(std::string(kOpenSsl) + " s_client -connect 127.0.0.1:" + server.PortText() + " -CAfile " +
                              Quoted("ca.pem") + " -cert " + Quoted("client.pem") + " -key " + Quoted("client.key") +
                              " -verify_return_error -verify_ip 127.0.0.1 -brief < /dev/null",
                          m_dir.File("s_client.out"));
    // The empty standard input makes s_client leave after the handshake, and -verify_return_error
    // turns a rejected server certificate into a failing exit status.
    EXPECT_EQ(client.Wait(), 0) << QzReadFileBytes(m_dir.File("s_client.out"));
    ASSERT_TRUE(server.Join());
    EXPECT_EQ(server.Received(), "ok O=Kit Tests,CN=alice");
    std::string out = QzReadFileBytes(m_dir.File("s_client.out"));
    EXPECT_NE(out.find("Verification: OK"), std::string::npos) << out;
    EXPECT_NE(out.find("Protocol version: TLSv1.3"), std::string::npos) << out;
}
