// Where a test peer listens for the clients of a pipe. On POSIX a pipe is a Unix-domain socket
// at its path in the pipe folder, listened on directly. On Windows a pipe is a real named pipe:
// the listener is a loopback TCP socket, and a forwarder serves \\.\pipe\<name> (the path's
// last part), connecting to that socket for each client and passing the bytes both ways; when
// either end closes, the other sees the end after the bytes already on their way.
#pragma once

#include <memory>
#include <string>

class QzTestPipeListener {
public:
    // Listens for the pipe at path; Socket() is -1 when that failed.
    explicit QzTestPipeListener(const std::string& path);
    ~QzTestPipeListener();
    QzTestPipeListener(const QzTestPipeListener&) = delete;
    QzTestPipeListener& operator=(const QzTestPipeListener&) = delete;

    // The listening socket (made non-blocking by QzTestListen, which the peer calls).
    int Socket() const { return m_nListen; }

private:
    struct SForwarder;
    int m_nListen = -1;
    std::string m_path;
    std::unique_ptr<SForwarder> m_pForwarder;
};
