#include "qzlink/platform/QzSocket.h"

#include <cctype>
#include <cstring>

SQzWaitTime QzConvertTimeout(long nMilliseconds)
{
    if (nMilliseconds < 0)
        nMilliseconds = 0;
    SQzWaitTime wait;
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
        if (nPort > 65535)
            return 0;
    }
    // Network byte order: the high byte first in memory, whatever the host's order.
    const uint8_t bytes[2] = {static_cast<uint8_t>(nPort >> 8), static_cast<uint8_t>(nPort & 0xFF)};
    uint16_t nNetwork;
    std::memcpy(&nNetwork, bytes, sizeof nNetwork);
    return nNetwork;
}
