/*
 * Builds connection parameters for endpoints that reach a broker on the loopback address, opens
 * the endpoints, and turns what they receive into text a test can compare. The TLS parameters
 * extend the plain ones, and the exchange at the end runs the whole path: parameters, open, send,
 * receive.
 */
#include "QzEndpointHelpers.h"

#include <gtest/gtest.h>

#include "QzTestEndpoint.h"
#include "QzTlsTestCertificates.h"
#include "qzkernel/QzReturnCode.h"

// Starts from a copy of base, so its other settings survive, but a key set below replaces the same
// key in base.
CQzFrame QzEndpointParameters(long nType, const char* pszName, const char* pszPeer, long nMode, int nPort,
                              const CQzFrame& base)
{
    CQzFrame params(base);
    params.SetLong("qz_channel_type_param", nType);
    params.SetString("qz_broker_address_param", "127.0.0.1");
    params.SetString("qz_broker_port_param", std::to_string(nPort).c_str());
    params.SetLong("qz_communication_mode_param", nMode);
    params.SetString("qz_endpoint_name_param", pszName);
    params.SetString("qz_peer_name_param", pszPeer);
    params.SetLong("qz_timeout_param", 10000);
    return params;
}

CQzFrame QzTlsEndpointParameters(long nType, const char* pszName, const char* pszPeer, long nMode, int nPort,
                                 const std::string& client)
{
    CQzFrame params = QzEndpointParameters(nType, pszName, pszPeer, nMode, nPort);
    params.SetLong("qz_tls_param", 1);
    params.SetString("qz_tls_ca_file_param", QzTlsCertificate("ca.pem").c_str());
    // An empty client leaves out the certificate and key; "x" would name x.pem and x.key.
    if (!client.empty()) {
        params.SetString("qz_tls_cert_file_param", QzTlsCertificate(client + ".pem").c_str());
        params.SetString("qz_tls_key_file_param", QzTlsCertificate(client + ".key").c_str());
    }
    return params;
}

// Hands back the endpoint even when opening fails, so the caller can still read its error text; pr
// must not be null.
std::unique_ptr<CQzCppEndpoint> QzTryOpen(const CQzFrame& params, long* pr)
{
    auto p = std::make_unique<CQzCppEndpoint>(params);
    EXPECT_EQ(qzSuccess, p->GetError());
    *pr = p->Open(CQzFrame());
    return p;
}

std::unique_ptr<CQzCppEndpoint> QzOpenEndpoint(const CQzFrame& params)
{
    long r = 0;
    auto p = QzTryOpen(params, &r);
    EXPECT_EQ(qzSuccess, r) << QzCodeName(r) << " " << p->GetLastErrorText();
    return p;
}

std::string QzReceivedText(CQzCppEndpoint& endpoint)
{
    CQzFrame in;
    endpoint.SetTimeout(10000);
    long r = endpoint.Receive(in, CQzFrame());
    // A failure comes back as the code's name in angle brackets, so a failed comparison shows the
    // cause.
    return r == qzSuccess ? QzFrameText(in) : "<" + QzCodeName(r) + ">";
}

// A failed ASSERT leaves only this function; the calling test runs on.
void QzExpectSyncTlsExchange(int nPort)
{
    auto alice = QzOpenEndpoint(QzTlsEndpointParameters(0, "alice", "bob", 0, nPort));
    auto bob = QzOpenEndpoint(QzTlsEndpointParameters(0, "bob", "alice", 0, nPort));
    CQzFrame out = QzTextFrame("hello bob");
    ASSERT_EQ(qzSuccess, alice->Send(out, CQzFrame())) << alice->GetLastErrorText();
    EXPECT_EQ(QzReceivedText(*bob), "hello bob");
    // 300000 characters exceed the 16384 bytes of plaintext one TLS record may hold.
    CQzFrame reply = QzTextFrame(std::string(300000, 'r'));
    ASSERT_EQ(qzSuccess, bob->Send(reply, CQzFrame())) << bob->GetLastErrorText();
    EXPECT_EQ(QzReceivedText(*alice), std::string(300000, 'r'));
}
