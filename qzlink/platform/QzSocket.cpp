/*
 * Helpers on top of the platform's socket layer: time-out and port conversion, IPv4 name lookup,
 * the local host name and an orderly close. The two name functions fail unless QzSocketLayerReady
 * agrees. No state is kept between calls.
 */
#include "qzlink/platform/QzSocket.h"

// The name service calls are the same on both systems; only their headers differ.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>
#endif

#include <cctype>
#include <climits>
#include <cstring>

#include "qzkernel/platform/QzClock.h"

SQzWaitTime QzConvertTimeout(long nMilliseconds)
{
    if (nMilliseconds < 0)
        nMilliseconds = 0;
    SQzWaitTime wait;
    // Whole seconds, then the rest in microseconds: 2500 ms becomes 2 s and 500000 us.
    wait.nSeconds = (nMilliseconds - nMilliseconds % 1000) / 1000;
    wait.nMicroseconds = (nMilliseconds % 1000) * 1000;
    return wait;
}

uint16_t QzPortFromText(const char* pszText)
{
    if (!pszText)
        return 0;
    // Leading blanks and a plus sign are skipped, as the endpoint's port rule reads them.
    const char* p = pszText;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '+')
        ++p;
    long nPort = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        nPort = nPort * 10 + (*p - '0');
        // Checked after every digit, so a long text cannot overflow nPort; 65536 gives 0. The
        // first non-digit ends the number: "25x" gives 25.
        if (nPort > 65535)
            return 0;
    }
    // Network byte order: the high byte first in memory, whatever the host's order.
    const uint8_t bytes[2] = {static_cast<uint8_t>(nPort >> 8), static_cast<uint8_t>(nPort & 0xFF)};
    uint16_t nNetwork;
    std::memcpy(&nNetwork, bytes, sizeof nNetwork);
    return nNetwork;
}

bool QzLookupHost(const char* pszName, SQzHostEntry* pEntry)
{
    if (!pszName || !*pszName || !QzSocketLayerReady())
        return false;
    addrinfo hints{};
    // IPv4 only, since the address is read below as a sockaddr_in.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* pList = nullptr;
    if (getaddrinfo(pszName, nullptr, &hints, &pList) != 0 || !pList)
        return false;
    const char* pszCanon = pList->ai_canonname ? pList->ai_canonname : pszName;
    std::strncpy(pEntry->szOfficialName, pszCanon, sizeof(pEntry->szOfficialName) - 1);
    pEntry->szOfficialName[sizeof(pEntry->szOfficialName) - 1] = '\0';
    pEntry->nAddress = reinterpret_cast<const sockaddr_in*>(pList->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(pList);
    return true;
}

bool QzGetLocalHostName(char* pszOut, size_t nOut)
{
    if (nOut == 0)
        return false;
#ifdef _WIN32
    int nSize = static_cast<int>(nOut < INT_MAX ? nOut : INT_MAX);  // Winsock takes an int
#else
    size_t nSize = nOut;
#endif
    if (!QzSocketLayerReady() || gethostname(pszOut, nSize) != 0) {
        pszOut[0] = '\0';
        return false;
    }
    // gethostname may leave a truncated name without a terminator.
    pszOut[nOut - 1] = '\0';
    return true;
}

bool QzSocketCloseGracefully(QZSOCKET s, long nMilliseconds)
{
    // Sending ends first, so that the peer sees the end of the data and can close in turn.
    QzSocketShutdownSend(s);
    char scratch[4096];
    DWORD nStart = QzGetTickCount();
    for (;;) {
        // The unsigned difference stays right when the tick count wraps; the time-out bounds the
        // whole loop, not each wait.
        long nLeft = nMilliseconds - static_cast<long>(static_cast<DWORD>(QzGetTickCount() - nStart));
        if (nLeft <= 0 || QzSocketWaitReadable(s, nLeft) != QZ_WAIT_READY)
            break;
        // What arrives is discarded: closing with unread bytes could reset the connection and lose
        // data the peer has not read yet.
        long n = QzSocketRecv(s, scratch, sizeof(scratch));
        if (n == 0 || (n < 0 && !QzSocketWouldBlock(QzSocketLastError())))
            break;  // the peer's end, or a connection already gone
    }
    return QzSocketClose(s);
}
