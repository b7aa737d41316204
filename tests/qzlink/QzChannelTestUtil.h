// Client set-ups shared by the channel tests.
#pragma once

#include "qzlink/QzChannelSocketClient.h"

// A socket client set up as the calling endpoint sets up the HTTP transport for endpoint "E",
// peer "P" and mode 0, directly or through a proxy.
inline void QzSetUpHttpClient(CQzChannelSocketClient& c, const char* pszProxyAddress = "",
                              const char* pszProxyPort = "")
{
    c.SetTransport(QZ_TRANSPORT_HTTP);
    c.SetRaw(TRUE);
    c.SetMaxBlockSize(512);
    c.SetProxyAddress(pszProxyAddress);
    c.SetProxyPort(pszProxyPort);
    c.SetUrlParts("E", "P", "0");
}
