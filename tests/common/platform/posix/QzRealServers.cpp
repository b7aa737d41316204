/*
 * Runs tinyproxy and the Python mail sink as child processes for the tests. Each start method
 * spawns its server, then polls until it is usable: the proxy by connecting to its port, the sink
 * by waiting for the port file in its folder. The process id is kept as soon as the spawn
 * succeeds, so the destructor also stops a server that never became ready.
 */
#include "common/platform/QzRealServers.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/QzTestUtil.h"
#include "common/platform/QzTestSocket.h"

extern char** environ;

namespace {

const char kTinyproxy[] = "/usr/bin/tinyproxy";
const char kPython[] = "/usr/bin/python3";

// A loopback port that was free a moment ago (tinyproxy cannot be told to pick one).
int FreePort()
{
    int nPort = 0;
    QzTestCloseSocket(QzTestBindLoopback(&nPort));
    return nPort;
}

bool Accepts(int nPort)
{
    int fd = QzTestConnectLoopback(nPort);
    if (fd >= 0)
        QzTestCloseSocket(fd);
    return fd >= 0;
}

// Tries every 50 ms for about ten seconds.
template <typename Check>
bool Within10s(Check check)
{
    for (int i = 0; i < 200; ++i) {
        if (check())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string Spawn(char* const argv[], long* pnProcess)
{
    // Checked before spawning so that a missing program gets the wording QzRealServerIsAbsent
    // looks for, and the test skips instead of failing.
    if (access(argv[0], X_OK) != 0)
        return std::string(argv[0]) + " is not installed";
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0)
        return std::string(argv[0]) + " did not start";
    *pnProcess = pid;
    return std::string();
}

// The mail scripts sit beside the channel tests.
std::string MailScriptFolder()
{
    std::string here = __FILE__;
    // Drops the file name, then climbs from tests/common/platform/posix to tests before going down
    // to qzlink/smtp.
    return here.substr(0, here.rfind('/')) + "/../../../qzlink/smtp";
}

}  // namespace

QzRealServer::~QzRealServer()
{
    // The id stays -1 until a spawn succeeds, and kill with -1 would signal every process the user
    // may signal. The wait reaps the child, so no zombie stays behind.
    if (m_nProcess > 0) {
        kill(static_cast<pid_t>(m_nProcess), SIGTERM);
        waitpid(static_cast<pid_t>(m_nProcess), nullptr, 0);
    }
}

std::string QzRealServer::StartTinyproxy(const std::string& folder)
{
    m_nPort = FreePort();
    m_folder = folder;
    std::string conf = folder + "/tinyproxy.conf";
    QzWriteFileBytes(conf, "Port " + std::to_string(m_nPort) + "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
                           "MaxClients 8\nLogFile \"" + folder + "/tinyproxy.log\"\nLogLevel Info\n");
    // With -d tinyproxy stays in the foreground, so the spawned id remains the one to stop.
    char* argv[] = {const_cast<char*>(kTinyproxy), const_cast<char*>("-d"), const_cast<char*>("-c"),
                    const_cast<char*>(conf.c_str()), nullptr};
    std::string error = Spawn(argv, &m_nProcess);
    if (error.empty() && !Within10s([&] { return Accepts(m_nPort); }))
        error = "tinyproxy does not listen: " + QzReadFileBytes(folder + "/tinyproxy.log");
    return error;
}

std::string QzRealServer::StartMailSink(const std::string& folder)
{
    m_folder = folder;
    std::string script = MailScriptFolder() + "/smtp_sink.py";
    char* argv[] = {const_cast<char*>(kPython), const_cast<char*>(script.c_str()), const_cast<char*>(folder.c_str()),
                    nullptr};
    std::string error = Spawn(argv, &m_nProcess);
    std::string port;
    // An empty read means the file is not there or not yet filled, so polling goes on. A port file
    // left from an earlier run would end the wait at once: the folder must be fresh.
    if (error.empty() && !Within10s([&] { return !(port = QzReadFileBytes(folder + "/port")).empty(); }))
        error = "the mail server did not start";
    m_nPort = std::atoi(port.c_str());
    return error;
}
