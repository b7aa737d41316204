// The kit's endpoints for the broker's tests: their parameters (plain, or asking for TLS with
// the test CA), their opening and what they receive.
#pragma once

#include <memory>
#include <string>

#include "QzBrokerEndpointFixture.h"
#include "qzkernel/QzFrame.h"
#include "qzlink/QzCppEndpoint.h"

// The parameters of an endpoint of the channel type at 127.0.0.1:port with a 10 s time-out,
// set over those of base.
CQzFrame QzEndpointParameters(long nType, const char* pszName, const char* pszPeer, long nMode, int nPort,
                              const CQzFrame& base = CQzFrame());
// The same, asking for TLS with the
// test CA (and the client certificate of that name when given), with a 10 s time-out.
CQzFrame QzTlsEndpointParameters(long nType, const char* pszName, const char* pszPeer, long nMode, int nPort,
                                 const std::string& client = "");
// An endpoint for the parameters and the outcome of its Open in *pr.
std::unique_ptr<CQzCppEndpoint> QzTryOpen(const CQzFrame& params, long* pr);
// An endpoint that must open.
std::unique_ptr<CQzCppEndpoint> QzOpenEndpoint(const CQzFrame& params);
// The "text" of the next frame received within 10 s, or "<code name>".
std::string QzReceivedText(CQzCppEndpoint& endpoint);
// Two synchronous endpoints over TLS at the port, alice and bob, exchanging a small frame and a
// 300 kB one.
void QzExpectSyncTlsExchange(int nPort);
