/*
 * Runs the broker program as a child process and talks to it through pipes, signals and its exit
 * status. The constructor builds the arguments, Spawn forks and execs, and ReadUntil collects the
 * output up to the ready text; ServicePort later finds the ports in that captured text. m_pid ties
 * the rest together: Signal, Terminate and Kill act only while it is positive, and Wait sets it to
 * -1 once it has collected the exit status. RunToEnd stands apart, with a child and pipes of its
 * own for programs expected to finish by themselves.
 */
#include "QzBrokerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/QzTestUtil.h"

namespace {

// A descriptor of -1 leaves the child with the parent's own, and an empty pipeDir leaves the
// environment as it is. Returns the child's id, or -1 when the fork failed.
pid_t Spawn(const std::vector<std::string>& args, int nStdin, int nStdout, const std::string& pipeDir,
            int nStderr = -1)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The environment is built before fork: the child only duplicates descriptors and execs.
    std::vector<std::string> env;
    for (char** pp = environ; *pp; ++pp) {
        // 12 is the length of "QZ_PIPE_DIR=". An inherited setting is dropped so that the child
        // finds only the one added below.
        if (pipeDir.empty() || std::string(*pp).compare(0, 12, "QZ_PIPE_DIR=") != 0)
            env.push_back(*pp);
    }
    if (!pipeDir.empty())
        env.push_back("QZ_PIPE_DIR=" + pipeDir);
    std::vector<char*> envp;
    // The pointers are taken once env is complete, since a growing vector moves its strings and
    // would leave them dangling.
    for (std::string& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (nStdin >= 0)
        dup2(nStdin, 0);
    if (nStdout >= 0)
        dup2(nStdout, 1);
    if (nStderr >= 0)
        dup2(nStderr, 2);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve failed. _exit skips the exit handlers and buffers copied from the
    // test process, which must not run twice.
    _exit(127);
}

// Reads what arrives on fd until the text holds marker or the time is up.
std::string ReadUntil(int fd, const std::string& marker, int nMilliseconds)
{
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMilliseconds);
    // The whole text is searched each time because the marker can be split over two reads. The
    // text is also returned on timeout, end of file or error, so the caller has to look for the
    // marker itself.
    while (text.find(marker) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buf[512];
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

}  // namespace

std::string QzBrokerProcess::Program()
{
    const char* psz = std::getenv("QZ_BROKER_PROGRAM");
    return psz ? psz : "qzbroker";
}

QzBrokerProcess::QzBrokerProcess(const std::string& dir, std::vector<std::string> extraArgs,
                                 const std::string& readyText, int nReadyMilliseconds)
    : m_dir(dir), m_pipeDir(dir + "/pipes")
{
    mkdir(m_pipeDir.c_str(), 0700);
    std::vector<std::string> args = {Program(), "--port", "0", "--db", dir + "/broker.db",
                                     "--log-file", dir + "/broker.log", "--log-level", "debug"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    int fds[2];
    // Without a pipe nothing is started: the port stays 0, so Started() is FALSE, and the
    // destructor has no process to stop.
    if (pipe(fds) != 0)
        return;
    m_pid = Spawn(args, -1, fds[1], m_pipeDir);
    // With the parent's writing end closed, a broker that dies early ends the read at once instead
    // of using up the whole time.
    close(fds[1]);
    m_stdout = ReadUntil(fds[0], readyText, nReadyMilliseconds);
    size_t nReady = m_stdout.find(readyText);
    if (nReady != std::string::npos && m_stdout.find('\n', nReady) == std::string::npos)
        m_stdout += ReadUntil(fds[0], "\n", 1000);  // the rest of the ready line
    close(fds[0]);
    m_nPort = ServicePort("tcp");
}

int QzBrokerProcess::ServicePort(const std::string& service) const
{
    const std::string prefix = "listening on " + service + " 127.0.0.1:";
    size_t n = m_stdout.find(prefix);
    // atoi stops at the first character that is no digit, so later lines do no harm.
    return n == std::string::npos ? 0 : std::atoi(m_stdout.c_str() + n + prefix.size());
}

QzBrokerProcess::~QzBrokerProcess()
{
    // A clean stop exits with 0; anything else (a sanitizer report among them) fails the test.
    if (m_pid > 0) {
        int nStatus = Terminate();
        EXPECT_EQ(0, nStatus) << "the broker's exit status after SIGTERM\n" << Log();
    }
}

std::string QzBrokerProcess::Log() const
{
    return QzReadFileBytes(m_dir + "/broker.log");
}

int QzBrokerProcess::Wait(int nMilliseconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMilliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int nStatus = 0;
        pid_t r = waitpid(m_pid, &nStatus, WNOHANG);
        if (r == m_pid) {
            m_pid = -1;
            // Death by a signal is reported as in a shell, 128 plus its number: SIGKILL (9) gives
            // 137. A timeout gives -1 and keeps m_pid, so that Terminate can still kill the
            // process.
            return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

void QzBrokerProcess::Signal(int nSignal)
{
    if (m_pid > 0)
        kill(m_pid, nSignal);
}

int QzBrokerProcess::Terminate(int nSignal, int nMilliseconds)
{
    if (m_pid <= 0)
        return -1;
    kill(m_pid, nSignal);
    int r = Wait(nMilliseconds);
    if (r < 0)
        Kill();
    return r;
}

void QzBrokerProcess::Kill()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGKILL);
    // Collects the killed process, so that no zombie stays and m_pid is reset.
    Wait(10000);
}

bool QzBrokerProcess::IsRunning()
{
    return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0;
}

int QzBrokerProcess::RunToEnd(const std::vector<std::string>& args, const std::string& input, std::string* pOutput)
{
    // Close-on-exec, so that the program holds only its own ends and sees the end of its input.
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return -1;
    std::vector<std::string> full = {Program()};
    full.insert(full.end(), args.begin(), args.end());
    // Standard output and error share one pipe and so come back as one text.
    pid_t pid = Spawn(full, in[0], out[1], "", out[1]);
    close(in[0]);
    close(out[1]);
    ssize_t nWritten = write(in[1], input.data(), input.size());
    (void)nWritten;
    close(in[1]);
    *pOutput = ReadUntil(out[0], "\x01never", 20000);
    close(out[0]);
    // A program that should have ended but runs on (a broker that started) is killed.
    int nStatus = 0;
    pid_t nDone = 0;
    // 1000 rounds of 10 ms give the program about 10 seconds to exit after its output has ended.
    for (int i = 0; i < 1000 && (nDone = waitpid(pid, &nStatus, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (nDone == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &nStatus, 0);
    }
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}
