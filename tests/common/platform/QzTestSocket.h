// The sockets the test peers make for themselves: listening on the loopback, accepting,
// bounded waits, whole sends. Descriptors are ints on every system (Winsock handles fit).
#pragma once

#include <cstddef>
#include <string>

// A TCP socket bound to 127.0.0.1 on a free port (not listening); *pnPort tells the port.
int QzTestBindLoopback(int* pnPort);
// A listening Unix-domain socket at path (made anew), non-blocking; -1 where there are none.
int QzTestListenUnix(const std::string& path);
// A TCP connection to 127.0.0.1:nPort, or -1.
int QzTestConnectLoopback(int nPort);
// Starts listening with a queue of nBacklog, and makes the socket non-blocking.
bool QzTestListen(int fd, int nBacklog);
// True when fd has something to read (or the other end closed) within nMilliseconds.
bool QzTestWaitReadable(int fd, int nMilliseconds);
// The next connection of a listening socket, or -1.
int QzTestAccept(int fd);
// One send or receive: the byte count, 0 (receive: the other end closed) or -1. A send to a
// closed peer is an error, never a signal.
long QzTestSend(int fd, const void* p, size_t n);
long QzTestRecv(int fd, void* p, size_t n);
// Copies up to n waiting bytes without taking them: the count, 0 or -1 as QzTestRecv.
long QzTestPeek(int fd, void* p, size_t n);
// A second descriptor of the same connection.
int QzTestDuplicateSocket(int fd);
void QzTestShutdownSocket(int fd);
// Ends the sending half only: the other end reads the end, and can still be read from.
void QzTestEndSending(int fd);
void QzTestCloseSocket(int fd);
// dup2 onto the descriptor number nTarget: the new descriptor, or -1 where descriptors
// cannot be chosen (Windows).
int QzTestDuplicateSocketTo(int fd, int nTarget);
// The error numbers of a connection refused, and of a send to a peer that has closed.
bool QzTestIsRefusedError(int nError);
bool QzTestIsClosedPeerError(int nError);
// Removes a file (a Unix-domain socket's path); nothing when there is none.
void QzTestRemovePath(const std::string& path);
