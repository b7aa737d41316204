// What the endpoint adds to the channel: a synchronous Send (request marker, then the frame
// under the internal bound) against the channel's SendFrame alone, and an asynchronous Send
// (marker, request frame, reply, data frame, reply) against the same four frame transfers made
// with the channel directly. Both sides talk over loopback TCP to a peer thread that speaks the
// broker's side with the kit's own socket channel, so only the endpoint's work differs.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "QzBenchFrames.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzChannelSocketClient.h"
#include "qzlink/QzCppEndpoint.h"

namespace {

// The typical message shared by the benchmarks.
CQzFrame Payload()
{
    CQzFrame f;
    QzBuildTypicalFrame(f);
    return f;
}

// The broker's end of one connection: the kit's socket channel on the accepted descriptor.
class CBrokerEnd : public CQzChannelSocket {
public:
    explicit CBrokerEnd(int fd) : CQzChannelSocket(fd, QZ_MIN_CHUNK_SIZE)
    {
        // As the client's socket: the small headers and replies leave at once.
        int nOn = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn));
        SetTimeout(10000);
    }
    long Open(int, int) override { return qzSuccess; }
    long Abort() override { return qzSuccess; }

    bool Marker()
    {
        CQzBuffer b;
        long n = 1;
        return ReadBuff(b, &n) == qzSuccess;
    }
    bool Reply(long nResponse, long nUnit = 0)
    {
        CQzFrame reply;
        reply.SetLong(QZ_RESPONSE_SLOT, nResponse);
        if (nUnit)
            reply.SetLong("1*a$buffsize", nUnit);
        return SendFrame(reply) == qzSuccess;
    }
    bool Frame()
    {
        CQzFrame f;
        return RecvFrame(f) == qzSuccess;
    }
};

enum class Play { kLoginThenSync, kLoginThenAsync, kFramesOnly, kRequestsOnly };

// A listener on 127.0.0.1 whose one connection is served by a thread until it closes.
class BrokerPeer {
public:
    explicit BrokerPeer(Play play)
    {
        m_nListen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_nListen, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
        socklen_t nLen = sizeof(sin);
        getsockname(m_nListen, reinterpret_cast<sockaddr*>(&sin), &nLen);
        m_port = std::to_string(ntohs(sin.sin_port));
        listen(m_nListen, 1);
        m_thread = std::thread([this, play] { Serve(play); });
    }
    ~BrokerPeer()
    {
        // Ends an accept that never got its connection.
        shutdown(m_nListen, SHUT_RDWR);
        m_thread.join();
        close(m_nListen);
    }
    const char* Port() const { return m_port.c_str(); }

private:
    void Serve(Play play)
    {
        CBrokerEnd b(accept(m_nListen, nullptr, nullptr));
        bool bLogin = play == Play::kLoginThenSync || play == Play::kLoginThenAsync;
        if (bLogin && !(b.Frame() && b.Reply(0, 4096)))
            return;
        bool bMarker = bLogin;
        bool bRequests = play == Play::kLoginThenAsync || play == Play::kRequestsOnly;
        for (;;) {
            if (bMarker && !b.Marker())
                return;
            if (!b.Frame())
                return;
            if (bRequests && !(b.Reply(0) && b.Frame() && b.Reply(0)))
                return;
        }
    }

    int m_nListen;
    std::string m_port;
    std::thread m_thread;
};

std::unique_ptr<CQzCppEndpoint> OpenEndpoint(const char* pszPort, long nMode)
{
    CQzFrame params;
    params.SetString(QZ_PARAM_BROKER_ADDRESS, "127.0.0.1");
    params.SetString(QZ_PARAM_BROKER_PORT, pszPort);
    params.SetLong(QZ_PARAM_COMMUNICATION_MODE, nMode);
    params.SetString(QZ_PARAM_ENDPOINT_NAME, "bench");
    params.SetString(QZ_PARAM_PEER_NAME, "peer");
    std::unique_ptr<CQzCppEndpoint> e(new CQzCppEndpoint(params));
    return e->Open(CQzFrame()) == qzSuccess ? std::move(e) : nullptr;
}

std::unique_ptr<CQzChannelSocketClient> OpenChannel(const char* pszPort)
{
    std::unique_ptr<CQzChannelSocketClient> c(new CQzChannelSocketClient("127.0.0.1", pszPort));
    return c->Open(0, 5000) == qzSuccess ? std::move(c) : nullptr;
}

// Baseline: the channel's SendFrame alone.
void BM_ChannelSendFrame(benchmark::State& state)
{
    BrokerPeer peer(Play::kFramesOnly);
    auto c = OpenChannel(peer.Port());
    CQzFrame frame = Payload();
    for (auto _ : state) {
        if (!c || c->SendFrame(frame) != qzSuccess) {
            state.SkipWithError("SendFrame failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChannelSendFrame);

// The endpoint's Send in a mode, to a peer playing that mode's side.
void BM_EndpointSend(benchmark::State& state, Play play, long nMode)
{
    BrokerPeer peer(play);
    auto e = OpenEndpoint(peer.Port(), nMode);
    CQzFrame frame = Payload(), none;
    for (auto _ : state) {
        if (!e || e->Send(frame, none) != qzSuccess) {
            state.SkipWithError("Send failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_EndpointSend, Sync, Play::kLoginThenSync, QZ_MODE_SYNC);

// Baseline: the four transfers of an asynchronous send, made with the channel directly.
void BM_ChannelRequestExchange(benchmark::State& state)
{
    BrokerPeer peer(Play::kRequestsOnly);
    auto c = OpenChannel(peer.Port());
    CQzFrame frame = Payload(), request, reply;
    request.SetString(QZ_PARAM_MESSAGE_ID, "<Undefined>");
    request.SetString("1*peer", "peer");
    for (auto _ : state) {
        if (!c || c->SendFrame(request) != qzSuccess || c->RecvFrame(reply) != qzSuccess ||
            c->SendFrame(frame) != qzSuccess || c->RecvFrame(reply) != qzSuccess) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChannelRequestExchange);

BENCHMARK_CAPTURE(BM_EndpointSend, Async, Play::kLoginThenAsync, QZ_MODE_ASYNC);

}  // namespace

BENCHMARK_MAIN();
