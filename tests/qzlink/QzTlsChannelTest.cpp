// The socket channel over TLS against the kit's own server role on the loopback: frames both
// ways, the refusals of every bad certificate with their reasons, client certificates, plain
// peers on either side, and handshakes that stall.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "QzTestPeer.h"
#include "QzTlsTestCertificates.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzChannelSocketClient.h"
#include "qzlink/platform/QzTlsSession.h"

namespace {

// Runs the framed client channel against TLS servers and plain peers on the loopback and checks
// the code, the text and the connection state that come out. QzTlsEchoPeer does the handshake on
// the thread of its QzTestPeer, stores the outcome there and then echoes raw bytes, so a frame
// comes back to the client as it was sent; some tests put an accepted channel or a plain script in
// its place. The settings helpers turn short certificate names into file paths for both sides. The
// stored outcome is read after a join, so the client must have closed or the handshake must have
// failed by then.
std::string Cert(const std::string& name)
{
    return QzTlsCertificate(name);
}

// The name stands for a pair of files: "server" gives server.pem and server.key. A non-empty
// clientCa makes the server demand a client certificate issued under that CA; with an empty one,
// clients get in without any.
SQzTlsServerSettings ServerSettings(const std::string& name, const std::string& clientCa = "")
{
    return SQzTlsServerSettings{Cert(name + ".pem"), Cert(name + ".key"), clientCa.empty() ? "" : Cert(clientCa)};
}

// An empty ca stays empty and does not go through Cert(), because the empty setting selects the
// system's store. A client name fills the certificate and the key together, since one without the
// other is refused as unusable.
SQzTlsClientSettings ClientSettings(const std::string& ca = "ca.pem", const std::string& serverName = "",
                                    const std::string& client = "")
{
    SQzTlsClientSettings s;
    s.strCaFile = ca.empty() ? "" : Cert(ca);
    s.strServerName = serverName;
    if (!client.empty()) {
        s.strCertFile = Cert(client + ".pem");
        s.strKeyFile = Cert(client + ".key");
    }
    return s;
}

void MakeNonBlocking(int fd)
{
    // Reads the flags first and adds one, so that the others survive. On a blocking socket a
    // receive would sleep in the kernel, and the time limits given to the session's Wait() would
    // not apply.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
}

// The server role on one accepted connection: the handshake, its outcome stored as "ok
// <subject> <protocol>" or "failed <code>: <text>", then every byte received sent back until
// the client ends.
class QzTlsEchoPeer {
public:
    explicit QzTlsEchoPeer(const SQzTlsServerSettings& settings, long nHandshakeMs = 5000)
        : m_peer([this, nHandshakeMs](QzTestPeer& p, int fd) { Run(p, fd, nHandshakeMs); })
    {
        // The peer's thread is already running here, but its script starts with a connection, and
        // a client learns the port only once this constructor has returned. The context is
        // therefore loaded before Accept() uses it.
        EXPECT_EQ(m_context.Load(settings), QZ_TLS_OK) << m_context.ErrorText();
    }

    std::string PortText() const { return m_peer.PortText(); }
    std::string Outcome()
    {
        // The join comes before the read because the script keeps echoing until the client ends.
        // Asking while an idle client is still connected would use up the join's 10 seconds and
        // fail the expectation.
        EXPECT_TRUE(m_peer.Join());
        return m_peer.Received();
    }

private:
    void Run(QzTestPeer& p, int fd, long nHandshakeMs)
    {
        MakeNonBlocking(fd);
        CQzTlsSession tls;
        QzTlsFailure nFailure = tls.Accept(fd, m_context, nHandshakeMs);
        if (nFailure != QZ_TLS_OK) {
            // The number is the QzTlsFailure value and the text is the session's own. Tests match
            // the "failed " prefix, a part of the text or the whole string, so changing this
            // format breaks them.
            p.SetReceived("failed " + std::to_string(nFailure) + ": " + tls.ErrorText());
            return;
        }
        p.SetReceived("ok " + tls.PeerSubject() + " " + tls.Protocol());
        char buffer[65536];
        for (;;) {
            long n = tls.Recv(buffer, sizeof(buffer));
            // Having no data yet is not an end: the loop waits up to 10 seconds for the socket to
            // become readable and tries again. An orderly end, an error or an expired wait falls
            // through to the break below.
            if (n < 0 && tls.WouldBlock() && tls.Wait(false, 10000) == QZ_WAIT_READY)
                continue;
            if (n <= 0)
                break;
            // A send may take part of the bytes. With n = 1000 and a first send of 400, the next
            // one offers the 600 bytes from buffer + 400. When the socket is full, nSent stays
            // put, so the same bytes are offered again after the wait.
            for (long nSent = 0; nSent < n;) {
                long k = tls.Send(buffer + nSent, static_cast<size_t>(n - nSent));
                if (k > 0)
                    nSent += k;
                else if (!(k < 0 && tls.WouldBlock() && tls.Wait(true, 10000) == QZ_WAIT_READY))
                    return;
            }
        }
        tls.Shutdown();
    }

    // Declared before m_peer, so it is destroyed after it: the script holds a reference to the
    // context and may still be running when destruction begins.
    CQzTlsServerContext m_context;
    QzTestPeer m_peer;
};

// The channel of a connection a listener accepted, as a broker holds it.
class QzAcceptedChannel : public CQzChannelSocket {
public:
    explicit QzAcceptedChannel(int fd) : CQzChannelSocket(fd, QZ_MIN_CHUNK_SIZE) { SetTimeout(5000); }
    // The connection exists before the channel does, so there is nothing to open; the override
    // just satisfies the base class.
    long Open(int, int) override { return qzSuccess; }
};

class QzTlsChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // FAIL() in SetUp makes googletest skip the test body, so no test runs against
        // certificates that could not be made.
        std::string error;
        if (QzTlsCertificateFolder(&error).empty())
            FAIL() << error;
    }

    // A framed TCP channel to the port with TLS as settings say.
    static void SetUpClient(CQzChannelSocketClient& c, const SQzTlsClientSettings& settings)
    {
        c.SetTls(TRUE, settings);
    }

    static CQzFrame SampleFrame(size_t nBytes)
    {
        CQzFrame frame;
        std::string blob(nBytes, '\0');
        // The pattern is 7, 38, 69 and so on, reaching 255 at i = 8 and wrapping to 30 at i = 9.
        // As 31 is odd, 256 neighbouring bytes are all different, so lost or shifted data shows up
        // in the comparison.
        for (size_t i = 0; i < nBytes; ++i)
            blob[i] = static_cast<char>(i * 31 + 7);
        EXPECT_EQ(frame.SetString("order.customer", "Ada"), qzSuccess);
        EXPECT_EQ(frame.SetBuff("order.blob", CQzBuffer(blob.data(), static_cast<long>(blob.size()))), qzSuccess);
        return frame;
    }

    // A frame out and its echo back, compared.
    static void ExpectEcho(CQzChannelSocketClient& c, size_t nBytes)
    {
        // Compares the serialised form of both frames, which covers the text field and the blob
        // together. The ASSERT macros leave just this helper, so a caller goes on after a failure
        // here and reaches its own Close().
        CQzFrame out = SampleFrame(nBytes), in;
        ASSERT_EQ(c.SendFrame(out), qzSuccess) << c.GetText();
        ASSERT_EQ(c.RecvFrame(in), qzSuccess) << c.GetText();
        CQzBuffer a, b;
        ASSERT_EQ(out.ConvertToBuffer(a), qzSuccess);
        ASSERT_EQ(in.ConvertToBuffer(b), qzSuccess);
        EXPECT_EQ(std::string(a.GetData(), static_cast<size_t>(a.GetLength())),
                  std::string(b.GetData(), static_cast<size_t>(b.GetLength())));
    }
};

}  // namespace

TEST_F(QzTlsChannelTest, FramesOfEverySizeTravelBothWaysAndTheServerSeesTheClientsSubject)
{
    QzTlsEchoPeer server(ServerSettings("server", "ca.pem"));
    CQzChannelSocketClient c("127.0.0.1", server.PortText().c_str());
    SetUpClient(c, ClientSettings("ca.pem", "", "client"));
    ASSERT_EQ(c.Open(0, 5000), qzSuccess) << c.GetText();
    ASSERT_NE(c.GetTlsSession(), nullptr);
    EXPECT_EQ(c.GetTlsSession()->Protocol(), "TLSv1.3");
    // The sizes run from an empty blob to 1 MiB. 70000 bytes exceed both the 65536-byte buffer of
    // the echo loop and the 16384 bytes that one TLS record can carry, so such a frame has to be
    // put together from several reads.
    for (size_t n : {0u, 100u, 70000u, 1u << 20})
        ExpectEcho(c, n);
    // Closing ends the echo loop on the server, without which the join inside Outcome() would not
    // finish in time.
    c.Close();
    EXPECT_EQ(server.Outcome(), "ok O=Kit Tests,CN=alice TLSv1.3");
}

// The server role on a channel: the handshake on the accepted connection, then frames through
// the channel's own calls; a refused client gives the code and the reason there too.
TEST_F(QzTlsChannelTest, ChannelOnAnAcceptedConnectionTakesTlsInTheServerRole)
{
    CQzTlsServerContext context;
    ASSERT_EQ(context.Load(ServerSettings("server", "ca.pem")), QZ_TLS_OK) << context.ErrorText();
    const struct {
        const char* pszClient;
        long nCode;
        const char* pszText;
    } cases[] = {
        {"client", qzSuccess, "O=Kit Tests,CN=alice"},
        {"", qzConnectionDenied, "TLS/no client certificate"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.pszClient);
        QzTestPeer server([&](QzTestPeer& p, int fd) {
            // dup() gives the channel a descriptor of its own, apart from the one the script was
            // handed by its peer.
            QzAcceptedChannel channel(dup(fd));
            long r = channel.AcceptTls(context, 5000);
            // Code first, then a blank, then the subject or the reason. The std::string around
            // GetText() gives both branches of the conditional the same type.
            p.SetReceived(std::to_string(r) + " " +
                          (r == qzSuccess ? channel.GetTlsSession()->PeerSubject() : std::string(channel.GetText())));
            CQzFrame frame;
            if (r == qzSuccess && channel.RecvFrame(frame) == qzSuccess)
                channel.SendFrame(frame);
        });
        CQzChannelSocketClient c("127.0.0.1", server.PortText().c_str());
        SetUpClient(c, ClientSettings("ca.pem", "", t.pszClient));
        long r = c.Open(0, 5000);
        // Open's result is left unchecked for the refused client, because under TLS 1.3 it may
        // already have succeeded when the server refuses. That case is judged by what the server
        // stored.
        if (t.nCode == qzSuccess) {
            ASSERT_EQ(r, qzSuccess) << c.GetText();
            ExpectEcho(c, 5000);
        }
        c.Close();
        ASSERT_TRUE(server.Join());
        std::string received = server.Received();
        // rfind with position 0 can match at the very start only, so this tests for the prefix.
        // The blank after the number keeps a code from matching a longer one that begins with the
        // same digits.
        EXPECT_EQ(received.rfind(std::to_string(t.nCode) + " ", 0), 0u) << received;
        EXPECT_NE(received.find(t.pszText), std::string::npos) << received;
    }
}

// A sender's records wait in its write buffer while the socket is full: a reader with a small
// receive buffer that starts late makes every flush stop part-way and go on later, and the
// frame must still arrive whole, with the answer after it.
TEST_F(QzTlsChannelTest, ALargeFrameToALateReaderLeavesWholeThroughAFullSocket)
{
    CQzTlsServerContext context;
    ASSERT_EQ(context.Load(ServerSettings("server")), QZ_TLS_OK) << context.ErrorText();
    // 4194304 bytes, 128 times the 32768-byte receive buffer requested below, so the frame cannot
    // fit into the reader's socket at once.
    const size_t nBytes = 4u << 20;
    QzTestPeer server([&](QzTestPeer& p, int fd) {
        int nSmall = 32 * 1024;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &nSmall, sizeof(nSmall));
        QzAcceptedChannel channel(dup(fd));
        if (channel.AcceptTls(context, 5000) != qzSuccess)
            return;
        // The pause comes after the handshake, so it delays the frame and not the Open. It stays
        // well below the channel's 5000 ms time-out, which the waiting sender must not reach.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        CQzFrame frame;
        // Nothing is stored on success, so the empty string expected at the end means that the
        // server's receive did not fail. A failed handshake stores nothing either, but then the
        // client's own checks fail.
        if (channel.RecvFrame(frame) != qzSuccess)
            return p.SetReceived(channel.GetText());
        channel.SendFrame(frame);
    });
    CQzChannelSocketClient c("127.0.0.1", server.PortText().c_str());
    SetUpClient(c, ClientSettings());
    ASSERT_EQ(c.Open(0, 5000), qzSuccess) << c.GetText();
    ExpectEcho(c, nBytes);
    c.Close();
    ASSERT_TRUE(server.Join());
    EXPECT_EQ(server.Received(), "");
}

TEST_F(QzTlsChannelTest, ServerNameMayBeAHostNameOfTheCertificate)
{
    QzTlsEchoPeer server(ServerSettings("server"));
    CQzChannelSocketClient c("127.0.0.1", server.PortText().c_str());
    SetUpClient(c, ClientSettings("ca.pem", "localhost"));
    ASSERT_EQ(c.Open(0, 5000), qzSuccess) << c.GetText();
    ExpectEcho(c, 10);
    c.Close();
    EXPECT_EQ(server.Outcome().rfind("ok ", 0), 0u);
}

TEST_F(QzTlsChannelTest, BadServerCertificatesAreRefusedWithTheirReason)
{
    const struct {
        const char* pszCert;
        const char* pszCa;  // "" for the system's store
        const char* pszServerName;
        const char* pszReason;
    } cases[] = {
        {"selfsigned", "ca.pem", "", "untrusted"},
        {"server", "other-ca.pem", "", "untrusted"},
        {"server", "", "", "untrusted"},
        {"expired", "ca.pem", "", "expired"},
        {"otherhost", "ca.pem", "", "wrong host"},
        {"server", "ca.pem", "other.example", "wrong host"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(std::string(t.pszCert) + " / " + t.pszCa + " / " + t.pszServerName);
        QzTlsEchoPeer server(ServerSettings(t.pszCert));
        CQzChannelSocketClient c("127.0.0.1", server.PortText().c_str());
        SetUpClient(c, ClientSettings(t.pszCa, t.pszServerName));
        // The client judges the server's certificate during its own handshake, so the refusal
        // comes from Open itself and no frame has to be exchanged first.
        EXPECT_EQ(c.Open(0, 5000), qzConnectionDenied);
        EXPECT_NE(std::string(c.GetText()).find(t.pszReason), std::string::npos) << c.GetText();
        EXPECT_FALSE(c.IsConnected());
        // The server learns that its certificate was refused.
        EXPECT_EQ(server.Outcome().rfind("failed ", 0), 0u);
    }
}

TEST_F(QzTlsChannelTest, RequiredClientCertificateIsChecked)
{
    const struct {
        const char* pszClient;  // "" for none
        const char* pszServerSays;
        const char* pszClientSays;
    } cases[] = {
        {"", "no client certificate", "no client certificate"},
        {"rogue", "client's certificate is untrusted", "refused the client's certificate as untrusted"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.pszClient);
        QzTlsEchoPeer server(ServerSettings("server", "ca.pem"));
        CQzChannelSocketClient c("127.0.0.1", server.PortText().c_str());
        SetUpClient(c, ClientSettings("ca.pem", "", t.pszClient));
        // TLS 1.3 ends the client's handshake before the server has judged its certificate:
        // the refusal comes with the first answer the client waits for.
        long r = c.Open(0, 5000);
        // If Open already reports the refusal, r keeps that code. Otherwise the send or the
        // receive brings it, and the checks below expect the same code and text whichever call it
        // was.
        if (r == qzSuccess) {
            CQzFrame out = SampleFrame(10), in;
            r = c.SendFrame(out);
            if (r == qzSuccess)
                r = c.RecvFrame(in);
        }
        EXPECT_EQ(r, qzConnectionDenied);
        EXPECT_NE(std::string(c.GetText()).find(t.pszClientSays), std::string::npos) << c.GetText();
        EXPECT_FALSE(c.IsConnected());
        std::string outcome = server.Outcome();
        EXPECT_NE(outcome.find(t.pszServerSays), std::string::npos) << outcome;
    }
}

// A peer that does not speak TLS is refused as soon as its answer shows it, not at the time-out.
TEST_F(QzTlsChannelTest, PlainPeersAreRefusedAtOnce)
{
    const struct {
        const char* pszName;
        QzTestPeer::Script script;
    } cases[] = {
        {"greets in plain text", [](QzTestPeer&, int fd) { QzTestPeer::SendAll(fd, "220 mail.test ESMTP\r\n"); }},
        {"reads and closes",
         [](QzTestPeer&, int fd) { QzTestPeer::RecvExactly(fd, 5); }},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.pszName);
        QzTestPeer peer(t.script);
        CQzChannelSocketClient c("127.0.0.1", peer.PortText().c_str());
        SetUpClient(c, ClientSettings());
        // With a limit of 60 seconds, a client that merely waited would end with qzTimeout after a
        // minute, so this code shows that the answer itself was judged.
        EXPECT_EQ(c.Open(0, 60000), qzInvalidProtocol);
        EXPECT_NE(std::string(c.GetText()).find("plaintext peer"), std::string::npos) << c.GetText();
        EXPECT_FALSE(c.IsConnected());
    }
}

TEST_F(QzTlsChannelTest, ServerRoleRefusesAPlainClientAtOnce)
{
    // The handshake may take 60 seconds but Outcome() joins for 10, so a server that sat out its
    // limit instead of refusing the plain bytes would fail the test.
    QzTlsEchoPeer server(ServerSettings("server"), 60000);
    CQzChannelSocketClient c("127.0.0.1", server.PortText().c_str());
    ASSERT_EQ(c.Open(0, 5000), qzSuccess);
    CQzFrame out = SampleFrame(10), in;
    ASSERT_EQ(c.SendFrame(out), qzSuccess);
    // Any failure will do here: a client without TLS cannot tell why its connection ended. The
    // reason is checked on the server's side.
    EXPECT_NE(c.RecvFrame(in), qzSuccess);
    std::string outcome = server.Outcome();
    EXPECT_NE(outcome.find("plaintext peer"), std::string::npos) << outcome;
}

TEST_F(QzTlsChannelTest, StalledHandshakesEndAtTheTimeOut)
{
    // A server that accepts and never answers.
    QzTestPeer silent([](QzTestPeer& p, int) { p.WaitForRelease(); });
    CQzChannelSocketClient c("127.0.0.1", silent.PortText().c_str());
    SetUpClient(c, ClientSettings());
    EXPECT_EQ(c.Open(0, 300), qzTimeout);
    EXPECT_NE(std::string(c.GetText()).find("did not end within 300 ms"), std::string::npos) << c.GetText();
    EXPECT_FALSE(c.IsConnected());
    // Lets the stalled script return now rather than at its own 20-second limit.
    silent.Release();

    // A client that connects and never sends its hello.
    QzTlsEchoPeer server(ServerSettings("server"), 300);
    CQzChannelSocketClient plain("127.0.0.1", server.PortText().c_str());
    ASSERT_EQ(plain.Open(0, 5000), qzSuccess);
    // The plain client is still connected at this point, so the server's time limit ends the
    // handshake and not a closed connection.
    std::string outcome = server.Outcome();
    EXPECT_EQ(outcome, "failed " + std::to_string(QZ_TLS_TIMEOUT) + ": the TLS handshake did not end within 300 ms");
}

TEST_F(QzTlsChannelTest, UnusableSettingsAreRefusedBeforeAnythingIsSent)
{
    SQzTlsClientSettings missingCa = ClientSettings("no-such-ca.pem");
    SQzTlsClientSettings certWithoutKey = ClientSettings("ca.pem", "", "client");
    certWithoutKey.strKeyFile.clear();
    const struct {
        const char* pszName;
        SQzTlsClientSettings settings;
        const char* pszText;
    } cases[] = {
        {"missing CA file", missingCa, "cannot read the CA file"},
        {"certificate without key", certWithoutKey, "needs both a certificate file and a key file"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.pszName);
        QzTestPeer peer([](QzTestPeer& p, int fd) { p.SetReceived(QzTestPeer::RecvAll(fd, 5000)); });
        CQzChannelSocketClient c("127.0.0.1", peer.PortText().c_str());
        SetUpClient(c, t.settings);
        EXPECT_EQ(c.Open(0, 5000), qzInvalidParameter);
        EXPECT_NE(std::string(c.GetText()).find(t.pszText), std::string::npos) << c.GetText();
        EXPECT_TRUE(peer.Join());
        // Stays empty whether the client never connected or connected and closed without sending;
        // a single byte of a hello would show up here.
        EXPECT_EQ(peer.Received(), "");
    }
    CQzTlsServerContext context;
    // Both files exist, but the key belongs to the client's certificate. Loading has to fail and
    // leave the context unloaded, so that a mismatched pair is noticed before any connection is
    // accepted.
    EXPECT_EQ(context.Load(SQzTlsServerSettings{Cert("server.pem"), Cert("client.key"), ""}), QZ_TLS_SETTINGS);
    EXPECT_NE(context.ErrorText().find("cannot read the key file"), std::string::npos) << context.ErrorText();
    EXPECT_FALSE(context.IsLoaded());
}
