// The sockets layer of the channels: non-blocking IPv4 TCP sockets, readiness waits with poll
// (WSAPoll on Windows), sends that never raise SIGPIPE, host-name lookups. Error numbers are the
// errno values, or the Winsock error numbers on Windows.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
typedef uintptr_t QZSOCKET;  // the Winsock SOCKET
const QZSOCKET QZ_INVALID_SOCKET = ~static_cast<QZSOCKET>(0);
#else
typedef int QZSOCKET;
const QZSOCKET QZ_INVALID_SOCKET = -1;
#endif

// An IPv4 address and port, both in network byte order, as a connect call takes them.
struct SQzSocketAddress {
    uint16_t nPort;
    uint32_t nAddress;
};

// What a host-name lookup found: the official name and the first IPv4 address (network order).
struct SQzHostEntry {
    char szOfficialName[256];
    uint32_t nAddress;
};

// A readiness wait split the way the channels state it: whole seconds and microseconds.
struct SQzWaitTime {
    long nSeconds;
    long nMicroseconds;
};

enum QzWaitResult { QZ_WAIT_FAILED = -1, QZ_WAIT_TIMEOUT = 0, QZ_WAIT_READY = 1 };
enum QzConnectResult { QZ_CONNECT_FAILED = -1, QZ_CONNECT_DONE = 0, QZ_CONNECT_PENDING = 1 };

// TRUE once the layer can be used: Winsock 2 started (once per process) on Windows; elsewhere
// the layer needs no start-up and always counts as ready.
bool QzSocketLayerReady();

// The last error number of the calling thread.
int QzSocketLastError();
// TRUE for the error numbers that only mean "nothing can move now".
bool QzSocketWouldBlock(int nError);

// A negative time-out counts as 0; ms splits into ms / 1000 seconds and (ms % 1000) * 1000 us.
SQzWaitTime QzConvertTimeout(long nMilliseconds);

// A new IPv4 stream socket (close-on-exec), or QZ_INVALID_SOCKET with the error number set.
QZSOCKET QzSocketCreate();
// Switches the descriptor to non-blocking mode; FALSE with the error number set on failure.
bool QzSocketSetNonBlocking(QZSOCKET s);
// Turns Nagle's algorithm off for a connected TCP socket; only latency depends on it.
void QzSocketSetNoDelay(QZSOCKET s);

// One poll for readability or writability on s alone, bounded by the converted time-out.
// A wait interrupted by a signal goes on for the time that remains.
QzWaitResult QzSocketWaitReadable(QZSOCKET s, long nMilliseconds);
QzWaitResult QzSocketWaitWritable(QZSOCKET s, long nMilliseconds);

// One receive or send of up to n bytes: the count moved, 0 when the peer closed (receive) or
// nothing was taken (send), -1 with the error number set. Sends never raise SIGPIPE.
long QzSocketRecv(QZSOCKET s, void* p, size_t n);
long QzSocketSend(QZSOCKET s, const void* p, size_t n);

// Copies up to n of the bytes waiting on s without consuming them and without waiting: the
// count copied, 0 when none are waiting or the peer closed, -1 on an error.
long QzSocketPeek(QZSOCKET s, void* p, size_t n);

// TRUE when the other end has closed the connection (or reset it) and nothing is left to read;
// does not wait and consumes nothing.
bool QzSocketPeerClosed(QZSOCKET s);

// Starts connecting s to the address. A refusal detected after a pending connect shows in
// QzSocketPendingError.
QzConnectResult QzSocketConnect(QZSOCKET s, const SQzSocketAddress& address);
// The socket's pending error (SO_ERROR): 0 once a connect has succeeded.
int QzSocketPendingError(QZSOCKET s);

// Shuts both directions down and closes; FALSE with the error number set when close fails.
bool QzSocketClose(QZSOCKET s);
// Ends the sending direction: the peer reads everything sent so far, then the end.
void QzSocketShutdownSend(QZSOCKET s);
// The orderly close of a connection: the sending direction is shut down, what still arrives
// is read and discarded until the peer closes or nMilliseconds have passed, then the socket is
// closed. A close with unread bytes received would reset the connection instead, and a peer
// that is still writing to it would lose what was sent before; nothing is lost this way.
bool QzSocketCloseGracefully(QZSOCKET s, long nMilliseconds);

// Reads a dotted IPv4 text; FALSE when it is not one.
bool QzParseIPv4(const char* pszText, uint32_t* pnAddress);
// The dotted text of an address in network order, into a buffer of at least 16 bytes.
void QzFormatIPv4(uint32_t nAddress, char* pszOut, size_t nOut);
// Looks a host name (or dotted address) up; FALSE when nothing is found.
bool QzLookupHost(const char* pszName, SQzHostEntry* pEntry);
// The local host's name (at most nOut - 1 characters); FALSE on failure.
bool QzGetLocalHostName(char* pszOut, size_t nOut);
// The decimal port number of a text in network byte order; 0 for a text that is not a number.
uint16_t QzPortFromText(const char* pszText);
