/*
 * Plain loopback TCP sockets let a test send a server whatever bytes it likes and watch how the
 * connection ends. QzRawConnect leaves its descriptor for the caller to close, while the functions
 * that open a connection for themselves also close it.
 */
#include "QzRawClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

int QzRawConnect(int nPort)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool QzClosedByPeer(int fd, int nMilliseconds)
{
    // Split into seconds and microseconds: 1500 becomes 1 and 500000. Without this a silent peer
    // would block recv for good.
    timeval tv{nMilliseconds / 1000, (nMilliseconds % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char buf[256];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n == 0)
            return true;
        // A peer that closes with received bytes still unread can cause a reset, so that counts as
        // closed. A timeout also lands here, giving false.
        if (n < 0)
            return errno == ECONNRESET;
    }
}

std::string QzSendAndExpectClose(int nPort, const std::string& bytes, int nMilliseconds)
{
    int fd = QzRawConnect(nPort);
    if (fd < 0)
        return "no connection";
    std::string fault;
    if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
        fault = "not sent";
    else if (!QzClosedByPeer(fd, nMilliseconds))
        fault = "not closed by the broker";
    close(fd);
    return fault;
}

SQzHttpAnswer QzHttpRequest(int nPort, const std::string& method, const std::string& path)
{
    SQzHttpAnswer answer;
    int fd = QzRawConnect(nPort);
    if (fd < 0)
        return answer;
    std::string request = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = recv(fd, buf, sizeof(buf), 0)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(fd);
    size_t nSpace = text.find(' ');
    size_t nBody = text.find("\r\n\r\n");
    if (nSpace == std::string::npos || nBody == std::string::npos)
        return answer;
    // In "HTTP/1.0 200 OK" parsing starts after the first space and stops at the next, giving 200.
    answer.nStatus = std::atoi(text.c_str() + nSpace + 1);
    answer.strBody = text.substr(nBody + 4);
    return answer;
}

int QzFreeLoopbackPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(a);
    int nPort = 0;
    // Binding to port 0 lets the kernel choose, and getsockname tells which port it chose. If
    // either fails the result is 0.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        nPort = ntohs(a.sin_port);
    close(fd);
    return nPort;
}
