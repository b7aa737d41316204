// Three clustered nats-server processes with JetStream for the tests, on free loopback ports
// (client and route ports), their stores in a scratch folder; each can be killed with SIGKILL
// and started again. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class QzNatsCluster {
public:
    // The program, or "" when nats-server is not installed.
    static std::string Program();

    // Starts n servers in dir (their configurations, logs and stores there) and waits until
    // every one takes connections; Started() tells whether they did.
    QzNatsCluster(const std::string& dir, int n = 3);
    ~QzNatsCluster();
    QzNatsCluster(const QzNatsCluster&) = delete;
    QzNatsCluster& operator=(const QzNatsCluster&) = delete;

    bool Started() const { return m_bStarted; }
    // The client URLs of every server, comma-separated, as --cluster takes them.
    std::string Urls() const;
    // SIGKILL of server i, and its start again on the same ports and store.
    void Kill(size_t i);
    bool Restart(size_t i);
    int ClientPort(size_t i) const { return m_servers[i].nClient; }

private:
    struct SServer {
        int nClient = 0;
        int nRoute = 0;
        pid_t pid = -1;
        std::string strConfig;
    };
    bool Launch(SServer& server);
    std::string m_dir;
    std::vector<SServer> m_servers;
    bool m_bStarted = false;
};
