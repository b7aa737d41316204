/*
 * Runs external programs as child processes and reports a start as done only when the server can
 * be reached. Both Start functions go through Spawn, which records the process id the destructor
 * needs, then poll for readiness: tinyproxy by connecting to it, the mail sink by the port file it
 * writes. Errors are texts, empty meaning success.
 */
#include "QzRealServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "QzRawClient.h"
#include "common/QzTestUtil.h"

extern char** environ;

namespace {

const char kTinyproxy[] = "/usr/bin/tinyproxy";
const char kPython[] = "/usr/bin/python3";

// A loopback port that was free a moment ago (tinyproxy cannot be told to pick one).
int FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(addr);
    int nPort = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &n) == 0)
        nPort = ntohs(addr.sin_port);
    close(fd);
    return nPort;
}

bool Accepts(int nPort)
{
    int fd = QzRawConnect(nPort);
    if (fd >= 0)
        close(fd);
    return fd >= 0;
}

// Tries every 50 ms for about ten seconds.
template <typename Check>
bool Within10s(Check check)
{
    // 200 tries with 50 ms between them make 10 s, plus whatever the checks themselves take.
    for (int i = 0; i < 200; ++i) {
        if (check())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

QzRealServer::~QzRealServer()
{
    // The guard matters because kill with -1 would signal every process the user may signal.
    // waitpid then reaps the child, so no zombie is left and the server is gone before the test
    // goes on.
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

std::string QzRealServer::Spawn(char* const argv[])
{
    if (access(argv[0], X_OK) != 0)
        return std::string(argv[0]) + " is not installed";
    if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
        // The id is unspecified after a failed spawn, so it is put back to the value the
        // destructor ignores.
        m_pid = -1;
        return std::string(argv[0]) + " did not start";
    }
    return std::string();
}

std::string QzRealServer::StartTinyproxy(const std::string& folder)
{
    m_nPort = FreePort();
    std::string conf = folder + "/tinyproxy.conf";
    QzWriteFileBytes(conf, "Port " + std::to_string(m_nPort) + "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
                           "MaxClients 8\nLogFile \"" + folder + "/tinyproxy.log\"\nLogLevel Info\n");
    // With -d tinyproxy stays in the foreground, so the spawned id is the server's own; a daemon
    // would fork away from it and the destructor would signal the wrong process.
    char* argv[] = {const_cast<char*>(kTinyproxy), const_cast<char*>("-d"), const_cast<char*>("-c"),
                    const_cast<char*>(conf.c_str()), nullptr};
    std::string error = Spawn(argv);
    if (error.empty() && !Within10s([&] { return Accepts(m_nPort); }))
        error = "tinyproxy does not listen: " + QzReadFileBytes(folder + "/tinyproxy.log");
    return error;
}

std::string QzRealServer::StartMailSink(const std::string& folder)
{
    std::string script = QzMailScriptFolder() + "/smtp_sink.py";
    char* argv[] = {const_cast<char*>(kPython), const_cast<char*>(script.c_str()), const_cast<char*>(folder.c_str()),
                    nullptr};
    std::string error = Spawn(argv);
    std::string port;
    // The sink chooses its own port, unlike tinyproxy, and an empty read means it has not written
    // the number yet. After a failure the text is still empty and the port becomes 0.
    if (error.empty() && !Within10s([&] { return !(port = QzReadFileBytes(folder + "/port")).empty(); }))
        error = "the mail server did not start";
    m_nPort = std::atoi(port.c_str());
    return error;
}

std::string QzMailScriptFolder()
{
    // Built from this source's compile-time path: tests/broker/QzRealServers.cpp gives
    // tests/broker/../qzlink/smtp.
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/../qzlink/smtp";
}

std::string QzReadMail(const std::string& message, const std::string& attachmentFile, std::string* pAttachment)
{
    std::string command = std::string(kPython) + " '" + QzMailScriptFolder() + "/read_mail.py' '" + message + "' '" +
                          attachmentFile + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::string();
    std::string text;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof(chunk), pipe)) > 0;)
        text.append(chunk, n);
    // A nonzero exit status discards even text already read, and leaves *pAttachment untouched.
    if (pclose(pipe) != 0)
        return std::string();
    *pAttachment = QzReadFileBytes(attachmentFile);
    return text;
}
