/*
 * Runs a group of nats-server processes on loopback ports as one JetStream cluster. The
 * constructor writes one configuration per server and launches them in turn; single servers can
 * then be killed and restarted by index, and the destructor stops those still running. The stored
 * pid links these steps: only a value above zero is signalled and reaped.
 */
#include "QzNatsCluster.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "QzRawClient.h"

std::string QzNatsCluster::Program()
{
    for (const char* psz : {"/usr/sbin/nats-server", "/usr/bin/nats-server"}) {
        if (access(psz, X_OK) == 0)
            return psz;
    }
    return std::string();
}

QzNatsCluster::QzNatsCluster(const std::string& dir, int n) : m_dir(dir), m_servers(static_cast<size_t>(n))
{
    if (Program().empty())
        return;
    // All ports are picked before any configuration is written, since each one lists the route
    // ports of the others.
    for (SServer& s : m_servers) {
        s.nClient = QzFreeLoopbackPort();
        s.nRoute = QzFreeLoopbackPort();
    }
    for (size_t i = 0; i < m_servers.size(); ++i) {
        std::string routes;
        // With three servers, n1 gets the routes of n2 and n3, joined by a comma.
        for (size_t j = 0; j < m_servers.size(); ++j) {
            if (j != i)
                routes += (routes.empty() ? "" : ", ") + std::string("nats-route://127.0.0.1:") +
                          std::to_string(m_servers[j].nRoute);
        }
        std::string name = "n" + std::to_string(i + 1);
        SServer& s = m_servers[i];
        s.strConfig = dir + "/" + name + ".conf";
        // Frames up to the broker's default bound travel in one message.
        std::ofstream(s.strConfig) << ("server_name: " + name + "\nlisten: 127.0.0.1:" + std::to_string(s.nClient) +
                                          "\nmax_payload: 8MB\njetstream { store_dir: \"" + dir + "/" + name +
                                          "-store\" }\ncluster { name: qz\n  listen: 127.0.0.1:" +
                                          std::to_string(s.nRoute) + "\n  routes: [" + routes + "]\n}\n");
    }
    m_bStarted = true;
    // Launch stands left of the &&, so the remaining servers are started even after one has
    // failed.
    for (SServer& s : m_servers)
        m_bStarted = Launch(s) && m_bStarted;
}

QzNatsCluster::~QzNatsCluster()
{
    for (SServer& s : m_servers) {
        if (s.pid <= 0)
            continue;
        kill(s.pid, SIGTERM);
        int nStatus = 0;
        // Waits about 5 s for a clean exit. Once this loop has reaped the child, the next waitpid
        // gives -1, not 0, and SIGKILL is skipped.
        for (int n = 0; n < 500 && waitpid(s.pid, &nStatus, WNOHANG) == 0; ++n)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (waitpid(s.pid, &nStatus, WNOHANG) == 0) {
            kill(s.pid, SIGKILL);
            waitpid(s.pid, &nStatus, 0);
        }
    }
}

bool QzNatsCluster::Launch(SServer& s)
{
    std::string program = Program();
    std::string log = s.strConfig + ".log";
    s.pid = fork();
    if (s.pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        execl(program.c_str(), program.c_str(), "-c", s.strConfig.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails; _exit keeps the child from running the exit handlers copied
        // from the test.
        _exit(127);
    }
    // Ready means the client port accepts a connection, not that the cluster has formed.
    for (int n = 0; n < 500; ++n) {
        int fd = QzRawConnect(s.nClient);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string QzNatsCluster::Urls() const
{
    std::string urls;
    for (const SServer& s : m_servers)
        urls += (urls.empty() ? "" : ",") + std::string("nats://127.0.0.1:") + std::to_string(s.nClient);
    return urls;
}

void QzNatsCluster::Kill(size_t i)
{
    SServer& s = m_servers[i];
    if (s.pid <= 0)
        return;
    kill(s.pid, SIGKILL);
    waitpid(s.pid, nullptr, 0);
    // A reaped pid may be reused, so it is forgotten here; a second Kill and the destructor then
    // skip it.
    s.pid = -1;
}

bool QzNatsCluster::Restart(size_t i)
{
    // Same ports and store directory as before. Call it after Kill, because Launch overwrites the
    // pid.
    return Launch(m_servers[i]);
}
