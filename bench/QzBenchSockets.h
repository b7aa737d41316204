// Plain blocking loopback sockets, the baseline the channel benchmarks run beside.
#pragma once

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/types.h>

// A TCP socket listening on 127.0.0.1 on a free port; *pnPort tells the port.
inline int QzBenchListenLoopback(int* pnPort, int nBacklog = 1)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    socklen_t nLen = sizeof(sin);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &nLen);
    *pnPort = ntohs(sin.sin_port);
    listen(fd, nBacklog);
    return fd;
}

// A blocking connection to 127.0.0.1 at nPort, with the socket option the channels set, so that
// only the channels' own work differs.
inline int QzBenchConnectLoopback(int nPort)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(static_cast<uint16_t>(nPort));
    connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    int nOn = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn));
    return fd;
}

// Sends or receives exactly n bytes at p; FALSE when the connection fails or ends first.
inline bool QzBenchMoveAll(int fd, char* p, size_t n, bool bWrite)
{
    while (n > 0) {
        ssize_t k = bWrite ? send(fd, p, n, MSG_NOSIGNAL) : recv(fd, p, n, 0);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}
