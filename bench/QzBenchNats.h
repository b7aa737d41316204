// A nats-server of the benchmark's own on a free loopback port, started for one benchmark and
// stopped with it, and connections to it that send every message at once (no buffering in the
// client), as a reference for the broker's figures in the same run.
#pragma once

#include <fcntl.h>
#include <nats/nats.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "QzBenchSockets.h"

class QzBenchNatsServer {
public:
    QzBenchNatsServer()
    {
        int nPort = 0;
        int fd = QzBenchListenLoopback(&nPort);
        close(fd);  // a free port, taken again by the server
        m_url = "nats://127.0.0.1:" + std::to_string(nPort);
        std::string port = std::to_string(nPort);
        m_pid = fork();
        if (m_pid == 0) {
            int nNull = open("/dev/null", O_WRONLY);
            dup2(nNull, 1);
            dup2(nNull, 2);
            execlp("nats-server", "nats-server", "-a", "127.0.0.1", "-p", port.c_str(), static_cast<char*>(nullptr));
            // Debian installs it in /usr/sbin, which is not on every user's path.
            execl("/usr/sbin/nats-server", "nats-server", "-a", "127.0.0.1", "-p", port.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int n = 0; n < 500 && m_pid > 0 && !m_bUp; ++n) {
            natsConnection* pConn = Connect();
            m_bUp = pConn != nullptr;
            natsConnection_Destroy(pConn);
            if (!m_bUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~QzBenchNatsServer()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    QzBenchNatsServer(const QzBenchNatsServer&) = delete;
    QzBenchNatsServer& operator=(const QzBenchNatsServer&) = delete;

    bool IsUp() const { return m_bUp; }

    // A connection that writes each message as it is published (bSendAsap), or one that lets
    // the client's flusher gather them, as a publisher streaming at full rate would; null when
    // the server cannot be reached.
    natsConnection* Connect(bool bSendAsap = true) const
    {
        natsOptions* pOpts = nullptr;
        natsConnection* pConn = nullptr;
        if (natsOptions_Create(&pOpts) != NATS_OK)
            return nullptr;
        natsOptions_SetURL(pOpts, m_url.c_str());
        natsOptions_SetSendAsap(pOpts, bSendAsap);
        if (natsConnection_Connect(&pConn, pOpts) != NATS_OK)
            pConn = nullptr;
        natsOptions_Destroy(pOpts);
        return pConn;
    }

private:
    std::string m_url;
    pid_t m_pid = -1;
    bool m_bUp = false;
};
