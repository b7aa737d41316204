// The broker's HTTP service in the test's process, reached by the kit's HTTP transport (the
// socket client as the calling endpoint sets it up, directly and in the absolute-URL form a
// proxy receives) and by raw requests that break the protocol.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "QzRawClient.h"
#include "QzServiceFixture.h"
#include "qzbroker/QzBrokerHttpService.h"
#include "qzbroker/QzCredentials.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzFileRef.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzChannelSocketClient.h"

namespace {

// A raw connection whose reads give up after 10 s of silence.
int RawConnect(int nPort)
{
    int fd = QzRawConnect(nPort);
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
}

// Everything the server sends until it closes (or 10 s of silence).
std::string ReadToClose(int fd)
{
    std::string all;
    char buf[4096];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0)
            return n == 0 ? all : all + "<no close>";
        all.append(buf, static_cast<size_t>(n));
    }
}

// The serialized envelope of the frame in 512-byte pieces, the last one padded.
std::string Pieces(CQzFrame frame)
{
    std::string body = QzServiceEnvelope(frame);
    body.resize((body.size() + 511) / 512 * 512, 'x');
    return body;
}

class HttpServiceTest : public QzOneServiceFixture<CQzBrokerHttpService> {
protected:
    std::string Port() const { return std::to_string(m_pService->Port()); }

    // The kit's HTTP transport for an endpoint; with bAbsolute, in the form that a proxy
    // receives (the service stands in the proxy's place).
    std::unique_ptr<CQzChannelSocketClient> Client(const char* pszName, const char* pszPeer, const char* pszMode = "0",
                                                   bool bAbsolute = false)
    {
        auto p = std::make_unique<CQzChannelSocketClient>("127.0.0.1", Port().c_str());
        p->SetTransport(QZ_TRANSPORT_HTTP);
        p->SetRaw(TRUE);
        p->SetMaxBlockSize(512);
        p->SetUrlParts(pszName, pszPeer, pszMode);
        if (bAbsolute)
            p->SetProxyAddress("127.0.0.1");
        EXPECT_EQ(p->Open(0, 5000), qzSuccess);
        return p;
    }

    // One exchange: the frame out, the answer back.
    static long Exchange(CQzChannelSocketClient& c, CQzFrame frame, CQzFrame* pAnswer)
    {
        long r = c.SendFrame(frame);
        return r != qzSuccess ? r : c.RecvFrame(*pAnswer);
    }

    static long Resp(CQzFrame& answer)
    {
        long n = 12345;
        answer.GetLong("1*a$resp", &n);
        return n;
    }

    // The status line of the answer to raw bytes, and whether the service closed afterwards.
    std::string RawStatus(const std::string& request, bool* pbClosed)
    {
        int fd = RawConnect(m_pService->Port());
        EXPECT_GE(fd, 0);
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string answer = ReadToClose(fd);
        close(fd);
        *pbClosed = answer.find("<no close>") == std::string::npos;
        return answer.substr(0, answer.find("\r\n"));
    }

};

}  // namespace

TEST_F(HttpServiceTest, FramesTravelBetweenEndpointsInBothFormsOnKeptConnections)
{
    for (bool bAbsolute : {false, true}) {
        SCOPED_TRACE(bAbsolute ? "absolute URL with its length" : "direct, in pieces");
        auto alice = Client("alice", "bob", "0", bAbsolute);
        auto bob = Client("bob", "alice", "0", bAbsolute);
        CQzFrame answer;
        // Nothing waits for alice: her frame is stored for bob and the answer says so.
        ASSERT_EQ(Exchange(*alice, QzServiceFrame("to bob", 3000), &answer), qzSuccess) << alice->GetText();
        EXPECT_EQ(Resp(answer), qzNoDataInQueue);
        EXPECT_EQ(Stored("bob"), 1);
        // bob's exchange delivers his frame and brings alice's, which then leaves the store.
        ASSERT_EQ(Exchange(*bob, QzServiceFrame("to alice", 5000), &answer), qzSuccess) << bob->GetText();
        EXPECT_EQ(QzServiceText(answer), "to bob");
        CQzBuffer blob;
        ASSERT_EQ(answer.GetBuff("blob", &blob), qzSuccess);
        EXPECT_EQ(blob.GetLength(), 3000);
        EXPECT_TRUE(StoredBecomes("bob", 0));
        // An empty frame only asks: alice gets bob's frame, and nothing is stored for bob.
        ASSERT_EQ(Exchange(*alice, CQzFrame(), &answer), qzSuccess) << alice->GetText();
        EXPECT_EQ(QzServiceText(answer), "to alice");
        EXPECT_TRUE(StoredBecomes("alice", 0));
        EXPECT_EQ(Stored("bob"), 0);
        EXPECT_TRUE(alice->IsConnected());
        EXPECT_TRUE(bob->IsConnected());
        // The next round logs in the same names from new connections.
        EXPECT_TRUE(NameFreeBecomes("alice"));
        EXPECT_TRUE(NameFreeBecomes("bob"));
    }
}

TEST_F(HttpServiceTest, AnEnvelopeEndingOnAPieceBoundaryIsReadWithoutWaitingForMore)
{
    // The blob size that makes the serialized envelope exactly two pieces long.
    size_t nBlob = 600;
    nBlob += 1024 - QzServiceEnvelope(QzServiceFrame("edge", nBlob)).size();
    ASSERT_EQ(QzServiceEnvelope(QzServiceFrame("edge", nBlob)).size(), 1024u);
    auto alice = Client("alice", "bob");
    auto bob = Client("bob", "alice");
    CQzFrame answer;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(Exchange(*alice, QzServiceFrame("edge", nBlob), &answer), qzSuccess) << alice->GetText();
        ASSERT_EQ(Exchange(*bob, CQzFrame(), &answer), qzSuccess) << bob->GetText();
        EXPECT_EQ(QzServiceText(answer), "edge");
    }
}

TEST_F(HttpServiceTest, ModeOneReachesPatternsAndNamesTheSender)
{
    HoldName("sales1");
    HoldName("sales2");
    auto alice = Client("alice", "sales*", "1");
    CQzFrame answer;
    ASSERT_EQ(Exchange(*alice, QzServiceFrame("offer"), &answer), qzSuccess);
    EXPECT_EQ(Resp(answer), qzNoDataInQueue);
    EXPECT_EQ(Stored("sales1"), 1);
    EXPECT_EQ(Stored("sales2"), 1);
    std::string sender;
    CQzFrame stored = OldestFor("sales2", &sender);
    EXPECT_EQ(QzServiceText(stored), "offer");
    EXPECT_EQ(sender, "alice");

    auto nobody = Client("carol", "buyers*", "1");
    ASSERT_EQ(Exchange(*nobody, QzServiceFrame("lost"), &answer), qzSuccess);
    EXPECT_EQ(Resp(answer), qzNoPeerNameMatching);

    // In mode 1 only frames from the named peer are taken, with the sender in "PeerName".
    auto bob = Client("bob", "alice", "1");
    ASSERT_EQ(Exchange(*bob, QzServiceFrame("from bob"), &answer), qzSuccess);
    auto aliceFromCarol = Client("alice", "carol", "1");
    ASSERT_EQ(Exchange(*aliceFromCarol, CQzFrame(), &answer), qzSuccess);
    EXPECT_EQ(Resp(answer), qzNoDataInQueue);
    auto aliceFromBob = Client("alice", "bob", "1");
    ASSERT_EQ(Exchange(*aliceFromBob, CQzFrame(), &answer), qzSuccess);
    EXPECT_EQ(QzServiceText(answer), "from bob");
    CQzString peer;
    ASSERT_EQ(answer.GetString("PeerName", &peer), qzSuccess);
    EXPECT_STREQ(peer, "bob");
}

TEST_F(HttpServiceTest, MalformedRequestsGetTheirStatusAndTheConnectionCloses)
{
    const std::string head = " HTTP/1.0\r\nConnection: Keep-Alive\r\n";
    // The kit's direct form announces a length that is not its body's.
    const std::string directHead = head + "Content-Length: 100\r\n";
    const std::string path = "/alice_bob_0_0_qz_client_kit.html";
    const std::string proxyPath = "/alice_bob_0_0_qz_client_kit_via_proxy.html";
    std::string frame = QzServiceEnvelope(QzServiceFrame("x"));
    struct Case {
        const char* pszWhat;
        std::string request;
        const char* pszStatus;
    } cases[] = {
        {"no blank after the method", "GET" + path + " HTTP/1.0\r\n\r\n", "HTTP/1.0 400 "},
        {"GET with a space", "GET " + path + head + "\r\n", "HTTP/1.0 405 "},
        {"no request line", "POST\r\n\r\n", "HTTP/1.0 400 "},
        {"not a broker path", "POST /index.html" + head + "\r\n", "HTTP/1.0 404 "},
        {"too few fields", "POST /alice_bob.html" + head + "\r\n", "HTTP/1.0 404 "},
        {"bad mode", "POST /alice_bob_7_0_qz_client_kit.html" + head + "\r\n", "HTTP/1.0 400 Bad mode"},
        {"digits as endpoint", "POST /123_bob_0_0_qz_client_kit.html" + head + "\r\n", "HTTP/1.0 400 Bad endpoint"},
        {"default endpoint name", "POST /$$qz$default$endpoint$name$$_bob_0_0_i.html" + head + "\r\n",
         "HTTP/1.0 400 Bad endpoint"},
        {"pattern in mode 0", "POST /alice_bob*_0_0_qz_client_kit.html" + head + "\r\n", "HTTP/1.0 400 Bad peer"},
        {"head too large", "POST " + path + head + "X-Filler: " + std::string(9000, 'f') + "\r\n\r\n",
         "HTTP/1.0 431 "},
        {"proxy form without length", "POST " + proxyPath + head + "\r\n" + frame, "HTTP/1.0 411 "},
        {"proxy form chunked",
         "POST " + proxyPath + head + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n" + frame,
         "HTTP/1.0 411 "},
        {"length above the frame bound", "POST " + proxyPath + head + "Content-Length: 99999999999\r\n\r\n",
         "HTTP/1.0 413 "},
        {"length beyond the frame", "POST " + proxyPath + head + "Content-Length: " +
                                        std::to_string(frame.size() + 600) + "\r\n\r\n" + frame +
                                        std::string(600, 'a'),
         "HTTP/1.0 400 Body longer"},
        {"length short of the frame",
         "POST " + proxyPath + head + "Content-Length: 70\r\n\r\n" + frame.substr(0, 70), "HTTP/1.0 400 "},
        {"body that is no envelope", "POST " + path + directHead + "\r\n" + std::string(512, 'z'), "HTTP/1.0 400 "},
        {"no body announced", "POST " + path + head + "\r\n", "HTTP/1.0 400 Empty body"},
        {"an empty body announced", "POST " + path + head + "Content-Length: 0\r\n\r\n", "HTTP/1.0 400 Empty body"},
        {"proxy form with an empty body", "POST " + proxyPath + head + "Content-Length: 0\r\n\r\n",
         "HTTP/1.0 400 Empty body"},
        {"envelope without its frame slot",
         "POST " + path + directHead + "\r\n" + [] {
             CQzFrame bare;
             bare.SetLong("n", 1);
             CQzBuffer b;
             bare.ConvertToBuffer(b);
             std::string s(b.GetData(), static_cast<size_t>(b.GetLength()));
             s.resize(512, 'x');
             return s;
         }(),
         "HTTP/1.0 400 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        bool bClosed = false;
        std::string status = RawStatus(c.request, &bClosed);
        EXPECT_EQ(status.rfind(c.pszStatus, 0), 0u) << status;
        EXPECT_TRUE(bClosed);
    }
    EXPECT_EQ(Stored("bob"), 0);
    // The service still serves.
    auto alice = Client("alice", "bob");
    CQzFrame answer;
    ASSERT_EQ(Exchange(*alice, QzServiceFrame("fine"), &answer), qzSuccess);
    EXPECT_EQ(Stored("bob"), 1);
}

TEST_F(HttpServiceTest, ARequestFrameOfTheAsynchronousExchangeIsRefusedAndNotStored)
{
    auto alice = Client("alice", "bob", "1");
    CQzFrame request;
    request.SetString("1*peer", "bob");
    request.SetString("AsyncRequest", "RemoveAMessage");
    CQzFrame answer;
    EXPECT_EQ(Exchange(*alice, request, &answer), qzHTTPError);
    EXPECT_STREQ(alice->GetText(),
                 "Error during HTTPInitRecv: HTTP error string=Asynchronous requests are not served over HTTP");
    EXPECT_EQ(Stored("bob"), 0);
    // A data frame that happens to hold "1*peer" among its own slots is delivered.
    auto again = Client("alice", "bob", "1");
    CQzFrame data = QzServiceFrame("data");
    data.SetString("1*peer", "bob");
    ASSERT_EQ(Exchange(*again, data, &answer), qzSuccess);
    EXPECT_EQ(Stored("bob"), 1);
}

TEST_F(HttpServiceTest, TheKitReadsARefusalAsAnHttpErrorWithItsReason)
{
    HoldName("alice");  // connected on a framed channel
    auto alice = Client("alice", "bob");
    CQzFrame answer;
    EXPECT_EQ(Exchange(*alice, QzServiceFrame("impostor"), &answer), qzHTTPError);
    EXPECT_STREQ(alice->GetText(), "Error during HTTPInitRecv: HTTP error string=Endpoint name connected elsewhere");
    EXPECT_FALSE(alice->IsConnected());
    EXPECT_EQ(Stored("bob"), 0);
}

TEST_F(HttpServiceTest, WithACredentialsFileEveryRequestIsRefused)
{
    CQzCredentials credentials;
    m_context.pCredentials = &credentials;
    Start();
    auto alice = Client("alice", "bob");
    CQzFrame answer;
    EXPECT_EQ(Exchange(*alice, QzServiceFrame("no password"), &answer), qzHTTPError);
    EXPECT_STREQ(alice->GetText(), "Error during HTTPInitRecv: HTTP error string=Passwords cannot be checked over HTTP");
    EXPECT_EQ(Stored("bob"), 0);
}

TEST_F(HttpServiceTest, AFrameNamingAFileByPathIsAnsweredWithItsCodeAndNotStored)
{
    std::string path = m_dir.File("secret.txt");
    QzWriteFileBytes(path, "a file of the broker's machine");
    CQzFrame frame = QzServiceFrame("with a path");
    frame.SetFileRef("loot", CQzFileRef(path.c_str(), "secret.txt", FALSE));
    // A stream whose File Ref carries the path alone, not the file's contents.
    std::string body = QzServiceEnvelope(frame);
    body.resize((body.size() + 511) / 512 * 512, 'x');
    int fd = RawConnect(m_pService->Port());
    std::string request = "POST /alice_bob_0_0_qz_client_kit.html HTTP/1.0\r\nContent-Length: 100\r\n\r\n" + body;
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string response = ReadToClose(fd);
    close(fd);
    ASSERT_EQ(response.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << response.substr(0, 200);
    std::string answerBytes = response.substr(response.find("\r\n\r\n") + 4);
    EXPECT_EQ(answerBytes.size() % 512, 0u);
    CQzFrame envelope, answer;
    ASSERT_EQ(envelope.ConvertFromBuffer(CQzBuffer(answerBytes.data(), static_cast<long>(answerBytes.size()))),
              qzSuccess);
    ASSERT_EQ(envelope.GetFrame("1*a$sendfra", &answer), qzSuccess);
    EXPECT_EQ(Resp(answer), qzInvalidFileRef);
    EXPECT_EQ(Stored("bob"), 0);
}

TEST_F(HttpServiceTest, ASilentOrVanishingClientEndsOnlyItsOwnConnection)
{
    int fd = RawConnect(m_pService->Port());
    ASSERT_GE(fd, 0);
    std::string partial =
        "POST /alice_bob_0_0_qz_client_kit.html HTTP/1.0\r\nContent-Length: 100\r\n\r\n" + Pieces(QzServiceFrame("x", 2000));
    partial.resize(700);
    send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
    close(fd);
    auto bob = Client("bob", "alice");
    CQzFrame answer;
    ASSERT_EQ(Exchange(*bob, QzServiceFrame("hello"), &answer), qzSuccess);
    EXPECT_EQ(Stored("alice"), 1);
    EXPECT_EQ(Stored("bob"), 0);
}

// A request's envelope is walked as its pieces come and its decoded cost counted before it is
// decoded: one of many empty nested frames, well under the serialized bound, is refused with 413
// in both forms; one costing more than the shared decoded budget has left gets 503. Nothing is
// stored, the budget is given back and the service goes on serving.
TEST_F(HttpServiceTest, AFrameCostingTooMuchDecodedIsRefusedBeforeItIsDecoded)
{
    m_settings.nMaxFrameBytes = 256 * 1024;  // some 4 MiB decoded at most
    CQzByteBudget decoded(1024 * 1024);
    m_context.pDecodeBudget = &decoded;
    Start();
    // A share goes back just after the connection has answered.
    auto givenBack = [&decoded] {
        for (int i = 0; i < 250 && decoded.Used() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return decoded.Used() == 0;
    };
    CQzFrame nested, slots, empty;
    for (int n = 0; n < 10000; ++n)  // some 160 KB serialized, 6.4 MB decoded
        nested.SetFrame(("f" + std::to_string(n)).c_str(), empty);
    for (int n = 0; n < 9000; ++n)  // some 1.2 MB decoded
        slots.SetLong(("s" + std::to_string(n)).c_str(), n);
    const std::string head = " HTTP/1.0\r\nConnection: Keep-Alive\r\n";
    const std::string direct = "POST /alice_bob_0_0_qz_client_kit.html" + head + "Content-Length: 100\r\n\r\n";
    const std::string proxy = "POST /alice_bob_0_0_qz_client_kit_via_proxy.html" + head + "Content-Length: ";
    const std::string nestedBody = QzServiceEnvelope(nested);
    ASSERT_LT(nestedBody.size(), static_cast<size_t>(m_settings.nMaxFrameBytes));
    struct Case {
        const char* pszWhat;
        std::string request;
        const char* pszStatus;
    } cases[] = {
        {"nested, direct", direct + Pieces(nested), "HTTP/1.0 413 Frame larger decoded than allowed"},
        {"nested, through a proxy", proxy + std::to_string(nestedBody.size()) + "\r\n\r\n" + nestedBody,
         "HTTP/1.0 413 Frame larger decoded than allowed"},
        {"past the shared budget", direct + Pieces(slots), "HTTP/1.0 503 Frames being decoded use the whole budget"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        bool bClosed = false;
        std::string status = RawStatus(c.request, &bClosed);
        EXPECT_EQ(status, c.pszStatus);
        EXPECT_TRUE(bClosed);
        EXPECT_TRUE(givenBack());
    }
    EXPECT_EQ(Stored("bob"), 0);
    // A frame within both bounds still travels, and its share goes back after its exchange.
    auto alice = Client("alice", "bob");
    CQzFrame answer;
    ASSERT_EQ(Exchange(*alice, QzServiceFrame("fine", 2000), &answer), qzSuccess) << alice->GetText();
    EXPECT_EQ(Resp(answer), qzNoDataInQueue);
    EXPECT_EQ(Stored("bob"), 1);
    EXPECT_TRUE(givenBack());
    m_pService->Stop();
    m_context.pDecodeBudget = nullptr;
}
