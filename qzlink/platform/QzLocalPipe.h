// Named pipes. On Windows a pipe \\H\pipe\N is the system's named pipe of that name. Elsewhere
// it is a Unix-domain stream socket in the pipe folder ($QZ_PIPE_DIR, else /tmp/qz-pipes) named
// N, reachable only for H "." or the local host name. Reads and writes move what they can and
// leave nothing pending once they return; waits are bounded by the time-out given.
#pragma once

#include <cstddef>
#include <string>

#include "qzlink/platform/QzSocket.h"

#ifdef _WIN32
typedef void* QZPIPE;  // the system's pipe handle
const QZPIPE QZ_INVALID_PIPE = reinterpret_cast<QZPIPE>(static_cast<intptr_t>(-1));
#else
typedef int QZPIPE;
const QZPIPE QZ_INVALID_PIPE = -1;
#endif

// Why a pipe could not be opened, in the terms of the named-pipe interface.
enum QzPipeOpenError {
    QZ_PIPE_OPENED = 0,
    QZ_PIPE_NOT_FOUND,    // no such pipe, or nobody is serving it
    QZ_PIPE_BAD_NETPATH,  // another machine, or a pipe name that cannot stand for a socket
    QZ_PIPE_BAD_PIPE,     // the path exists but is not a pipe
    QZ_PIPE_BUSY,         // every instance is busy (the listen queue is full)
    QZ_PIPE_OTHER,
};

#ifndef _WIN32
// The folder holding the pipes' sockets.
std::string QzLocalPipeDirectory();
// The socket path of \\H\pipe\N; QZ_PIPE_BAD_NETPATH when H is not this machine or N is not a
// plain name (empty, ".", ".." or holding "/").
QzPipeOpenError QzLocalPipePath(const char* pszPipeName, std::string* pPath);
#endif
// Connects to the pipe. When every instance of the pipe is busy, waits up to nMilliseconds for
// one to be free (Windows; a full listen queue answers QZ_PIPE_BUSY at once elsewhere).
QzPipeOpenError QzLocalPipeOpen(const char* pszPipeName, long nMilliseconds, QZPIPE* pPipe);

// Waits for the pipe to be readable or writable (the socket layer's time-out conversion).
QzWaitResult QzLocalPipeWaitReadable(QZPIPE h, long nMilliseconds);
QzWaitResult QzLocalPipeWaitWritable(QZPIPE h, long nMilliseconds);
// One read or write of up to n bytes: the count moved (0 on read: the other end closed), or -1
// with the error number set (QzSocketWouldBlock tells a transfer that could not start now).
long QzLocalPipeRead(QZPIPE h, void* p, size_t n);
long QzLocalPipeWrite(QZPIPE h, const void* p, size_t n);
// Copies up to n waiting bytes without consuming them or waiting (as QzSocketPeek).
long QzLocalPipePeek(QZPIPE h, void* p, size_t n);
// A second descriptor on the same pipe (close-on-exec), or QZ_INVALID_PIPE.
QZPIPE QzLocalPipeDuplicate(QZPIPE h);
// Closes the descriptor; FALSE when close fails.
bool QzLocalPipeClose(QZPIPE h);
// The orderly close of the connection, as QzSocketCloseGracefully; the caller holds the only
// handle on it. The system's named pipe keeps what was written for the server until it is
// read, so on Windows this is the plain close.
bool QzLocalPipeCloseGracefully(QZPIPE h, long nMilliseconds);
const int QZ_PIPE_READMODE_BYTE = 0;
const int QZ_PIPE_READMODE_MESSAGE = 2;
// Switches between byte and message read mode: TRUE when the pipe accepted it. A stream socket
// has only the byte mode, so there the message mode is refused (FALSE).
bool QzLocalPipeSetReadMode(QZPIPE h, int nMode);
