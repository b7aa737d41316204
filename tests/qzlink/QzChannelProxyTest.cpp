#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "QzChannelTestUtil.h"
#include "QzTestPeer.h"
#include "common/QzTestUtil.h"
#include "common/platform/QzRealServers.h"
#include "common/platform/QzTestSocket.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzChannelSocketClient.h"

namespace {

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The value of a header line of an HTTP head ("" when it has none), found without regard to case.
std::string HeaderValue(const std::string& head, const std::string& name)
{
    std::string lower = Lower(head);
    size_t nAt = lower.find("\r\n" + Lower(name) + ":");
    if (nAt == std::string::npos)
        return "";
    size_t nStart = head.find_first_not_of(' ', nAt + 3 + name.size());
    return head.substr(nStart, head.find("\r\n", nStart) - nStart);
}

// The answer of the frame service to a request frame: "n" plus 100 and the same "blob".
long AnswerFrame(CQzFrame& request, CQzFrame& answer)
{
    long n = 0;
    CQzBuffer blob;
    if (request.GetLong("n", &n) != qzSuccess || request.GetBuff("blob", &blob) != qzSuccess)
        return qzFrameError;
    if (answer.SetLong("n", n + 100) != qzSuccess)
        return qzFrameError;
    return answer.SetBuff("blob", blob);
}

// How the frame service answers: its status line, its Connection line (none when empty; null:
// "Keep-Alive" when the request asks for it, as an HTTP/1.0 server does), whether it closes
// the connection after every response even so, and whether it is the broker's web server
// itself (bodies in 512-byte pieces, no length) rather than a proxy (bodies with their length).
struct SReplyStyle {
    const char* pszStatusLine;
    const char* pszConnection;
    bool bClose;
    bool bDirect = false;
};
const SReplyStyle kHttp10Server = {"HTTP/1.0 200 OK", nullptr, false};

// A small HTTP service in the broker's place: every request body is a serialized envelope,
// opened with the kit's own classes, and the answer is the envelope of AnswerFrame with its
// "Content-Length: " line. It serves any number of connections, one thread each, and notes every
// connection it accepted and closed and the head of every request.
class QzHttpFrameService {
public:
    explicit QzHttpFrameService(SReplyStyle style = kHttp10Server) : m_style(style)
    {
        m_nListen = QzBindLoopback(&m_nPort);
        QzTestListen(m_nListen, 8);
        m_accepter = std::thread([this] { AcceptLoop(); });
    }

    ~QzHttpFrameService()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bStop = true;
            for (int fd : m_open)
                QzTestShutdownSocket(fd);
        }
        m_accepter.join();
        for (std::thread& t : m_servers)
            t.join();
        QzTestCloseSocket(m_nListen);
    }

    std::string PortText() const { return std::to_string(m_nPort); }

    int Connections()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nConnections;
    }

    // Waits (bounded) until it has closed n connections; TRUE when it has.
    bool WaitClosed(size_t n)
    {
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (static_cast<size_t>(m_nConnections) - m_open.size() >= n)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The request heads in the order they came, each with the number of its connection.
    std::vector<std::pair<int, std::string>> Requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    bool Stopping()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bStop;
    }

    void AcceptLoop()
    {
        while (!Stopping()) {
            if (!QzTestWaitReadable(m_nListen, 50))
                continue;
            int fd = QzTestAccept(m_nListen);
            if (fd < 0)
                continue;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open.push_back(fd);
            int nConnection = ++m_nConnections;
            m_servers.emplace_back([this, fd, nConnection] { Serve(fd, nConnection); });
        }
    }

    void Serve(int fd, int nConnection)
    {
        for (;;) {
            std::string head;
            std::string body = m_style.bDirect ? RecvPieces(fd, &head) : QzTestPeer::RecvHttpBody(fd, &head);
            if (head.empty())
                break;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.emplace_back(nConnection, head);
            }
            bool bAsked = Lower(HeaderValue(head, "Connection")) == "keep-alive";
            std::string connection = m_style.pszConnection ? m_style.pszConnection : bAsked ? "Keep-Alive" : "";
            std::string answer;
            if (!Answer(body, &answer)) {
                QzTestPeer::SendAll(fd, "HTTP/1.0 400 Bad Request\r\n\r\n");
                break;
            }
            std::string length = "Content-Length: " + std::to_string(answer.size()) + "\r\n";
            if (m_style.bDirect) {
                length.clear();
                answer.resize((answer.size() + 511) / 512 * 512);
            }
            QzTestPeer::SendAll(fd, std::string(m_style.pszStatusLine) + "\r\n" + length +
                                        (connection.empty() ? "" : "Connection: " + connection + "\r\n") + "\r\n" +
                                        answer);
            if (m_style.bClose || (!m_style.pszConnection && !bAsked))
                break;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open.erase(std::find(m_open.begin(), m_open.end(), fd));
        QzTestCloseSocket(fd);
    }

    // A direct request: its head, then 512-byte pieces until they hold a whole envelope.
    static std::string RecvPieces(int fd, std::string* pHead)
    {
        *pHead = QzTestPeer::RecvUntil(fd, "\r\n\r\n");
        std::string body;
        for (int i = 0; !pHead->empty() && i < 64; ++i) {
            std::string piece = QzTestPeer::RecvExactly(fd, 512);
            if (piece.size() < 512)
                break;
            body += piece;
            CQzFrame envelope;
            if (envelope.ConvertFromBuffer(CQzBuffer(body.data(), static_cast<long>(body.size()))) == qzSuccess)
                break;
        }
        return body;
    }

    static bool Answer(const std::string& body, std::string* pAnswer)
    {
        CQzFrame envelope, request, answer, reply;
        if (envelope.ConvertFromBuffer(CQzBuffer(body.data(), static_cast<long>(body.size()))) != qzSuccess ||
            envelope.GetFrame(QZ_ENVELOPE_SLOT, &request) != qzSuccess || AnswerFrame(request, answer) != qzSuccess ||
            reply.SetFrame(QZ_ENVELOPE_SLOT, answer) != qzSuccess)
            return false;
        CQzBuffer bytes;
        if (reply.ConvertToBuffer(bytes) != qzSuccess)
            return false;
        pAnswer->assign(bytes.GetData(), static_cast<size_t>(bytes.GetLength()));
        return true;
    }

    SReplyStyle m_style;
    int m_nListen = -1;
    int m_nPort = 0;
    std::thread m_accepter;
    std::mutex m_mutex;
    bool m_bStop = false;
    int m_nConnections = 0;
    std::vector<int> m_open;
    std::vector<std::thread> m_servers;
    std::vector<std::pair<int, std::string>> m_requests;
};

// A request frame of a few kilobytes: more than one HTTP piece and more than one chunk.
CQzFrame RequestFrame(long n)
{
    CQzFrame frame;
    std::string blob(5000, '\0');
    for (size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<char>(i * 7 + static_cast<size_t>(n));
    frame.SetLong("n", n);
    frame.SetString("note", "through the proxy");
    frame.SetBuff("blob", CQzBuffer(blob.data(), static_cast<long>(blob.size())));
    return frame;
}

// One frame exchange through SendFrame and RecvFrame; the answer must carry "n" plus 100 and the
// request's "blob".
void ExpectExchange(CQzChannelSocketClient& c, long n)
{
    SCOPED_TRACE("exchange " + std::to_string(n));
    CQzFrame request = RequestFrame(n);
    ASSERT_EQ(c.SendFrame(request), qzSuccess) << c.GetText();
    CQzFrame answer;
    ASSERT_EQ(c.RecvFrame(answer), qzSuccess) << c.GetText();
    long nAnswer = 0;
    CQzBuffer sent, back;
    ASSERT_EQ(answer.GetLong("n", &nAnswer), qzSuccess);
    EXPECT_EQ(nAnswer, n + 100);
    ASSERT_EQ(request.GetBuff("blob", &sent), qzSuccess);
    ASSERT_EQ(answer.GetBuff("blob", &back), qzSuccess);
    EXPECT_EQ(std::string(back.GetData(), static_cast<size_t>(back.GetLength())),
              std::string(sent.GetData(), static_cast<size_t>(sent.GetLength())));
    EXPECT_TRUE(c.IsConnected());
}

// A real HTTP proxy (tinyproxy) on a free loopback port, started for one test and stopped
// after it (under Wine, the one started beside the test program).
class QzChannelProxyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error = m_proxy.StartTinyproxy(m_dir.Path());
        if (QzRealServerIsAbsent(error))
            GTEST_SKIP() << error;
        ASSERT_EQ(error, "");
        m_nPort = m_proxy.Port();
    }

    // A client for the HTTP transport through the proxy, to the broker at brokerPort.
    void MakeClient(CQzChannelSocketClient& c, const std::string& brokerPort, long nMaxBlock = 65536)
    {
        c.SetService(brokerPort.c_str());
        QzSetUpHttpClient(c, "127.0.0.1", std::to_string(m_nPort).c_str());
        c.SetMaxBlockSize(nMaxBlock);
    }

    QzTempDir m_dir;
    QzRealServer m_proxy;
    int m_nPort = 0;
};

}  // namespace

TEST_F(QzChannelProxyTest, FrameExchangeThroughARealProxy)
{
    std::string frame(700, 'f'), answer(300, 'a');
    QzTestPeer broker([&](QzTestPeer& p, int fd) {
        std::string head;
        std::string body = QzTestPeer::RecvHttpBody(fd, &head);
        p.SetReceived(head + body);
        QzTestPeer::SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: 300\r\n\r\n" + answer);
    });
    CQzChannelSocketClient c("127.0.0.1", "");
    MakeClient(c, broker.PortText());
    ASSERT_EQ(c.Open(0, 5000), qzSuccess);
    ASSERT_TRUE(c.IsViaProxy());
    CQzBuffer out(frame.data(), static_cast<long>(frame.size()));
    ASSERT_EQ(c.InitSend(), qzSuccess);
    ASSERT_EQ(c.PutBuff(out, 1), qzSuccess);
    ASSERT_EQ(c.InitRecv(), qzSuccess);
    CQzBuffer in;
    ASSERT_EQ(c.GetBuff(in, nullptr), qzSuccess);
    EXPECT_EQ(std::string(in.GetData(), static_cast<size_t>(in.GetLength())), answer);
    ASSERT_TRUE(broker.Join());
    std::string received = broker.Received();
    EXPECT_EQ(received.rfind("POST /E_P_0_0_qz_client_kit_via_proxy.html HTTP/1.", 0), 0u) << received;
    EXPECT_EQ(received.substr(received.size() - frame.size()), frame);
}

TEST_F(QzChannelProxyTest, ProxyThatCannotReachTheBrokerBreaksTheExchange)
{
    CQzChannelSocketClient c("127.0.0.1", "");
    MakeClient(c, std::to_string(QzClosedLoopbackPort()));
    ASSERT_EQ(c.Open(0, 5000), qzSuccess);
    CQzBuffer out("frame", 5);
    ASSERT_EQ(c.InitSend(), qzSuccess);
    ASSERT_EQ(c.PutBuff(out, 1), qzSuccess);
    EXPECT_EQ(c.InitRecv(), qzHTTPError);
    EXPECT_EQ(std::string(c.GetText()).rfind("Error during HTTPInitRecv: HTTP error string=", 0), 0u);
    EXPECT_FALSE(c.IsConnected());
}

// tinyproxy answers in HTTP/1.0 without a Connection line, forwards every request upstream with
// "Connection: close" on a connection of its own and closes both connections after the response:
// the channel has to connect again for the second frame, and does.
TEST_F(QzChannelProxyTest, TwoFrameExchangesOnOneChannelThroughARealProxy)
{
    QzHttpFrameService service;
    CQzChannelSocketClient c("127.0.0.1", "");
    MakeClient(c, service.PortText(), 512);  // as the calling endpoint sets the HTTP transport up
    ASSERT_EQ(c.Open(0, 5000), qzSuccess);
    ExpectExchange(c, 1);
    ExpectExchange(c, 2);
    auto requests = service.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests)
        EXPECT_EQ(r.second.rfind("POST /E_P_0_0_qz_client_kit_via_proxy.html HTTP/1.", 0), 0u) << r.second;
    EXPECT_EQ(c.GetTimeout(), 5000);
}

// Two exchanges on one channel to the service, the second once the service has closed the first
// connection when bClosing; the service must have accepted nConnections for them.
void ExpectTwoExchanges(QzHttpFrameService& service, CQzChannelSocketClient& c, bool bClosing, int nConnections)
{
    ASSERT_EQ(c.Open(0, 5000), qzSuccess);
    ExpectExchange(c, 1);
    if (bClosing) {
        ASSERT_TRUE(service.WaitClosed(1));
    }
    ExpectExchange(c, 2);
    EXPECT_EQ(service.Connections(), nConnections);
    EXPECT_EQ(service.Requests().size(), 2u);
}

// The frame service in the proxy's place: whether the second request comes on the connection of
// the first follows from the first response, and a connection that the proxy has closed although
// it promised to keep it is not written to.
TEST(QzChannelProxyKeepAliveTest, SecondExchangeReconnectsOnlyWhenTheProxyEndedTheConnection)
{
    struct {
        SReplyStyle style;
        int nConnections;
    } cases[] = {
        {{"HTTP/1.0 200 OK", "", false}, 2},
        {{"HTTP/1.0 200 OK", "Keep-Alive", false}, 1},
        {{"HTTP/1.0 200 OK", "keep-alive", true}, 2},
        {{"HTTP/1.1 200 OK", "", false}, 1},
        {{"HTTP/1.1 200 OK", "Close", false}, 2},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(std::string(t.style.pszStatusLine) + " / " + t.style.pszConnection +
                     (t.style.bClose ? " / closed" : ""));
        QzHttpFrameService proxy(t.style);
        CQzChannelSocketClient c("broker.example", "80");
        QzSetUpHttpClient(c, "127.0.0.1", proxy.PortText().c_str());
        ExpectTwoExchanges(proxy, c, t.style.bClose, t.nConnections);
    }
}

// Straight to the broker's web server the responses carry no length and their Connection line is
// not needed: only a connection that the server has closed is opened again.
TEST(QzChannelProxyKeepAliveTest, DirectExchangeReconnectsOnlyAfterTheServerClosed)
{
    struct {
        SReplyStyle style;
        int nConnections;
    } cases[] = {
        {{"HTTP/1.0 200 OK", "", false, true}, 1},
        {{"HTTP/1.0 200 OK", "", true, true}, 2},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.style.bClose ? "closed" : "kept");
        QzHttpFrameService server(t.style);
        CQzChannelSocketClient c("127.0.0.1", server.PortText().c_str());
        QzSetUpHttpClient(c);
        ExpectTwoExchanges(server, c, t.style.bClose, t.nConnections);
    }
}
