// Raw loopback connections for the broker tests, for clients that break the protocol.
#pragma once

#include <cstdint>
#include <string>

#include "common/QzBlockHeader.h"

// A connected TCP socket to 127.0.0.1:port, or -1.
int QzRawConnect(int nPort);
// A loopback port that was free a moment ago: nobody listens there until someone takes it.
int QzFreeLoopbackPort();
// TRUE when the other end closed the connection within the time.
bool QzClosedByPeer(int fd, int nMilliseconds);
// Connects, sends the bytes, and tells whether the broker then closed the connection within
// the time; empty when it did, else what went wrong.
std::string QzSendAndExpectClose(int nPort, const std::string& bytes, int nMilliseconds = 5000);

struct SQzHttpAnswer {
    int nStatus = 0;  // 0: no answer
    std::string strBody;
};
// One HTTP/1.0 request on a new connection to 127.0.0.1:port, the answer read to its end.
SQzHttpAnswer QzHttpRequest(int nPort, const std::string& method, const std::string& path);
