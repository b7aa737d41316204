// The broker's mail service in the test's process: a raw SMTP dialogue written by the test,
// and the kit's own SMTP transport (the socket client as the calling endpoint sets it up).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "QzRawClient.h"
#include "QzServiceFixture.h"
#include "qzbroker/QzBrokerMailService.h"
#include "qzbroker/QzCredentials.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzBase64.h"
#include "qzlink/QzChannelSocketClient.h"

namespace {

// Mails serialized frames to the service and checks both the SMTP replies and what is then stored
// for each recipient. A frame becomes an envelope, then Base64 text, then a MIME message that
// SmtpClient sends after DATA; the service turns it back into a frame. Replies are matched to
// commands purely by order, so the greeting must be read before the first command and each reply
// before the next one. Most tests speak the protocol by hand, while one lets the socket client do
// it.
std::string Base64(const std::string& bytes)
{
    CQzBase64 codec;
    // One byte more than the encoded length is offered to Encode and dropped again by pop_back;
    // left in place, it would put a stray character into the mail.
    std::string text(static_cast<size_t>(codec.EncodedLength(static_cast<int>(bytes.size()))) + 1, '\0');
    codec.Encode(bytes.data(), static_cast<int>(bytes.size()), &text[0], static_cast<int>(text.size()));
    text.pop_back();
    return text;
}

// The attachment as the kit writes it to the broker: 512-byte blocks, each encoded alone.
std::string BlockText(const std::string& bytes)
{
    std::string padded = bytes;
    // Rounds up to whole blocks: 3000 bytes become 3072, 512 stay 512, and empty input stays
    // empty.
    padded.resize((bytes.size() + 511) / 512 * 512, '\x7f');
    std::string text;
    // 512 is not a multiple of 3, so each block's Base64 ends in padding and the joined text has
    // '=' in its middle, which a decoder treating it as one run would take for the end.
    for (size_t i = 0; i < padded.size(); i += 512)
        text += Base64(padded.substr(i, 512));
    return text;
}

// A MIME message with a text part and the attachment text, as data lines.
std::string Message(const std::string& attachment)
{
    // The line with a leading dot must not be taken for the end of the mail, which is a dot alone
    // on its line. The closing CR LF matters as well, because callers append that final dot
    // directly.
    return "From: alice <alice>\r\nTo: bob\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
           "Content-type: multipart/mixed; Boundary=unique-boundary-1\r\n\r\n"
           "--unique-boundary-1\r\nContent-Type: text/plain\r\n\r\n.a line that starts with a dot\r\n\r\n"
           "--unique-boundary-1\r\nContent-type: application/octet-stream; name=JWQZFrame.dat\r\n"
           "Content-transfer-encoding: base64\r\n\r\n" +
           attachment + "\r\n\r\n--unique-boundary-1--\r\n";
}

// A client that speaks SMTP line by line.
class SmtpClient {
public:
    explicit SmtpClient(int nPort) : m_fd(QzRawConnect(nPort))
    {
        // Keeps a silent service from hanging the test: after 10 seconds recv fails, and Line
        // reports that with the same "<closed>" as a real close.
        timeval tv{10, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    ~SmtpClient()
    {
        if (m_fd >= 0)
            close(m_fd);
    }

    // One reply line without CR LF; "<closed>" when the service closed.
    std::string Line()
    {
        // Looks in the buffer before reading, since one recv may bring several replies or half of
        // one. From "250 a\r\n354 b\r\n" the first call returns "250 a" and the second "354 b"
        // without touching the socket.
        for (;;) {
            size_t n = m_buffer.find("\r\n");
            if (n != std::string::npos) {
                std::string line = m_buffer.substr(0, n);
                m_buffer.erase(0, n + 2);
                return line;
            }
            char buf[1024];
            ssize_t got = recv(m_fd, buf, sizeof(buf), 0);
            if (got <= 0)
                return "<closed>";
            m_buffer.append(buf, static_cast<size_t>(got));
        }
    }

    // The service may close while a mail is still being sent; MSG_NOSIGNAL turns that into a
    // failed send instead of a signal that would end the test process.
    void Send(const std::string& text) { send(m_fd, text.data(), text.size(), MSG_NOSIGNAL); }
    // A command and its reply.
    std::string Say(const std::string& command)
    {
        Send(command + "\r\n");
        return Line();
    }

private:
    int m_fd;
    std::string m_buffer;
};

// The helpers check their intermediate replies with EXPECT, so a wrong one is recorded while the
// dialogue goes on and the caller still gets a value to compare.
class MailServiceTest : public QzOneServiceFixture<CQzBrokerMailService> {
protected:
    // Greeting and HELO done.
    std::unique_ptr<SmtpClient> Greeted()
    {
        auto p = std::make_unique<SmtpClient>(m_pService->Port());
        std::string greeting = p->Line();
        EXPECT_EQ(greeting.rfind("220 ", 0), 0u) << greeting;
        EXPECT_NE(greeting.find(QZ_BROKER_SMTP_GREETING), std::string::npos) << greeting;
        EXPECT_EQ(p->Say("HELO alice.qz_client_kit").substr(0, 4), "250 ");
        return p;
    }

    // A whole mail: its final reply.
    static std::string Mail(SmtpClient& c, const std::string& from, const std::vector<std::string>& to,
                            const std::string& message)
    {
        // Sender, recipients and DATA must all be accepted here. Only the reply after the final
        // dot is returned, so refusals expected earlier are tested with Say instead.
        EXPECT_EQ(c.Say("MAIL FROM:<" + from + ">").substr(0, 3), "250");
        for (const std::string& peer : to)
            EXPECT_EQ(c.Say("RCPT TO:<" + peer + ">").substr(0, 3), "250");
        EXPECT_EQ(c.Say("DATA").substr(0, 3), "354");
        c.Send(message + ".\r\n");
        return c.Line();
    }
};

}  // namespace

TEST_F(MailServiceTest, BothAttachmentFormsReachEveryRecipientAndTheReplyListsThem)
{
    auto c = Greeted();
    std::string bytes = QzServiceEnvelope(QzServiceFrame("by mail", 3000));
    for (const std::string& text : {BlockText(bytes), Base64(bytes)}) {
        // bob is accepted twice as a recipient but listed and stored once, so the two mails leave
        // 2 frames for him, not 4.
        std::string reply = Mail(*c, "alice", {"bob", "carol", "bob"}, Message(text));
        EXPECT_EQ(reply, "250 OK bob;carol");
    }
    EXPECT_EQ(Stored("bob"), 2);
    EXPECT_EQ(Stored("carol"), 2);
    std::string sender;
    CQzFrame frame = OldestFor("carol", &sender);
    EXPECT_EQ(QzServiceText(frame), "by mail");
    EXPECT_EQ(sender, "alice");
    CQzBuffer blob;
    ASSERT_EQ(frame.GetBuff("blob", &blob), qzSuccess);
    EXPECT_EQ(blob.GetLength(), 3000);
    EXPECT_EQ(c->Say("QUIT").substr(0, 3), "221");
}

TEST_F(MailServiceTest, RefusedCommandsAndMailsStoreNothing)
{
    auto c = Greeted();
    // The order counts: no MAIL has been accepted yet, so RCPT and DATA are out of sequence, and
    // the refused MAIL commands leave it that way.
    struct Case {
        const char* pszCommand;
        const char* pszCode;
    } refused[] = {
        {"RCPT TO:<bob>", "503"},                 // before MAIL
        {"DATA", "503"},
        {"MAIL FROM:<alice.example>", "553"},     // not an endpoint name
        {"MAIL FROM:alice", "501"},
        {"BDAT 10", "500"},
        {"VRFY bob", "502"},
    };
    for (const Case& r : refused)
        EXPECT_EQ(c->Say(r.pszCommand).substr(0, 3), r.pszCode) << r.pszCommand;
    // What a reply echoes of an address cannot carry control characters.
    EXPECT_EQ(c->Say("MAIL FROM:<a\rb\x01>"), "553 5.1.7 <a?b?> is not a broker endpoint name");
    EXPECT_EQ(c->Say("MAIL FROM:<alice>").substr(0, 3), "250");
    // Addresses of other mail systems are never relayed.
    for (const char* psz : {"RCPT TO:<bob@example.org>", "RCPT TO:<12345>", "RCPT TO:<sales*>", "RCPT TO:<a_b>"})
        EXPECT_EQ(c->Say(psz).substr(0, 3), "550") << psz;
    // MAIL was accepted but all four recipients were refused; adding bob is enough to make the
    // same command succeed.
    EXPECT_EQ(c->Say("DATA").substr(0, 3), "503");  // no valid recipient
    EXPECT_EQ(c->Say("RCPT TO:<bob>").substr(0, 3), "250");
    EXPECT_EQ(c->Say("DATA").substr(0, 3), "354");
    // Valid Base64 around bytes that are no envelope, so the refusal can come only after the whole
    // mail has been read.
    c->Send(Message(Base64("not an envelope at all")) + ".\r\n");
    EXPECT_EQ(c->Line().substr(0, 3), "554");
    // A mail without an attachment, on the same connection.
    EXPECT_EQ(Mail(*c, "alice", {"bob"}, "Subject: plain\r\n\r\nhello\r\n").substr(0, 3), "554");
    EXPECT_EQ(Stored("bob"), 0);
    EXPECT_EQ(c->Say("NOOP").substr(0, 3), "250");
}

TEST_F(MailServiceTest, ANameConnectedElsewhereOrCredentialsStopTheMail)
{
    // Mail still expects 250 for MAIL FROM:<alice>; the name held elsewhere shows only in the
    // final reply.
    HoldName("alice");
    {
        auto c = Greeted();
        std::string reply = Mail(*c, "alice", {"bob"}, Message(BlockText(QzServiceEnvelope(QzServiceFrame("x")))));
        EXPECT_EQ(reply.substr(0, 3), "550") << reply;
    }
    CQzCredentials credentials;
    m_context.pCredentials = &credentials;
    Start();
    auto c = Greeted();
    // dave is not held by another connection, so the refusal comes from the credentials, and
    // already at the first command.
    EXPECT_EQ(c->Say("MAIL FROM:<dave>").substr(0, 3), "530");
    EXPECT_EQ(Stored("bob"), 0);
}

TEST_F(MailServiceTest, OverlongInputEndsTheConnection)
{
    {
        auto c = Greeted();
        EXPECT_EQ(c->Say("NOOP " + std::string(600, 'x')).substr(0, 3), "500");
        EXPECT_EQ(c->Line(), "<closed>");
    }
    // Lowered before the next client connects, without another Start; the 200000-byte blob is far
    // beyond it.
    m_settings.nMaxFrameBytes = 4096;
    auto c = Greeted();
    EXPECT_EQ(c->Say("MAIL FROM:<alice>").substr(0, 3), "250");
    EXPECT_EQ(c->Say("RCPT TO:<bob>").substr(0, 3), "250");
    EXPECT_EQ(c->Say("DATA").substr(0, 3), "354");
    c->Send(Message(BlockText(QzServiceEnvelope(QzServiceFrame("big", 200000)))) + ".\r\n");
    EXPECT_EQ(c->Line().substr(0, 3), "552");
    EXPECT_EQ(Stored("bob"), 0);
    EXPECT_EQ(m_budget.Used(), 0);
}

TEST_F(MailServiceTest, TheKitsSmtpTransportFillsThePeersReached)
{
    // Transport, block size and mail name are set before Open, because Open already reads the
    // greeting that IsStreaming reports on.
    CQzChannelSocketClient c("127.0.0.1", std::to_string(m_pService->Port()).c_str());
    c.SetTransport(QZ_TRANSPORT_SMTP);
    c.SetRaw(TRUE);
    c.SetMaxBlockSize(512);
    c.SetMailName("alice");
    ASSERT_EQ(c.Open(0, 5000), qzSuccess) << c.GetText();
    EXPECT_TRUE(c.IsStreaming());  // the broker's greeting was recognised
    for (int i = 0; i < 2; ++i) {
        // The empty entry between the commas is skipped, and the names come back joined by
        // semicolons.
        c.SetMailFields("alice", "bob,,carol", "subject", "text", "JWQZFrame.dat");
        CQzFrame frame = QzServiceFrame("mail " + std::to_string(i), 2000);
        ASSERT_EQ(c.SendFrame(frame), qzSuccess) << c.GetText();
        EXPECT_STREQ(c.GetText(), "250 OK bob;carol");
    }
    c.Close();
    EXPECT_EQ(Stored("bob"), 2);
    CQzFrame first = OldestFor("carol");
    EXPECT_EQ(QzServiceText(first), "mail 0");
}

TEST_F(MailServiceTest, AMailPastTheSharedBudgetIsRefusedAndGivesItsShareBack)
{
    CQzByteBudget small(10000);
    // A service of its own, so that the small budget applies instead of the fixture's; port 0 lets
    // the system choose a free port, which Port then tells.
    CQzBrokerMailService service(m_context, &small);
    std::string error;
    ASSERT_EQ(service.Start("127.0.0.1", 0, &error), 0) << error;
    SmtpClient c(service.Port());
    EXPECT_EQ(c.Line().substr(0, 3), "220");
    EXPECT_EQ(c.Say("MAIL FROM:<alice>").substr(0, 3), "250");
    EXPECT_EQ(c.Say("RCPT TO:<bob>").substr(0, 3), "250");
    EXPECT_EQ(c.Say("DATA").substr(0, 3), "354");
    c.Send(Message(BlockText(QzServiceEnvelope(QzServiceFrame("big", 20000)))) + ".\r\n");
    EXPECT_EQ(c.Line().substr(0, 3), "552");
    // Read straight after the reply with no waiting, so the share has to be given back before the
    // 552 goes out.
    EXPECT_EQ(small.Used(), 0);
    EXPECT_EQ(Stored("bob"), 0);
    service.Stop();
}

// A mail's frame is walked and its decoded cost counted before it is decoded: one holding more
// nested frames than allowed, or costing more than the decoded budget left, is refused with 552,
// stores nothing and leaves the budget as it was.
TEST_F(MailServiceTest, AFrameCostingTooMuchDecodedIsRefusedBeforeItIsDecoded)
{
    CQzByteBudget decoded(100000);
    m_context.pDecodeBudget = &decoded;
    CQzFrame nested, slots, empty;
    for (int n = 0; n < 20000; ++n)
        nested.SetFrame(("f" + std::to_string(n)).c_str(), empty);
    for (int n = 0; n < 2000; ++n)  // some 250000 bytes decoded
        slots.SetLong(("s" + std::to_string(n)).c_str(), n);
    // Each frame meets a new service without a mail budget, so the size of the mail text cannot be
    // what causes the 552.
    for (CQzFrame* pFrame : {&nested, &slots}) {
        CQzBrokerMailService service(m_context, nullptr);
        std::string error;
        ASSERT_EQ(service.Start("127.0.0.1", 0, &error), 0) << error;
        SmtpClient c(service.Port());
        EXPECT_EQ(c.Line().substr(0, 3), "220");
        EXPECT_EQ(Mail(c, "alice", {"bob"}, Message(BlockText(QzServiceEnvelope(*pFrame)))).substr(0, 3), "552");
        EXPECT_EQ(decoded.Used(), 0);
        EXPECT_EQ(Stored("bob"), 0);
        service.Stop();
    }
    // The budget is a local of this test, while the context belongs to the fixture and outlives
    // it.
    m_context.pDecodeBudget = nullptr;
}
