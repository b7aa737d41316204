/*
 * Checks the SMTP transport of the socket channel, which sends a frame as the Base64 attachment of
 * a mail. The server's greeting decides the form: after the broker's greeting the envelope goes
 * out as padded 512-byte blocks of 684 characters each, otherwise as one text in lines of 76. Most
 * tests talk to a scripted server that answers from a table and compare its transcript with the
 * expected bytes. Others use a real mail server and read the delivered message back, or call the
 * mail text helpers directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "QzTestPeer.h"
#include "common/QzTestUtil.h"
#include "common/platform/QzRealServers.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzBase64.h"
#include "qzlink/QzChannelSocketClient.h"
#include "qzlink/QzMailText.h"

namespace {

// A client that gets this greeting reports IsStreaming; with the real server's greeting it does
// not.
const char kBrokerGreeting[] = "220 mx.test ESMTP Korvale Tarnwell Broker SMTP Service Ready";
// The closing boundary belongs to the mark, so the scripted server does not stop at a lone "."
// earlier in the data.
const char kEndOfData[] = "\r\n\r\n--unique-boundary-1--\r\n\r\n.\r\n";
// Base64 turns 3 bytes into 4 characters: 512 bytes are 170 full triples and 2 bytes over, so 171
// * 4 = 684 characters with one "=" at the end.
const int kBlockText = 684;

// A socket client set up as the calling endpoint sets up the SMTP transport, with the mail
// fields an endpoint "E" gives it.
void SetUpSmtpClient(CQzChannelSocketClient& c)
{
    c.SetTransport(QZ_TRANSPORT_SMTP);
    c.SetRaw(TRUE);
    // A block of 512 bytes encodes to the kBlockText characters that the streaming tests count on.
    c.SetMaxBlockSize(512);
    c.SetMailName("E");
    // The empty entry between the two commas must not produce a recipient. The text mixes bare LF
    // with CR LF and has lines that start with ".", so both line ends and dots have to be
    // rewritten on the way out.
    c.SetMailFields("sender@kit.test", "alpha@peer.test,,beta@peer.test", "Frame for the peers",
                    "Hello\n.\n.hidden\r\nend", "JWQZFrame.dat");
}

CQzFrame SampleFrame(size_t nBuffBytes)
{
    CQzFrame frame;
    std::string bytes(nBuffBytes, '\0');
    // Since 7 and 256 share no factor, 256 bytes in a row run through every byte value, including
    // zeros and line ends.
    for (size_t i = 0; i < nBuffBytes; ++i)
        bytes[i] = static_cast<char>(i * 7 + 3);
    EXPECT_EQ(frame.SetString("order.customer", "Ada"), qzSuccess);
    EXPECT_EQ(frame.SetLong("order.lines.0.qty", 12), qzSuccess);
    EXPECT_EQ(frame.SetBuff("order.blob", CQzBuffer(bytes.data(), static_cast<long>(bytes.size()))), qzSuccess);
    return frame;
}

// The serialized envelope of a frame as the channel builds it for one buffer.
std::string EnvelopeBytes(CQzFrame& frame)
{
    // The tests call this after the send and compare the result with what arrived, so a frame has
    // to serialize to the same bytes each time.
    CQzFrame envelope;
    EXPECT_EQ(envelope.SetFrame(QZ_ENVELOPE_SLOT, frame), qzSuccess);
    CQzBuffer buff;
    EXPECT_EQ(envelope.ConvertToBufferWithFiles(buff), qzSuccess);
    return std::string(buff.GetData(), static_cast<size_t>(buff.GetLength()));
}

// The shape of a date text: "DD Mon YYYY hh:mm:ss".
bool IsDateText(const std::string& text)
{
    // "9", "A" and "a" stand for a digit, a capital and a small letter; other characters must
    // match as they are. Only the shape counts, so "99 Zzz 0000 99:99:99" would pass.
    const char shape[] = "99 Aaa 9999 99:99:99";
    // sizeof counts the terminating zero, so the text must have 20 characters.
    if (text.size() != sizeof(shape) - 1)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool bFits = shape[i] == '9' ? (c >= '0' && c <= '9')
                     : shape[i] == 'A' ? (c >= 'A' && c <= 'Z')
                     : shape[i] == 'a' ? (c >= 'a' && c <= 'z')
                                       : c == shape[i];
        if (!bFits)
            return false;
    }
    return true;
}

// What a scripted mail server answers, a line each without its CR LF; an empty answer says
// nothing at all (the client waits in vain).
struct SQzMailReplies {
    // With this default a server built without arguments puts the client into streaming mode.
    std::string greeting = kBrokerGreeting;
    std::string helo = "250 mx.test";
    std::string mail = "250 OK";
    std::string rcpt = "250 OK";
    std::string data = "354 End data with <CR><LF>.<CR><LF>";
    std::string end = "250 OK;alpha;beta";
    std::string quit = "221 Bye";
};

// A scripted mail server on loopback: it greets, answers each command from its table, takes
// the data up to its end, and records everything it received.
class QzScriptedMailServer {
public:
    // The script captures a copy, because the default argument is a temporary that is gone once
    // the constructor returns, while the conversation still needs the replies.
    explicit QzScriptedMailServer(const SQzMailReplies& replies = SQzMailReplies())
        : m_peer([replies](QzTestPeer& p, int fd) { Run(p, fd, replies); })
    {
    }

    std::string PortText() const { return m_peer.PortText(); }
    // Everything the client sent, once the conversation is over.
    std::string Transcript()
    {
        // Release comes first, because a script holding back an empty answer would otherwise keep
        // Join waiting for up to 5 seconds. The client should have closed by then, since the
        // script records its text when its command loop ends.
        m_peer.Release();
        EXPECT_TRUE(m_peer.Join());
        return m_peer.Received();
    }

private:
    static bool Answer(QzTestPeer& p, int fd, const std::string& reply)
    {
        if (reply.empty()) {
            // The false result ends the conversation even when the wait was released early, so a
            // withheld answer is not followed by more commands.
            p.WaitForRelease(5000);
            return false;
        }
        return QzTestPeer::SendAll(fd, reply + "\r\n");
    }

    static const std::string& ReplyTo(const std::string& command, const SQzMailReplies& r)
    {
        // Static because the function returns a reference, which must outlive the call.
        static const std::string unknown = "500 Command unrecognized";
        // HELO, MAIL FROM and RCPT TO match by their beginning, since an argument follows. DATA
        // and QUIT include the line end and therefore match just the bare command.
        const std::pair<const char*, const std::string*> table[] = {
            {"HELO ", &r.helo}, {"MAIL FROM:", &r.mail}, {"RCPT TO:", &r.rcpt}, {"DATA\r\n", &r.data}, {"QUIT\r\n", &r.quit}};
        for (const auto& entry : table) {
            if (command.compare(0, std::strlen(entry.first), entry.first) == 0)
                return *entry.second;
        }
        return unknown;
    }

    static void Run(QzTestPeer& p, int fd, const SQzMailReplies& r)
    {
        std::string all;
        // After a greeting other than 220 the script ends without reading a command, so the
        // transcript stays empty.
        bool bGoOn = Answer(p, fd, r.greeting) && r.greeting.compare(0, 3, "220") == 0;
        while (bGoOn) {
            std::string command = QzTestPeer::RecvUntil(fd, "\r\n");
            // Nothing more came from the client, so the conversation is over even without a QUIT.
            if (command.empty())
                break;
            all += command;
            const std::string& reply = ReplyTo(command, r);
            // QUIT is answered before the loop ends, so the client can still read the reply.
            bGoOn = Answer(p, fd, reply) && command != "QUIT\r\n";
            // A refusal such as 554 leaves the server reading commands, because the client then
            // sends no data.
            if (bGoOn && command == "DATA\r\n" && reply.compare(0, 3, "354") == 0) {
                // The mail is taken in one piece, so a line of its text is not mistaken for a
                // command. It follows the commands in the transcript without any separator.
                all += QzTestPeer::RecvUntil(fd, kEndOfData, 10000);
                bGoOn = Answer(p, fd, r.end);
            }
        }
        p.SetReceived(all);
    }

    QzTestPeer m_peer;
};

// Waits in every exchange are lowered so that a silent server shows quickly.
class QzChannelSmtpTest : public ::testing::Test {
protected:
    void SetUp() override { m_nSaved = QzSetInternalTimeout(1000); }
    void TearDown() override { QzSetInternalTimeout(m_nSaved); }
    int m_nSaved = 0;
};

}  // namespace

TEST(QzMailTextTest, DateTextHasNeitherWeekdayNorZone)
{
    EXPECT_STREQ(QzMailDateText(CQzDateTime(2001, 3, 5, 14, 7, 9)), "05 Mar 2001 14:07:09");
    EXPECT_STREQ(QzMailDateText(CQzDateTime(1999, 12, 31, 23, 59, 59)), "31 Dec 1999 23:59:59");
    // Month 13 has no name: its place stays empty between two spaces, and the rest is written as
    // usual.
    EXPECT_STREQ(QzMailDateText(CQzDateTime(2024, 13, 1, 0, 0, 0)), "01  2024 00:00:00");
}

TEST(QzMailTextTest, BodyTextCannotEndTheDataEarly)
{
    // CR, LF and CR LF each become CR LF, and a "." at the start of a line is doubled, because a
    // line holding just "." ends the data in SMTP. So "a\r.\rb" becomes "a\r\n..\r\nb", while the
    // dot inside "a.b" stays single.
    const struct {
        const char* pszText;
        const char* pszBody;
    } cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {".", ".."},
        {"a\r\n.\r\nb", "a\r\n..\r\nb"},
        {"a\n.\nb", "a\r\n..\r\nb"},
        {"a\r.\rb", "a\r\n..\r\nb"},
        {".lead\n..two", "..lead\r\n...two"},
        {"a.b\n", "a.b\r\n"},
        {"\n\n.", "\r\n\r\n.."},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(QzMailBodyText(c.pszText), c.pszBody) << c.pszText;
}

TEST(QzMailTextTest, LineTextRefusesLineEnds)
{
    EXPECT_TRUE(QzIsMailLineText("someone@peer.test"));
    EXPECT_TRUE(QzIsMailLineText(""));
    // A line end inside a value would start a command or header line of its own, so one CR or LF
    // anywhere is enough to refuse it.
    EXPECT_FALSE(QzIsMailLineText("a\r\nRCPT TO:<b>"));
    EXPECT_FALSE(QzIsMailLineText("a\nb"));
    EXPECT_FALSE(QzIsMailLineText("a\r"));
}

TEST_F(QzChannelSmtpTest, BrokerServiceTakesTheEnvelopeAsPaddedBlocks)
{
    SQzMailReplies replies;
    // The client has to take 251 as an acceptance just like 250.
    replies.rcpt = "251 User not local; will forward";
    QzScriptedMailServer server(replies);
    CQzChannelSocketClient c("127.0.0.1", server.PortText().c_str());
    SetUpSmtpClient(c);
    ASSERT_EQ(c.Open(0, 2000), qzSuccess);
    EXPECT_TRUE(c.IsStreaming());
    CQzFrame frame = SampleFrame(1500);
    ASSERT_EQ(c.SendFrame(frame), qzSuccess) << c.GetText();
    // After a send the text holds the server's reply to the end of the data.
    EXPECT_STREQ(c.GetText(), "250 OK;alpha;beta");
    EXPECT_TRUE(c.IsConnected());
    EXPECT_EQ(c.Close(), qzSuccess);
    std::string all = server.Transcript();

    // The mail name with a fixed suffix forms the HELO name, and the empty recipient entry leaves
    // no RCPT TO.
    const std::string commands =
        "HELO E.qz_client_kit\r\nMAIL FROM:<sender@kit.test>\r\nRCPT TO:<alpha@peer.test>\r\n"
        "RCPT TO:<beta@peer.test>\r\nDATA\r\n";
    ASSERT_EQ(all.compare(0, commands.size(), commands), 0) << all;
    // The time of sending cannot be known beforehand, so the date is cut out of the transcript,
    // checked for its shape and put into the expected head. The 8 skipped characters are the line
    // end and "Date: ".
    size_t nDate = all.find("\r\nDate: ");
    ASSERT_NE(nDate, std::string::npos);
    std::string date = all.substr(nDate + 8, all.find("\r\n", nDate + 8) - nDate - 8);
    EXPECT_TRUE(IsDateText(date)) << date;
    // The To line keeps the recipient list as it was given, double comma included, and the text
    // appears with CR LF line ends and doubled leading dots.
    const std::string head =
        "From: E <sender@kit.test>\r\n"
        "X-Mailer: Korvale QZ Sendmail 1.0\r\n"
        "X-Accept-Language: fr\r\n"
        "MIME-Version: 1.0\r\n"
        "To: alpha@peer.test,,beta@peer.test\r\n"
        "Subject: Frame for the peers\r\n"
        "Date: " + date + "\r\n"
        "Content-type: multipart/mixed; Boundary=unique-boundary-1\r\n"
        "Content-Disposition: inline\r\n"
        "\r\n"
        "--unique-boundary-1\r\n"
        "Content-Type: text/plain; charset=iso-8859-1\r\n"
        "Content-Disposition: inline\r\n"
        "Content-Transfer-Encoding: 8bit\r\n"
        "\r\n"
        "Hello\r\n..\r\n..hidden\r\nend\r\n"
        "\r\n"
        "--unique-boundary-1\r\n"
        "Content-type: application/octet-stream; name=JWQZFrame.dat\r\n"
        "Content-Disposition: attachment; filename=JWQZFrame.dat\r\n"
        "Content-transfer-encoding: base64\r\n"
        "\r\n";
    ASSERT_EQ(all.compare(commands.size(), head.size(), head), 0) << all.substr(commands.size(), head.size());
    const std::string tail = std::string(kEndOfData) + "QUIT\r\n";
    // Makes sure that something lies between head and tail; otherwise the length subtracted below
    // would wrap around.
    ASSERT_GT(all.size(), commands.size() + head.size() + tail.size());
    ASSERT_EQ(all.compare(all.size() - tail.size(), tail.size(), tail), 0);
    std::string text = all.substr(commands.size() + head.size(), all.size() - commands.size() - head.size() - tail.size());

    std::string envelope = EnvelopeBytes(frame);
    // Rounds up to whole blocks: an envelope of 1600 bytes would need 4 blocks, thus 2736
    // characters.
    size_t nBlocks = (envelope.size() + 511) / 512;
    ASSERT_EQ(text.size(), nBlocks * kBlockText);
    for (size_t i = 0; i < nBlocks; ++i) {
        std::string group = text.substr(i * kBlockText, kBlockText);
        EXPECT_EQ(group.find_first_of("\r\n"), std::string::npos);
        // The last two characters are compared with the first of them plus "=", so the final one
        // must be "=". With the next check this gives exactly one "=", which means that each
        // group, the last included, holds a full 512 bytes.
        EXPECT_EQ(group.substr(kBlockText - 2), group.substr(kBlockText - 2, 1) + "=") << i;
        EXPECT_NE(group[kBlockText - 2], '=') << i;
    }
    // The groups put back to back decode in one piece, as the broker's service reads them.
    std::string decoded(nBlocks * 512, '\0');
    CQzBase64 codec;
    // The codec has to read on past the "=" that ends each group, since the groups are decoded as
    // one text.
    ASSERT_EQ(codec.Decode(text.data(), static_cast<int>(text.size()), &decoded[0], static_cast<int>(decoded.size())),
              qzSuccess);
    // Bytes beyond the envelope fill up the last block and are not compared.
    EXPECT_EQ(decoded.substr(0, envelope.size()), envelope);
}

TEST_F(QzChannelSmtpTest, RepliesOfSeveralLinesAreReadWhole)
{
    SQzMailReplies replies;
    // A hyphen after the code announces another line. The broker's name stands in the middle line,
    // so a client that read just the first or the last line would not stream, and leftover lines
    // would pass for the answer to HELO.
    replies.greeting = "220-mx.test first line\r\n220-Korvale Tarnwell Broker SMTP Service Ready\r\n220 last line";
    replies.helo = "250-mx.test\r\n250 SIZE 1000000";
    replies.end = "250-queued\r\n250 OK;alpha";
    QzScriptedMailServer server(replies);
    CQzChannelSocketClient c("127.0.0.1", server.PortText().c_str());
    SetUpSmtpClient(c);
    ASSERT_EQ(c.Open(0, 2000), qzSuccess) << c.GetText();
    EXPECT_TRUE(c.IsStreaming());
    CQzFrame frame = SampleFrame(10);
    ASSERT_EQ(c.SendFrame(frame), qzSuccess) << c.GetText();
    // Of a reply with several lines the text keeps the last one.
    EXPECT_STREQ(c.GetText(), "250 OK;alpha");
    EXPECT_EQ(c.Close(), qzSuccess);
    std::string all = server.Transcript();
    const std::string start = "HELO E.qz_client_kit\r\nMAIL FROM:<sender@kit.test>\r\n";
    EXPECT_EQ(all.compare(0, start.size(), start), 0) << all;
    EXPECT_EQ(all.compare(all.size() - 6, 6, "QUIT\r\n"), 0);
}

TEST_F(QzChannelSmtpTest, FailedStepsGiveTheirCodesAndTexts)
{
    // Names the call that is expected to fail; the calls before it must succeed.
    enum Step { kOpen, kSend, kClose };
    // A refusal up to DATA closes the channel. After a refused end of data the conversation is in
    // step again and the channel stays connected. A refused QUIT leaves its text, but Close still
    // succeeds.
    const struct {
        const char* pszName;
        // A pointer to member picks the one reply that the case replaces.
        std::string SQzMailReplies::*pReply;
        const char* pszReply;
        Step step;
        long nCode;
        const char* pszText;  // null: the text is not looked at
        bool bConnected;
    } cases[] = {
        {"greeting", &SQzMailReplies::greeting, "554 No service here", kOpen, qzSMTPError,
         "Error during SMTPOpen: SMTP error string=554 No service here", false},
        {"silent greeting", &SQzMailReplies::greeting, "", kOpen, qzInternalTimeout, nullptr, false},
        {"HELO", &SQzMailReplies::helo, "501 Bad name", kOpen, qzSMTPError,
         "Error during SMTPOpen: SMTP error string=501 Bad name", false},
        {"silent HELO", &SQzMailReplies::helo, "", kOpen, qzInternalTimeout, nullptr, false},
        {"MAIL FROM", &SQzMailReplies::mail, "550 Sender refused", kSend, qzSMTPError,
         "Error during SMTPInitSend: SMTP error string=550 Sender refused", false},
        {"RCPT TO", &SQzMailReplies::rcpt, "550 No such user", kSend, qzSMTPError,
         "Error during SMTPInitSend: SMTP error string=550 No such user", false},
        {"DATA", &SQzMailReplies::data, "554 No valid recipients", kSend, qzSMTPError,
         "Error during SMTPInitSend: SMTP error string=554 No valid recipients", false},
        {"end of data", &SQzMailReplies::end, "552 Too much mail data", kSend, qzSMTPError,
         "Error during SMTPUninitSend: SMTP error string=552 Too much mail data", true},
        {"QUIT", &SQzMailReplies::quit, "500 What", kClose, qzSuccess,
         "Error during SMTPClose: SMTP error string=500 What", false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.pszName);
        SQzMailReplies replies;
        // A refused QUIT, sent when a failure closes the channel, leaves the failure's text.
        replies.quit = "554 Not now";
        // Has to follow the assignment to quit, or the QUIT case would lose its own reply.
        replies.*t.pReply = t.pszReply;
        QzScriptedMailServer server(replies);
        CQzChannelSocketClient c("127.0.0.1", server.PortText().c_str());
        SetUpSmtpClient(c);
        CQzFrame frame = SampleFrame(10);
        // r carries the result of the last call made, so a single check serves all three steps.
        long r = c.Open(0, 2000);
        if (t.step != kOpen) {
            ASSERT_EQ(r, qzSuccess);
            r = c.SendFrame(frame);
        }
        if (t.step == kClose) {
            ASSERT_EQ(r, qzSuccess);
            r = c.Close();
        }
        EXPECT_EQ(r, t.nCode);
        if (t.pszText) {
            EXPECT_STREQ(c.GetText(), t.pszText);
        }
        EXPECT_EQ(c.IsConnected(), t.bConnected);
        // Ends the conversation for the case that is still connected, so that the server's script
        // can finish.
        c.Close();
        server.Transcript();
    }
}

TEST_F(QzChannelSmtpTest, TextsThatWouldLeaveTheirLineAreRefusedBeforeAnythingIsSent)
{
    // With 510 characters the address makes a MAIL FROM line of 524, more than the 512 that SMTP
    // allows for a command line.
    const std::string longAddress = std::string(500, 'a') + "@peer.test";
    const struct {
        const char* pszName;
        std::function<void(CQzChannelSocketClient&)> change;
        // The display name goes into HELO and is therefore checked by Open; the other fields are
        // first used by SendFrame.
        bool bAtOpen;
    } cases[] = {
        {"display name", [](CQzChannelSocketClient& c) { c.SetMailName("E\r\nMAIL FROM:<x@evil.test>"); }, true},
        {"long display name", [&](CQzChannelSocketClient& c) { c.SetMailName(longAddress.c_str()); }, true},
        {"sender", [](CQzChannelSocketClient& c) { c.SetMailFields("a@kit.test>\r\nRCPT TO:<x@evil.test", "b@peer.test", "s", "t", "f"); }, false},
        {"recipients", [](CQzChannelSocketClient& c) { c.SetMailFields("a@kit.test", "b@peer.test\nx@evil.test", "s", "t", "f"); }, false},
        {"subject", [](CQzChannelSocketClient& c) { c.SetMailFields("a@kit.test", "b@peer.test", "s\r\nBcc: x@evil.test", "t", "f"); }, false},
        {"file name", [](CQzChannelSocketClient& c) { c.SetMailFields("a@kit.test", "b@peer.test", "s", "t", "f\rX: y"); }, false},
        {"long sender", [&](CQzChannelSocketClient& c) { c.SetMailFields(longAddress.c_str(), "b@peer.test", "s", "t", "f"); }, false},
        {"long second recipient", [&](CQzChannelSocketClient& c) { c.SetMailFields("a@kit.test", ("b@peer.test," + longAddress).c_str(), "s", "t", "f"); }, false},
        {"text posing as a part", [](CQzChannelSocketClient& c) { c.SetMailFields("a@kit.test", "b@peer.test", "s", "hi\r\n--unique-boundary-1\r\nContent-type: x", "f"); }, false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.pszName);
        QzScriptedMailServer server;
        CQzChannelSocketClient c("127.0.0.1", server.PortText().c_str());
        SetUpSmtpClient(c);
        // Runs after the common setup, so it replaces fields that were valid.
        t.change(c);
        CQzFrame frame = SampleFrame(10);
        if (t.bAtOpen) {
            EXPECT_EQ(c.Open(0, 2000), qzInvalidParameter);
            EXPECT_FALSE(c.IsConnected());
            // Not even HELO or QUIT went out.
            EXPECT_EQ(server.Transcript(), "");
            continue;
        }
        ASSERT_EQ(c.Open(0, 2000), qzSuccess);
        EXPECT_EQ(c.SendFrame(frame), qzInvalidParameter);
        // The fields are refused before MAIL FROM, so the server is still waiting for a command
        // and the connection remains usable.
        EXPECT_TRUE(c.IsConnected());
        EXPECT_EQ(c.Close(), qzSuccess);
        // This also holds for the long second recipient: the valid first one is not announced
        // before the whole list has been checked.
        EXPECT_EQ(server.Transcript(), "HELO E.qz_client_kit\r\nQUIT\r\n");
    }
}

TEST_F(QzChannelSmtpTest, GetBuffDecodesOneBlockOf684Characters)
{
    std::string block(512, '\0');
    // Counts down from 255 and wraps, so each byte value occurs twice in the block.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(255 - i);
    CQzBase64 codec;
    std::string text(kBlockText, '\0');
    ASSERT_EQ(codec.Encode(block.data(), 512, &text[0], kBlockText), qzSuccess);
    QzTestPeer peer([&](QzTestPeer& p, int fd) {
        QzTestPeer::SendAll(fd, std::string(kBrokerGreeting) + "\r\n");
        QzTestPeer::RecvUntil(fd, "\r\n");
        // Reply and block leave in one send, so the client may receive them together and must keep
        // what follows the reply's line end for GetBuff.
        QzTestPeer::SendAll(fd, "250 hello\r\n" + text);
        p.WaitForRelease();
    });
    CQzChannelSocketClient c("127.0.0.1", peer.PortText().c_str());
    SetUpSmtpClient(c);
    ASSERT_EQ(c.Open(0, 2000), qzSuccess);
    // The buffer and the flag start with other values to show that GetBuff replaces both.
    CQzBuffer buff("xy", 2);
    int bLast = 1;
    ASSERT_EQ(c.GetBuff(buff, &bLast), qzSuccess);
    // A full block does not say whether it is the last, so the flag comes back as 0.
    EXPECT_EQ(bLast, 0);
    ASSERT_EQ(buff.GetLength(), 512);
    EXPECT_EQ(std::string(buff.GetData(), 512), block);
    peer.Release();
}

TEST_F(QzChannelSmtpTest, StreamedBlockLongerThanTheLargestIsRefused)
{
    CQzChannelSocketClient c("127.0.0.1", "25");
    SetUpSmtpClient(c);
    // The two lengths just outside the range of 1 to 512. The client was never opened, so the
    // length is checked before the connection.
    for (long n : {0L, 513L}) {
        CQzBuffer buff(nullptr, n);
        EXPECT_EQ(c.PutBuff(buff, TRUE), qzBuffError) << n;
    }
    EXPECT_EQ(c.GetBytesWritten(), 0);
}

namespace {

// A real mail server from Debian (aiosmtpd) on a free loopback port, started for one test and
// stopped after it (under Wine, the one started beside the test program); every message it
// accepts lands in its folder. The waits keep their default bound: the server answers at once,
// and a loaded machine may be slow.
class QzChannelSmtpServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error = m_sink.StartMailSink(m_dir.Path());
        // A server that is not installed skips the test, while any other failure to start it fails
        // the test.
        if (QzRealServerIsAbsent(error))
            GTEST_SKIP() << error;
        ASSERT_EQ(error, "");
        m_port = m_sink.PortText();
        // Read before the first send, because the folder may already hold messages from earlier
        // tests.
        m_nFirst = QzNextMailNumber(m_sink.Folder());
    }

    // A file of the nth message this test sent.
    std::string MailFile(int n, const char* pszExtension) const
    {
        // n counts from 1: with m_nFirst at 4, the second message is "mail-5".
        return m_sink.Folder() + "/mail-" + std::to_string(m_nFirst + n - 1) + pszExtension;
    }

    // The nth message this test sent as Python's email package reads it; its attachment's
    // bytes go to *pAttachment.
    nlohmann::json ReadMail(int n, std::string* pAttachment)
    {
        std::string text = QzReadMail(MailFile(n, ".eml"), pAttachment);
        // The last argument turns exceptions off; text that is not JSON gives a discarded value,
        // which the is_object check catches.
        return nlohmann::json::parse(text, nullptr, false);
    }

    QzTempDir m_dir;
    QzRealServer m_sink;
    std::string m_port;
    int m_nFirst = 1;
};

}  // namespace

TEST_F(QzChannelSmtpServerTest, RealServerDeliversTheEnvelopeAsTheAttachment)
{
    CQzChannelSocketClient c("127.0.0.1", m_port.c_str());
    SetUpSmtpClient(c);
    ASSERT_EQ(c.Open(0, 5000), qzSuccess) << c.GetText();
    EXPECT_FALSE(c.IsStreaming());
    // Large enough for a Base64 text far longer than the line a mail server accepts.
    CQzFrame frame = SampleFrame(3000);
    ASSERT_EQ(c.SendFrame(frame), qzSuccess) << c.GetText();
    EXPECT_STREQ(c.GetText(), "250 Message accepted for delivery");
    CQzFrame second = SampleFrame(5);
    // A second frame on the same connection becomes a message of its own, without a new HELO from
    // the test.
    ASSERT_EQ(c.SendFrame(second), qzSuccess) << c.GetText();
    EXPECT_EQ(c.Close(), qzSuccess);

    nlohmann::json facts = nlohmann::json::parse(QzReadFileBytes(MailFile(1, ".json")), nullptr, false);
    // To an ordinary server the client names its host, unlike the name made from the mail name
    // that the broker's service gets.
    EXPECT_EQ(facts["helo"], std::string(CQzChannelSocket::GetHostOfficialName()));
    EXPECT_EQ(facts["from"], "sender@kit.test");
    EXPECT_EQ(facts["to"], nlohmann::json({"alpha@peer.test", "beta@peer.test"}));

    std::string attachment;
    nlohmann::json mail = ReadMail(1, &attachment);
    ASSERT_TRUE(mail.is_object());
    EXPECT_EQ(mail["From"], "E <sender@kit.test>");
    EXPECT_EQ(mail["To"], "alpha@peer.test,,beta@peer.test");
    EXPECT_EQ(mail["Subject"], "Frame for the peers");
    EXPECT_EQ(mail["X-Mailer"], "Korvale QZ Sendmail 1.0");
    EXPECT_EQ(mail["X-Accept-Language"], "fr");
    EXPECT_EQ(mail["MIME-Version"], "1.0");
    EXPECT_TRUE(IsDateText(mail["Date"].get<std::string>())) << mail["Date"];
    EXPECT_EQ(mail["content_type"], "multipart/mixed");
    EXPECT_EQ(mail["boundary"], "unique-boundary-1");
    EXPECT_EQ(mail["defects"], nlohmann::json::array());
    ASSERT_EQ(mail["parts"].size(), 2u);
    EXPECT_EQ(mail["parts"][0]["content_type"], "text/plain");
    // The "." line of the text arrives as it was given and did not end the message.
    EXPECT_EQ(mail["parts"][0]["text"], "Hello\n.\n.hidden\nend\n");
    EXPECT_EQ(mail["parts"][1]["content_type"], "application/octet-stream");
    EXPECT_EQ(mail["parts"][1]["filename"], "JWQZFrame.dat");
    EXPECT_EQ(mail["parts"][1]["encoding"], "base64");
    EXPECT_EQ(mail["parts"][1]["defects"], nlohmann::json::array());
    // Outside streaming nothing is padded, so the attachment equals the envelope to the last byte.
    EXPECT_EQ(attachment, EnvelopeBytes(frame));

    // The one Base64 text travels in lines of 76 characters, the last one shorter.
    std::string raw = QzReadFileBytes(MailFile(1, ".eml"));
    const std::string partHead = "Content-transfer-encoding: base64\r\n\r\n";
    size_t nText = raw.find(partHead) + partHead.size();
    // Cuts the Base64 text out between the head of its part and the blank line before the closing
    // boundary, so its last line has no line end here.
    std::string text = raw.substr(nText, raw.find("\r\n\r\n--unique-boundary-1--") - nText);
    size_t nLines = 0;
    for (size_t at = 0; at <= text.size(); ++nLines) {
        size_t nEnd = std::min(text.find("\r\n", at), text.size());
        if (nEnd < text.size()) {
            EXPECT_EQ(nEnd - at, 76u) << nLines;
        } else {
            EXPECT_LE(nEnd - at, 76u);
        }
        // Steps over the CR LF. After the last line this goes past the end of the text and stops
        // the loop.
        at = nEnd + 2;
    }
    // A line of 76 characters holds 57 bytes, rounded up: 3100 bytes would give 54 full lines and
    // one with the remaining 22 bytes.
    EXPECT_EQ(nLines, (EnvelopeBytes(frame).size() + 56) / 57);

    ReadMail(2, &attachment);
    EXPECT_EQ(attachment, EnvelopeBytes(second));
}
