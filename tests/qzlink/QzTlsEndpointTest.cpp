// The endpoint's TLS parameters: what it refuses before it connects, and the handshake's bound.
// On a build without TLS (Windows) every request for TLS is refused with qzNotSupported.
#include <gtest/gtest.h>

#include <string>

#include "QzTestPeer.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzCppEndpoint.h"
#include "qzlink/platform/QzTlsSession.h"

namespace {

CQzFrame EndpointParameters(long nType, const std::string& port)
{
    CQzFrame params;
    params.SetLong("qz_channel_type_param", nType);
    params.SetString("qz_broker_address_param", nType == 1 ? "." : "127.0.0.1");
    params.SetString("qz_broker_port_param", port.c_str());
    params.SetString("qz_endpoint_name_param", "alice");
    params.SetString("qz_peer_name_param", "bob");
    return params;
}

}  // namespace

TEST(QzTlsEndpointTest, RequestsThatCannotBeMetAreRefusedBeforeConnecting)
{
    const struct {
        const char* pszName;
        long nType;
        long nTls;
        long nCode;
        const char* pszText;
    } cases[] = {
        {"switch of 2", 0, 2, qzInvalidParameter, "\"qz_tls_param\" is 2"},
        {"pipe", 1, 1, qzInvalidProtocol, "TLS runs on the TCP, HTTP and mail channel types only"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.pszName);
        QzTestPeer peer([](QzTestPeer& p, int fd) { p.SetReceived(QzTestPeer::RecvAll(fd, 2000)); });
        CQzFrame params = EndpointParameters(t.nType, t.nType == 1 ? "tls-test-pipe" : peer.PortText());
        params.SetLong("qz_tls_param", t.nTls);
        CQzCppEndpoint endpoint(params);
        EXPECT_EQ(endpoint.Open(CQzFrame()), t.nCode);
        EXPECT_NE(std::string(endpoint.GetLastErrorText()).find(t.pszText), std::string::npos)
            << endpoint.GetLastErrorText();
    }
}

// TLS asked for at Open: a server that accepts and stays silent holds the handshake no longer
// than the connect time-out; without TLS in the build nothing is attempted.
TEST(QzTlsEndpointTest, HandshakeWaitsNoLongerThanTheConnectTimeout)
{
    QzTestPeer silent([](QzTestPeer& p, int) { p.WaitForRelease(); });
    CQzCppEndpoint endpoint(EndpointParameters(0, silent.PortText()));
    CQzFrame open;
    open.SetLong("qz_tls_param", 1);
    open.SetLong("qz_timeout_param", 300);
    long r = endpoint.Open(open);
    std::string text = endpoint.GetLastErrorText();
    if (CQzTlsSession::Supported()) {
        EXPECT_EQ(r, qzTimeout);
        EXPECT_NE(text.find("the TLS handshake did not end within 300 ms"), std::string::npos) << text;
    } else {
        EXPECT_EQ(r, qzNotSupported);
        EXPECT_NE(text.find("TLS is not supported"), std::string::npos) << text;
    }
    EXPECT_FALSE(endpoint.IsConnected(FALSE));
}
