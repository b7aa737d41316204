#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "QzChannelTestUtil.h"
#include "QzTestPeer.h"
#include "common/QzTestUtil.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzChannelSocketClient.h"

extern char** environ;

namespace {

const char kTinyproxy[] = "/usr/bin/tinyproxy";

// A real HTTP proxy (tinyproxy) on a free loopback port, started in the foreground for one
// test and stopped by its process id.
class QzChannelProxyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access(kTinyproxy, X_OK) != 0)
            GTEST_SKIP() << "tinyproxy is not installed";
        m_nPort = QzClosedLoopbackPort();
        QzWriteFileBytes(m_dir.File("tinyproxy.conf"),
                         "Port " + std::to_string(m_nPort) +
                             "\nListen 127.0.0.1\nTimeout 10\nAllow 127.0.0.1\nMaxClients 4\nLogFile \"" +
                             m_dir.File("log.txt") + "\"\nLogLevel Info\n");
        std::string conf = m_dir.File("tinyproxy.conf");
        char* argv[] = {const_cast<char*>(kTinyproxy), const_cast<char*>("-d"), const_cast<char*>("-c"),
                        const_cast<char*>(conf.c_str()), nullptr};
        ASSERT_EQ(posix_spawn(&m_pid, kTinyproxy, nullptr, nullptr, argv, environ), 0);
        ASSERT_TRUE(WaitUntilListening()) << QzReadFileBytes(m_dir.File("log.txt"));
    }

    void TearDown() override
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

    bool WaitUntilListening()
    {
        for (int i = 0; i < 100; ++i) {
            CQzChannelSocketClient probe("127.0.0.1", std::to_string(m_nPort).c_str());
            if (probe.Open(0, 500) == qzSuccess)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // A client for the HTTP transport through the proxy, to the broker at brokerPort.
    void MakeClient(CQzChannelSocketClient& c, const std::string& brokerPort)
    {
        c.SetService(brokerPort.c_str());
        QzSetUpHttpClient(c, "127.0.0.1", std::to_string(m_nPort).c_str());
        c.SetMaxBlockSize(65536);
    }

    QzTempDir m_dir;
    int m_nPort = 0;
    pid_t m_pid = -1;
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
