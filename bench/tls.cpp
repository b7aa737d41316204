// The framed TCP channel over TLS beside the same channel in plain text, in one program: the
// typical frame's round trip (SendFrame, then RecvFrame of the echo) and one 1 MiB frame one
// way per iteration, ended by a 4-byte acknowledgement. Both ends are the kit's socket channel;
// the far end takes the TLS session in its server role. The certificates are made by the TLS
// tests' script (the openssl command) in a scratch folder.
#include <benchmark/benchmark.h>

#include "QzBenchChannels.h"
#include "QzTlsTestCertificates.h"
#include "qzlink/QzChannelSocketClient.h"
#include "qzlink/platform/QzTlsSession.h"

namespace {

// The server's certificate, loaded once; null when it cannot be.
const CQzTlsServerContext* ServerContext()
{
    static CQzTlsServerContext context;
    static bool bLoaded = !QzTlsCertificateFolder().empty() &&
                          context.Load(SQzTlsServerSettings{QzTlsCertificate("server.pem"),
                                                            QzTlsCertificate("server.key"), ""}) == QZ_TLS_OK;
    return bLoaded ? &context : nullptr;
}

// The far end: the accepted connection's channel, with the TLS handshake first when bTls.
Peer::Serve Server(bool bTls, void (*pServe)(CQzChannel&))
{
    return [bTls, pServe](int fd) {
        AcceptedSocketChannel server(fd);
        if (bTls && (!ServerContext() || server.AcceptTls(*ServerContext(), kTimeout) != qzSuccess))
            return;
        pServe(server);
    };
}

bool Connect(CQzChannelSocketClient& client, bool bTls, benchmark::State& state)
{
    if (bTls)
        client.SetTls(TRUE, SQzTlsClientSettings{QzTlsCertificate("ca.pem"), "", "", ""});
    if (client.Open(0, kTimeout) == qzSuccess)
        return true;
    state.SkipWithError(client.GetText());
    return false;
}

void BM_FrameRoundTrip(benchmark::State& state, bool bTls)
{
    Peer peer("", Server(bTls, EchoFrames));
    CQzChannelSocketClient client("127.0.0.1", peer.PortText().c_str());
    if (Connect(client, bTls, state))
        FrameRoundTrip(state, client, 0);
}

void BM_FrameStream(benchmark::State& state, bool bTls)
{
    Peer peer("", Server(bTls, AcknowledgeFrames));
    CQzChannelSocketClient client("127.0.0.1", peer.PortText().c_str());
    if (Connect(client, bTls, state))
        FrameStream(state, client, static_cast<size_t>(kStreamBytes));
}

}  // namespace

// Repeated, so that plain and TLS runs alternate on a machine whose load changes (with
// --benchmark_enable_random_interleaving) and the medians can be compared.
BENCHMARK_CAPTURE(BM_FrameRoundTrip, plain, false)->UseRealTime()->Repetitions(5);
BENCHMARK_CAPTURE(BM_FrameRoundTrip, tls, true)->UseRealTime()->Repetitions(5);
BENCHMARK_CAPTURE(BM_FrameStream, plain, false)->UseRealTime()->Repetitions(5);
BENCHMARK_CAPTURE(BM_FrameStream, tls, true)->UseRealTime()->Repetitions(5);
BENCHMARK_MAIN();
