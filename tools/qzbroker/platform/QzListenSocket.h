// Listening sockets of the broker: IPv4 TCP on an address and port, and Unix-domain stream
// sockets for the local pipes. Accepted connections are non-blocking and close-on-exec.
#pragma once

#include <cstdint>
#include <string>

// A listener descriptor and what it is bound to.
struct SQzListener {
    int nFd = -1;
    uint16_t nPort = 0;      // TCP: the bound port (host order), read back after binding
    std::string strPath;     // Unix-domain: the socket file, removed by QzListenerClose
};

// Binds and listens on a dotted IPv4 address and a port (0 picks a free one). Returns 0, or the
// errno value of the failing call with *pstrWhat naming it.
int QzListenTcp(const char* pszAddress, uint16_t nPort, SQzListener* pListener, std::string* pstrWhat);
// Binds and listens on a Unix-domain socket at path. A socket file nobody serves is replaced;
// one that another process still serves is refused with EADDRINUSE. The folder is created with
// mode 0700 when it is missing.
int QzListenLocal(const std::string& path, SQzListener* pListener, std::string* pstrWhat);
const int QZ_ACCEPT_TIMEOUT = -1;
const int QZ_ACCEPT_FAILED = -2;
// Waits up to nMilliseconds for a connection: its descriptor, QZ_ACCEPT_TIMEOUT when none came,
// QZ_ACCEPT_FAILED when one came but could not be accepted (out of descriptors, for one).
// *pstrPeer describes the other end ("127.0.0.1:50122", or "local").
int QzListenerAccept(const SQzListener& listener, int nMilliseconds, std::string* pstrPeer);
// Closes the descriptor and removes a Unix-domain socket file.
void QzListenerClose(SQzListener* pListener);

// Turns TCP keep-alive on, so that a peer that vanished without closing is noticed.
void QzSocketKeepAlive(int nFd);
// Closes an accepted descriptor that no channel took over.
void QzCloseDescriptor(int nFd);
// Ends both directions of a connection without closing the descriptor, so that a thread
// blocked on it returns at once.
void QzShutdownDescriptor(int nFd);
// Takes up to n bytes that have arrived on a connection, without waiting: how many, 0 when none
// are waiting, -1 when the connection ended or failed (the next read reports why).
long QzReceiveWaiting(int nFd, char* p, long n);
