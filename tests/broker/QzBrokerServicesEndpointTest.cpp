// The kit's own endpoints through the broker's HTTP and mail services of the real broker
// process: an HTTP endpoint (type 5) through a real proxy, a mail endpoint (type 3), each
// exchanging frames with TCP endpoints (type 0); and the same mail endpoint against a real mail
// server, whose delivered message Python's email package reads back.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "QzBrokerProcess.h"
#include "QzEndpointHelpers.h"
#include "common/platform/QzRealServers.h"
#include "QzServiceFixture.h"
#include "common/QzTestUtil.h"
#include "qzkernel/QzArray.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzCppEndpoint.h"

namespace {

std::string CodeName(long r)
{
    return static_cast<const char*>(QzGetReturnCodeName(r));
}

// Each test gets a broker of its own with HTTP and mail on free ports and pipes off. The helpers
// open endpoints of the different channel types against it and turn frames into short texts to
// compare.
class BrokerServicesEndpointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The mail line is the one waited for because the output is captured only up to it; the
        // tcp and http ports are read from lines that have to come earlier.
        m_pBroker = std::make_unique<QzBrokerProcess>(
            m_dir.Path(), std::vector<std::string>{"--pipe", "off", "--http", "--http-port", "0", "--mail", "--mail-port", "0"},
            "listening on mail");
        ASSERT_TRUE(m_pBroker->Started()) << m_pBroker->Output() << m_pBroker->Log();
        ASSERT_GT(m_pBroker->ServicePort("http"), 0) << m_pBroker->Output();
        ASSERT_GT(m_pBroker->ServicePort("mail"), 0) << m_pBroker->Output();
    }

    // An endpoint of a channel type, opened.
    std::unique_ptr<CQzCppEndpoint> Open(long nType, const char* pszName, const char* pszPeer, int nPort,
                                         const CQzFrame& extra = CQzFrame(), long nMode = 0)
    {
        // A failure is reported through EXPECT and the endpoint is returned all the same, so a
        // test can use the pointer without a null check.
        CQzFrame params = QzEndpointParameters(nType, pszName, pszPeer, nMode, nPort, extra);
        auto p = std::make_unique<CQzCppEndpoint>(params);
        EXPECT_EQ(qzSuccess, p->GetError()) << pszName;
        long r = p->Open(CQzFrame());
        EXPECT_EQ(qzSuccess, r) << pszName << ": " << CodeName(r) << " " << p->GetLastErrorText();
        return p;
    }

    std::unique_ptr<CQzCppEndpoint> Tcp(const char* pszName, const char* pszPeer)
    {
        return Open(0, pszName, pszPeer, m_pBroker->Port());
    }

    // The frame the TCP endpoint receives within the time.
    static std::string Received(CQzCppEndpoint& endpoint, CQzFrame* pFrame = nullptr)
    {
        // The 10 second timeout stays set on the endpoint afterwards. A failure comes back as the
        // code's name in angle brackets, so a comparison with the expected text shows the reason
        // in its message.
        CQzFrame in;
        endpoint.SetTimeout(10000);
        long r = endpoint.Receive(in, CQzFrame());
        if (r != qzSuccess)
            return "<" + CodeName(r) + ">";
        if (pFrame)
            *pFrame = in;
        return QzServiceText(in);
    }

    // One HTTP exchange: the frame out, the answer in.
    static long Exchange(CQzCppEndpoint& endpoint, CQzFrame frame, CQzFrame* pAnswer)
    {
        // The frame is taken by value so that callers can pass a temporary. When the send fails,
        // its code is returned and *pAnswer stays as it was.
        long r = endpoint.Send(frame, CQzFrame());
        return r != qzSuccess ? r : endpoint.Receive(*pAnswer, CQzFrame());
    }

    // Declared before the broker, so it is destroyed after it: the broker has stopped by the time
    // its database and log folder goes away.
    QzTempDir m_dir;
    std::unique_ptr<QzBrokerProcess> m_pBroker;
};

}  // namespace

TEST_F(BrokerServicesEndpointTest, HttpEndpointThroughARealProxyExchangesFramesWithATcpEndpoint)
{
    QzTempDir proxyDir;
    QzRealServer proxy;
    // StartTinyproxy returns an error text, empty on success. A missing program skips the test,
    // while any other error fails it.
    std::string error = proxy.StartTinyproxy(proxyDir.Path());
    if (error.find("not installed") != std::string::npos)
        GTEST_SKIP() << error;
    ASSERT_EQ(error, "");
    auto alice = Tcp("alice", "bob");
    CQzFrame viaProxy;
    viaProxy.SetString("qz_proxy_address_param", "127.0.0.1");
    viaProxy.SetString("qz_proxy_port_param", proxy.PortText().c_str());
    auto bob = Open(5, "bob", "alice", m_pBroker->ServicePort("http"), viaProxy);

    CQzFrame answer;
    ASSERT_EQ(Exchange(*bob, QzServiceFrame("to alice", 4000), &answer), qzSuccess) << bob->GetLastErrorText();
    long nResp = 0;
    // The answer to a send also carries what waits for bob. Alice has sent nothing yet, so the
    // response code in it says that the queue is empty.
    ASSERT_EQ(answer.GetLong("1*a$resp", &nResp), qzSuccess);
    EXPECT_EQ(nResp, qzNoDataInQueue);
    CQzFrame got;
    EXPECT_EQ(Received(*alice, &got), "to alice");
    CQzBuffer blob;
    ASSERT_EQ(got.GetBuff("blob", &blob), qzSuccess);
    // The blob has the 4000 bytes asked for when the frame was built, so the binary part came
    // through the proxy and the broker at full length.
    EXPECT_EQ(blob.GetLength(), 4000);

    CQzFrame reply = QzServiceFrame("to bob", 2500);
    ASSERT_EQ(alice->Send(reply, CQzFrame()), qzSuccess);
    // An empty frame asks for what waits; the stored frame may take a moment to land (seconds,
    // in a sanitizer build on a loaded machine).
    for (int i = 0; i < 400 && QzServiceText(answer) != "to bob"; ++i) {
        // Each round is a complete HTTP exchange. With 400 rounds and a pause of 50 ms, the loop
        // allows about 20 seconds plus the time of the requests, and it ends as soon as the text
        // is there.
        ASSERT_EQ(Exchange(*bob, CQzFrame(), &answer), qzSuccess) << bob->GetLastErrorText();
        if (QzServiceText(answer) != "to bob")
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(QzServiceText(answer), "to bob");
    EXPECT_TRUE(bob->IsConnected(FALSE));
    // The requests went through the proxy, in the form with the true length.
    EXPECT_NE(QzReadFileBytes(proxyDir.File("tinyproxy.log")).find("_via_proxy.html"), std::string::npos)
        << QzReadFileBytes(proxyDir.File("tinyproxy.log"));
}

TEST_F(BrokerServicesEndpointTest, AnAsynchronousReceiveOverHttpFailsClearlyAndLeavesNoFrameForThePeer)
{
    auto alice = Tcp("alice", "eve");
    // The last argument is mode 1, an asynchronous session. Opening it over HTTP succeeds; it is
    // the receive that fails, with a text that says why.
    auto eve = Open(5, "eve", "alice", m_pBroker->ServicePort("http"), CQzFrame(), 1);
    CQzFrame in;
    EXPECT_EQ(eve->Receive(in, CQzFrame()), qzHTTPError);
    EXPECT_NE(std::string(eve->GetLastErrorText()).find("Asynchronous requests are not served over HTTP"),
              std::string::npos)
        << eve->GetLastErrorText();
    // Nothing should arrive, so this wait always runs its full time and is kept to half a second.
    // A timeout shows that the failed request did not reach alice as a frame.
    alice->SetTimeout(500);
    EXPECT_EQ(alice->Receive(in, CQzFrame()), qzTimeout);
}

TEST_F(BrokerServicesEndpointTest, MailEndpointReachesTcpEndpointsAndListsThePeersReached)
{
    auto carol = Tcp("carol", "mailer");
    auto dave = Tcp("dave", "mailer");
    auto mailer = Open(3, "mailer", "carol", m_pBroker->ServicePort("mail"));
    CQzFrame frame = QzServiceFrame("by mail", 3000);
    // The field goes in as a plain number. Send replaces it in this same frame with an array of
    // the peers reached, which is read back below.
    frame.SetLong("ArrayOfPeerName", 0);
    CQzFrame params;
    // The recipients given with the send take the place of the peer the endpoint was opened with,
    // which was carol alone.
    params.SetString("qz_smtp_to_param", "carol,dave");
    ASSERT_EQ(mailer->Send(frame, params), qzSuccess) << mailer->GetLastErrorText();
    CQzArray peers;
    ASSERT_EQ(frame.GetArray("ArrayOfPeerName", &peers), qzSuccess);
    ASSERT_EQ(peers.GetCount(), 2);
    CQzString name;
    // The names come back in the order of the recipient list.
    peers.GetAt(0, &name);
    EXPECT_STREQ(name, "carol");
    peers.GetAt(1, &name);
    EXPECT_STREQ(name, "dave");
    EXPECT_EQ(Received(*carol), "by mail");
    EXPECT_EQ(Received(*dave), "by mail");
    // A recipient that is no broker peer stops the mail: nothing is relayed or stored.
    params.SetString("qz_smtp_to_param", "carol,someone@example.org");
    CQzFrame second = QzServiceFrame("second");
    // One bad recipient fails the whole send, although carol is a good one. The broker's SMTP
    // reply code 550 reaches the caller in the error text.
    EXPECT_EQ(mailer->Send(second, params), qzSMTPError);
    EXPECT_NE(std::string(mailer->GetLastErrorText()).find("550"), std::string::npos) << mailer->GetLastErrorText();
    mailer->Close();
}

TEST_F(BrokerServicesEndpointTest, TheSameMailEndpointAgainstARealMailServerSendsOneBase64Text)
{
    QzTempDir mailDir;
    QzRealServer sink;
    std::string error = sink.StartMailSink(mailDir.Path());
    if (error.find("not installed") != std::string::npos)
        GTEST_SKIP() << error;
    ASSERT_EQ(error, "");
    // Only the port differs from the broker case: the endpoint has the same type and names but
    // talks to the mail server.
    auto mailer = Open(3, "mailer", "carol", sink.Port());
    CQzFrame frame = QzServiceFrame("to a mail server", 3000);
    CQzFrame params;
    params.SetString("qz_smtp_to_param", "carol@mail.test");
    params.SetString("qz_smtp_subject_param", "a frame");
    ASSERT_EQ(mailer->Send(frame, params), qzSuccess) << mailer->GetLastErrorText();
    mailer->Close();
    std::string message = mailDir.File("mail-1.eml");
    // The server writes the file in its own process, so it may appear after Send has returned. 200
    // rounds of 50 ms allow about 10 seconds.
    for (int i = 0; i < 200 && QzReadFileBytes(message).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string attachment;
    std::string text = QzReadMail(message, &attachment);
    // With exceptions turned off, text that isn't JSON gives a discarded value, and the assertion
    // below can then print what the reader said.
    nlohmann::json mail = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(mail.is_discarded()) << text;
    EXPECT_EQ(mail["Subject"], "a frame");
    EXPECT_EQ(mail["To"], "carol@mail.test");
    EXPECT_EQ(mail["defects"].size(), 0u);
    // The second part is the attachment that holds the frame.
    ASSERT_EQ(mail["parts"].size(), 2u);
    EXPECT_EQ(mail["parts"][1]["filename"], "JWQZFrame.dat");
    // One Base64 text of exactly the envelope: it opens as the frame sent.
    CQzFrame envelope, back;
    ASSERT_EQ(envelope.ConvertFromBuffer(CQzBuffer(attachment.data(), static_cast<long>(attachment.size()))),
              qzSuccess);
    // The attachment isn't the bare frame: the frame sent sits inside the envelope under this
    // field.
    ASSERT_EQ(envelope.GetFrame("1*a$sendfra", &back), qzSuccess);
    EXPECT_EQ(QzServiceText(back), "to a mail server");
    CQzBuffer whole;
    // Writing the opened envelope out again gives its exact size. An attachment with extra bytes
    // at the end could still open, but it would be longer than this.
    envelope.ConvertToBuffer(whole);
    EXPECT_EQ(static_cast<long>(attachment.size()), whole.GetLength());
}
