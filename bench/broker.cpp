// The bundled broker, run in this process on loopback, with the typical frame, against
// baselines in the same run: nats-server (request/reply and publish/subscribe of a payload as
// large as the bytes an endpoint writes for the frame), a raw TCP ping-pong of plain sockets
// moving those bytes, and the kit's channels exchanging the frame directly with an echo peer
// (no routing, no storage). Ping-pongs report round trips per second and the median
// and 99th percentile of the round-trip time (median_us, p99_us); streaming reports messages
// per second one way. Every broker figure includes the durable SQLite commits (WAL,
// synchronous FULL) that make a stored message survive a crash; BM_StoreOnly shows what those
// cost alone. Argument 0 puts the database on disk, in the folder of this program (the build
// folder); argument 1 puts it in memory to show what the broker costs without waiting for the
// disk. scripts/broker-ratios.py prints the goals' ratios from the JSON output.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QzBenchBroker.h"
#include "QzBenchFrames.h"
#include "QzBenchNats.h"
#include "QzBenchSockets.h"
#include "qzbroker/QzBrokerLog.h"
#include "qzbroker/QzBrokerServer.h"
#include "qzbroker/QzCredentials.h"
#include "qzbroker/QzMessageStore.h"
#include "qzbroker/QzServerChannel.h"
#include "qzbroker/platform/QzListenSocket.h"
#include "qzbroker/platform/QzTextFile.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzChannelSocketClient.h"
#include "qzlink/QzCppEndpoint.h"

namespace {

using Clock = std::chrono::steady_clock;

CQzFrame Payload()
{
    CQzFrame frame;
    QzBuildTypicalFrame(frame);
    return frame;
}

// The times of the round trips of one run: their median and 99th percentile become counters.
class RoundTripTimes {
public:
    void Start() { m_start = Clock::now(); }
    void Stop() { m_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - m_start).count()); }
    void Report(benchmark::State& state)
    {
        if (m_us.empty())
            return;
        std::sort(m_us.begin(), m_us.end());
        state.counters["median_us"] = m_us[m_us.size() / 2];
        state.counters["p99_us"] = m_us[std::min(m_us.size() - 1, m_us.size() * 99 / 100)];
        state.counters["msgs_per_s"] = benchmark::Counter(2.0 * static_cast<double>(m_us.size()),
                                                          benchmark::Counter::kIsRate);
    }

private:
    Clock::time_point m_start;
    std::vector<double> m_us;
};

// The kit's channels on both ends of one loopback connection; the peer sends every frame back.
class EchoPeer {
public:
    EchoPeer()
    {
        std::string what;
        QzListenTcp("127.0.0.1", 0, &m_listener, &what);
        m_thread = std::thread([this] { Run(); });
    }
    ~EchoPeer()
    {
        m_thread.join();
        QzListenerClose(&m_listener);
    }
    std::string Port() const { return std::to_string(m_listener.nPort); }

private:
    void Run()
    {
        std::string origin;
        int fd = QzListenerAccept(m_listener, 10000, &origin);
        if (fd < 0)
            return;
        CQzServerSocketChannel channel(fd, 1L << 24, QZ_MIN_CHUNK_SIZE);
        channel.SetTimeout(10000);
        for (;;) {
            CQzFrame frame;
            if (channel.RecvFrame(frame) != qzSuccess || channel.SendFrame(frame) != qzSuccess)
                return;
        }
    }

    SQzListener m_listener;
    std::thread m_thread;
};

// Baseline: one frame out and back over the kit's channels, nothing in between.
void BM_DirectFrameRoundTrip(benchmark::State& state)
{
    EchoPeer peer;
    CQzChannelSocketClient client("127.0.0.1", peer.Port().c_str());
    client.SetTimeout(10000);
    if (client.Open(0, 10000) != qzSuccess) {
        state.SkipWithError("no echo peer");
        return;
    }
    CQzFrame frame = Payload();
    RoundTripTimes times;
    for (auto _ : state) {
        CQzFrame back;
        times.Start();
        if (client.SendFrame(frame) != qzSuccess || client.RecvFrame(back) != qzSuccess) {
            state.SkipWithError("exchange failed");
            break;
        }
        times.Stop();
    }
    client.Close();
    times.Report(state);
    state.SetItemsProcessed(state.iterations());
}

// The bytes an endpoint writes to send the typical frame: its marker, then the channel's
// blocks of the serialized envelope, as the kit's channel counts them.
long SentWireBytes()
{
    EchoPeer peer;
    CQzChannelSocketClient client("127.0.0.1", peer.Port().c_str());
    client.SetTimeout(10000);
    CQzFrame frame = Payload(), back;
    if (client.Open(0, 10000) != qzSuccess || client.SendFrame(frame) != qzSuccess ||
        client.RecvFrame(back) != qzSuccess)
        return 0;
    long n = client.GetBytesWritten();
    client.Close();
    return 1 + n;
}

// Baseline: plain blocking sockets, that many bytes out to an echo thread and back.
void BM_RawTcpPingPong(benchmark::State& state)
{
    const long nBytes = SentWireBytes();
    int nPort = 0;
    int nListener = QzBenchListenLoopback(&nPort);
    std::thread echo([nListener, nBytes] {
        int fd = accept(nListener, nullptr, nullptr);
        int nOn = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn));
        std::string buf(static_cast<size_t>(nBytes), '\0');
        while (QzBenchMoveAll(fd, &buf[0], buf.size(), false) && QzBenchMoveAll(fd, &buf[0], buf.size(), true)) {
        }
        close(fd);
    });
    int fd = QzBenchConnectLoopback(nPort);
    std::string out(static_cast<size_t>(nBytes), 'q'), in(out.size(), '\0');
    RoundTripTimes times;
    for (auto _ : state) {
        times.Start();
        if (nBytes == 0 || !QzBenchMoveAll(fd, &out[0], out.size(), true) ||
            !QzBenchMoveAll(fd, &in[0], in.size(), false)) {
            state.SkipWithError("transfer failed");
            break;
        }
        times.Stop();
    }
    close(fd);
    echo.join();
    close(nListener);
    times.Report(state);
    state.counters["wire_bytes"] = static_cast<double>(nBytes);
    state.SetItemsProcessed(state.iterations());
}

// Where the database lives: on disk (every commit waits for the disk), or in memory (/dev/shm),
// which leaves what the broker itself costs.
std::string DatabaseParent(const benchmark::State& state)
{
    if (state.range(0) != 0)
        return "/dev/shm";
    char szPath[4096] = {};
    ssize_t n = readlink("/proc/self/exe", szPath, sizeof(szPath) - 1);
    std::string exe(szPath, n > 0 ? static_cast<size_t>(n) : 0);
    size_t nSlash = exe.rfind('/');
    return nSlash == std::string::npos ? std::string(".") : exe.substr(0, nSlash);
}

// Reference: a NATS request and its reply, the replier answering (and sending) at once.
void BM_NatsRequestReply(benchmark::State& state)
{
    const std::string payload(static_cast<size_t>(SentWireBytes()), 'q');
    QzBenchNatsServer server;
    natsConnection* pReplier = server.IsUp() ? server.Connect() : nullptr;
    natsConnection* pRequester = server.IsUp() ? server.Connect() : nullptr;
    natsSubscription* pSub = nullptr;
    auto onRequest = [](natsConnection* pConn, natsSubscription*, natsMsg* pMsg, void*) {
        natsConnection_Publish(pConn, natsMsg_GetReply(pMsg), natsMsg_GetData(pMsg), natsMsg_GetDataLength(pMsg));
        natsMsg_Destroy(pMsg);
    };
    if (!pReplier || !pRequester || payload.empty() ||
        natsConnection_Subscribe(&pSub, pReplier, "bench.rr", onRequest, nullptr) != NATS_OK ||
        natsConnection_Flush(pReplier) != NATS_OK) {
        state.SkipWithError("no nats-server");
    } else {
        RoundTripTimes times;
        for (auto _ : state) {
            natsMsg* pReply = nullptr;
            times.Start();
            if (natsConnection_Request(&pReply, pRequester, "bench.rr", payload.data(),
                                       static_cast<int>(payload.size()), 10000) != NATS_OK) {
                state.SkipWithError("request failed");
                break;
            }
            times.Stop();
            natsMsg_Destroy(pReply);
        }
        times.Report(state);
        state.counters["wire_bytes"] = static_cast<double>(payload.size());
    }
    natsSubscription_Destroy(pSub);
    natsConnection_Destroy(pRequester);
    natsConnection_Destroy(pReplier);
    state.SetItemsProcessed(state.iterations());
}

// Reference: one-way publish/subscribe, a batch published as fast as the client goes while a
// subscriber takes it; the time of a batch ends when the subscriber has the last message.
void BM_NatsPubSub(benchmark::State& state)
{
    const int nBatch = 2000;
    const std::string payload(static_cast<size_t>(SentWireBytes()), 'q');
    QzBenchNatsServer server;
    natsConnection* pPublisher = server.IsUp() ? server.Connect(false) : nullptr;
    natsConnection* pSubscriber = server.IsUp() ? server.Connect() : nullptr;
    natsSubscription* pSub = nullptr;
    if (!pPublisher || !pSubscriber || payload.empty() ||
        natsConnection_SubscribeSync(&pSub, pSubscriber, "bench.ps") != NATS_OK ||
        natsSubscription_SetPendingLimits(pSub, -1, -1) != NATS_OK || natsConnection_Flush(pSubscriber) != NATS_OK) {
        state.SkipWithError("no nats-server");
    } else {
        for (auto _ : state) {
            auto start = Clock::now();
            bool bOk = true;
            for (int n = 0; n < nBatch && bOk; ++n)
                bOk = natsConnection_Publish(pPublisher, "bench.ps", payload.data(), static_cast<int>(payload.size())) ==
                      NATS_OK;
            bOk = bOk && natsConnection_Flush(pPublisher) == NATS_OK;
            for (int n = 0; n < nBatch && bOk; ++n) {
                natsMsg* pMsg = nullptr;
                bOk = natsSubscription_NextMsg(&pMsg, pSub, 10000) == NATS_OK;
                natsMsg_Destroy(pMsg);
            }
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
            if (!bOk) {
                state.SkipWithError("publish/subscribe failed");
                break;
            }
        }
    }
    natsSubscription_Destroy(pSub);
    natsConnection_Destroy(pSubscriber);
    natsConnection_Destroy(pPublisher);
    state.SetItemsProcessed(state.iterations() * nBatch);
}

// The broker of one benchmark with alice and bob logged in, in one mode, each the other's peer.
struct BrokerPair {
    BrokerPair(const benchmark::State& state, long nMode)
        : broker(DatabaseParent(state)),
          alice(broker.Open(0, "alice", nMode, "bob")),
          bob(broker.Open(0, "bob", nMode, "alice"))
    {
    }
    // FALSE, with the benchmark skipped, when the broker or a login failed.
    bool Ready(benchmark::State& state)
    {
        if (broker.Started() && alice && bob)
            return true;
        state.SkipWithError("no broker");
        return false;
    }

    QzBenchBroker broker;
    std::unique_ptr<CQzCppEndpoint> alice;
    std::unique_ptr<CQzCppEndpoint> bob;
};

// alice sends the frame to bob through the broker and bob receives it, in the given mode and
// with the given send parameters.
void RunRelay(benchmark::State& state, long nMode, const CQzFrame& sendParams)
{
    BrokerPair pair(state, nMode);
    if (!pair.Ready(state))
        return;
    CQzFrame frame = Payload();
    for (auto _ : state) {
        CQzFrame got;
        if (pair.alice->Send(frame, sendParams) != qzSuccess || pair.bob->Receive(got, CQzFrame()) != qzSuccess) {
            state.SkipWithError("relay failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// Synchronous ping-pong: alice sends the frame to bob, bob receives it and sends it back, alice
// receives it. Two messages through the broker per round trip, each stored, pushed and
// acknowledged.
void BM_BrokerSyncPingPong(benchmark::State& state)
{
    BrokerPair pair(state, 0);
    if (!pair.Ready(state))
        return;
    CQzFrame frame = Payload();
    long nWrittenBefore = pair.alice->GetBytesWritten();
    RoundTripTimes times;
    for (auto _ : state) {
        CQzFrame atBob, back;
        times.Start();
        if (pair.alice->Send(frame, CQzFrame()) != qzSuccess || pair.bob->Receive(atBob, CQzFrame()) != qzSuccess ||
            pair.bob->Send(atBob, CQzFrame()) != qzSuccess || pair.alice->Receive(back, CQzFrame()) != qzSuccess) {
            state.SkipWithError("ping-pong failed");
            break;
        }
        times.Stop();
    }
    times.Report(state);
    // What alice writes per round trip: its message and its acknowledgement byte.
    double fWritten = static_cast<double>(pair.alice->GetBytesWritten() - nWrittenBefore);
    if (state.iterations() > 0)
        state.counters["wire_bytes"] = fWritten / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}

// One-way streaming: alice sends a batch of frames as fast as she can on a thread of her own
// while bob receives them; the time of a batch ends when bob has the last one.
void BM_BrokerSyncStreaming(benchmark::State& state)
{
    const int nBatch = 100;
    BrokerPair pair(state, 0);
    if (!pair.Ready(state))
        return;
    CQzFrame frame = Payload();
    for (auto _ : state) {
        auto start = Clock::now();
        std::atomic<bool> bSent{true};
        std::thread sender([&] {
            for (int n = 0; n < nBatch && bSent; ++n)
                bSent = pair.alice->Send(frame, CQzFrame()) == qzSuccess;
        });
        bool bReceived = true;
        for (int n = 0; n < nBatch && bReceived; ++n) {
            CQzFrame got;
            bReceived = pair.bob->Receive(got, CQzFrame()) == qzSuccess;
        }
        sender.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!bSent || !bReceived) {
            state.SkipWithError("streaming failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * nBatch);
}

// The most a synchronous receiving endpoint can take, whatever the broker: a stand-in accepts
// its login, then writes batches of the typical frame, already encoded as the broker pushes it
// (one block each), in one write per batch, and reads the acknowledgement bytes. What is left
// is the endpoint's own work per frame: its reads, its decode and its byte 2.
class PushOnlyPeer {
public:
    explicit PushOnlyPeer(int nBatch) : m_nBatch(nBatch)
    {
        std::string what;
        QzListenTcp("127.0.0.1", 0, &m_listener, &what);
        CQzFrame envelope;
        envelope.SetFrame(QZ_ENVELOPE_SLOT, Payload());
        CQzBuffer buff;
        envelope.ConvertToBuffer(buff);
        uint32_t u = static_cast<uint32_t>(buff.GetLength());
        const char header[QZ_BLOCK_HEADER_SIZE] = {static_cast<char>(u & 0xff), static_cast<char>(u >> 8 & 0xff),
                                                   static_cast<char>(u >> 16 & 0xff), static_cast<char>(u >> 24), 1};
        for (int n = 0; n < nBatch; ++n) {
            m_batch.append(header, QZ_BLOCK_HEADER_SIZE);
            m_batch.append(buff.GetData(), static_cast<size_t>(buff.GetLength()));
        }
        m_thread = std::thread([this] { Run(); });
    }
    ~PushOnlyPeer()
    {
        m_bStop = true;
        m_thread.join();
        QzListenerClose(&m_listener);
    }
    std::string Port() const { return std::to_string(m_listener.nPort); }

private:
    void Run()
    {
        std::string origin;
        int fd = QzListenerAccept(m_listener, 10000, &origin);
        if (fd < 0)
            return;
        CQzServerSocketChannel channel(fd, 1L << 24, QZ_MIN_CHUNK_SIZE);
        channel.SetTimeout(10000);
        CQzFrame login, reply;
        reply.SetLong("1*a$resp", qzSuccess);
        reply.SetLong("1*a$buffsize", 4096);
        if (channel.RecvFrame(login) != qzSuccess || channel.SendFrame(reply) != qzSuccess)
            return;
        CQzBuffer batch(m_batch.data(), static_cast<long>(m_batch.size()));
        channel.SetTimeout(1000);
        while (!m_bStop) {
            if (channel.WriteBuff(batch, nullptr) != qzSuccess)
                return;
            CQzBuffer acks;
            long nAcks = m_nBatch;
            for (long r = qzTimeout; r == qzTimeout && !m_bStop;)
                r = channel.ReadBuff(acks, &nAcks);
        }
    }

    int m_nBatch;
    std::string m_batch;
    SQzListener m_listener;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

void BM_EndpointReceiveCeiling(benchmark::State& state)
{
    const int nBatch = 100;
    PushOnlyPeer peer(nBatch);
    CQzFrame params;
    params.SetLong("qz_channel_type_param", 0);
    params.SetString("qz_broker_address_param", "127.0.0.1");
    params.SetString("qz_broker_port_param", peer.Port().c_str());
    params.SetLong("qz_communication_mode_param", 0);
    params.SetString("qz_endpoint_name_param", "bob");
    params.SetString("qz_peer_name_param", "alice");
    CQzCppEndpoint bob(params);
    if (bob.Open(CQzFrame()) != qzSuccess) {
        state.SkipWithError("no stand-in");
        return;
    }
    bob.SetTimeout(10000);
    for (auto _ : state) {
        for (int n = 0; n < nBatch; ++n) {
            CQzFrame got;
            if (bob.Receive(got, CQzFrame()) != qzSuccess) {
                state.SkipWithError("receive failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * nBatch);
    bob.Close();
}

// A synchronous endpoint's frame pushed to its fixed peer: marker, frame, store, push, byte 2.
void BM_BrokerSyncRelay(benchmark::State& state)
{
    RunRelay(state, 0, CQzFrame());
}

// An asynchronous PutAMessage and the receive that takes it, with its acknowledgement.
void BM_BrokerAsyncPutAndReceive(benchmark::State& state)
{
    CQzFrame put;
    put.SetString("AsyncRequest", "PutAMessage");
    RunRelay(state, 1, put);
}

// Durable messages: producers, each an asynchronous endpoint on a thread of its own, send
// "PutAMessage" to a name that is not connected; every send returns once the message is
// committed to the store.
void BM_BrokerPutAMessage(benchmark::State& state)
{
    const int nProducers = static_cast<int>(state.range(1));
    const int nPerProducer = 2000 / nProducers + 10;
    QzBenchBroker broker(DatabaseParent(state));
    std::vector<std::unique_ptr<CQzCppEndpoint>> producers;
    for (int i = 0; i < nProducers && broker.Started(); ++i) {
        producers.push_back(broker.Open(0, ("producer" + std::to_string(i) + "x").c_str(), 1, "sink"));
        if (!producers.back())
            break;
    }
    if (producers.size() != static_cast<size_t>(nProducers) || !producers.back()) {
        state.SkipWithError("no broker");
        return;
    }
    QzBenchPutFromAll(state, producers, nPerProducer, Payload);
}

// Many pairs at once, each on threads of its own: alice-i relays frames to bob-i. Shows how the
// broker's throughput grows with concurrent sessions.
void BM_BrokerConcurrentPairs(benchmark::State& state)
{
    const int nPairs = static_cast<int>(state.range(1));
    const int nPerPair = 20;
    QzBenchBroker broker(DatabaseParent(state));
    std::vector<std::unique_ptr<CQzCppEndpoint>> senders, receivers;
    for (int i = 0; i < nPairs; ++i) {
        std::string a = "alice" + std::to_string(i) + "x", b = "bob" + std::to_string(i) + "x";
        senders.push_back(broker.Open(0, a.c_str(), 0, b.c_str()));
        receivers.push_back(broker.Open(0, b.c_str(), 0, a.c_str()));
        if (!senders.back() || !receivers.back()) {
            state.SkipWithError("no broker");
            return;
        }
    }
    std::atomic<bool> bFailed{false};
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int i = 0; i < nPairs; ++i) {
            threads.emplace_back([&, i] {
                CQzFrame frame = Payload();
                for (int n = 0; n < nPerPair; ++n) {
                    CQzFrame got;
                    if (senders[i]->Send(frame, CQzFrame()) != qzSuccess ||
                        receivers[i]->Receive(got, CQzFrame()) != qzSuccess)
                        bFailed = true;
                }
            });
        }
        for (std::thread& t : threads)
            t.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (bFailed) {
            state.SkipWithError("relay failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * nPairs * nPerPair);
}

// The storage part alone: one durable insert, the oldest read back, one durable delete.
void BM_StoreOnly(benchmark::State& state)
{
    std::string dir = QzMakeScratchFolder(DatabaseParent(state), "qzbench-");
    {
        CQzMessageStore store;
        store.Open(dir + "/store.db", 1000000);
        CQzFrame frame = Payload();
        CQzBuffer serialized;
        frame.ConvertToBuffer(serialized);
        std::string body(serialized.GetData(), static_cast<size_t>(serialized.GetLength()));
        for (auto _ : state) {
            SQzStoredMessage m;
            if (store.Store({"bob"}, "alice", "", body) != qzSuccess || store.Oldest("bob", "*", &m) != qzSuccess ||
                store.Remove(m.nId) != qzSuccess) {
                state.SkipWithError("store failed");
                break;
            }
        }
        store.Close();
        state.SetItemsProcessed(state.iterations());
    }
    QzRemoveScratchFolder(dir);
}

// A connection to the broker's 127.0.0.1 port made from another loopback address, so the
// broker sees another client address; -1 when it fails.
int QzBenchConnectFrom(const char* pszFrom, uint16_t nPort)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, pszFrom, &from.sin_addr);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(nPort);
    if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0 ||
                    connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

// A client that logs in with a wrong password again and again from its own loopback address
// (127.0.0.2), on raw connections, as a password-guessing flood does.
void FloodWrongPasswords(uint16_t nPort, const std::atomic<bool>& bStop)
{
    CQzFrame login;
    login.SetString("1*from", "alice");
    login.SetLong("1*mode", 1);
    login.SetString("1*fpwd", "wrong");
    while (!bStop) {
        int fd = QzBenchConnectFrom("127.0.0.2", nPort);
        if (fd < 0)
            continue;
        CQzServerSocketChannel channel(fd, 1L << 20, QZ_MIN_CHUNK_SIZE);
        channel.SetTimeout(10000);
        CQzFrame reply;
        if (channel.SendFrame(login) == qzSuccess)
            channel.RecvFrame(reply);
    }
}

// The time of a real login (a right password, from 127.0.0.1), quiet (argument 0) and while that
// many clients flood the broker with wrong passwords from another address. The checks cost
// 100,000 rounds each, so a run stays short; the ratio of the two medians is what counts.
void BM_LoginUnderFlood(benchmark::State& state)
{
    const int nFlooders = static_cast<int>(state.range(0));
    std::string credentials = QzMakeScratchFolder(DatabaseParent(state), "qzbench-cred-");
    std::string error;
    if (!CQzCredentials::AddUser(credentials + "/users", "alice", "right", 100000, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    {
        QzBenchBroker broker(DatabaseParent(state), false, credentials + "/users");
        std::atomic<bool> bStop{false};
        std::vector<std::thread> flood;
        for (int i = 0; i < nFlooders && broker.Started(); ++i)
            flood.emplace_back(FloodWrongPasswords, broker.Port(), std::cref(bStop));
        if (nFlooders > 0)
            std::this_thread::sleep_for(std::chrono::seconds(1));  // the flood at its height
        RoundTripTimes times;
        for (auto _ : state) {
            times.Start();
            auto alice = broker.Open(0, "alice", 1, "bob", "right");
            times.Stop();
            if (!alice) {
                state.SkipWithError("the real login was refused");
                break;
            }
        }
        bStop = true;
        for (std::thread& t : flood)
            t.join();
        times.Report(state);
    }
    QzRemoveScratchFolder(credentials);
}

}  // namespace

// Argument 0: database on disk; 1: in memory.
BENCHMARK(BM_NatsRequestReply)->UseRealTime();
BENCHMARK(BM_NatsPubSub)->UseManualTime();
BENCHMARK(BM_RawTcpPingPong)->UseRealTime();
BENCHMARK(BM_DirectFrameRoundTrip)->UseRealTime();
BENCHMARK(BM_BrokerSyncPingPong)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_BrokerSyncStreaming)->Arg(0)->Arg(1)->UseManualTime();
BENCHMARK(BM_EndpointReceiveCeiling)->UseRealTime();
BENCHMARK(BM_BrokerSyncRelay)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_BrokerAsyncPutAndReceive)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_StoreOnly)->Arg(0)->Arg(1)->UseRealTime();
// Arguments: database on disk or in memory, number of pairs.
BENCHMARK(BM_BrokerConcurrentPairs)->ArgsProduct({{0, 1}, {1, 8, 64}})->UseManualTime();
// Arguments: database on disk or in memory, number of producers.
BENCHMARK(BM_BrokerPutAMessage)->ArgsProduct({{0}, {1, 64}})->UseManualTime();

BENCHMARK(BM_LoginUnderFlood)->Arg(0)->Arg(300)->UseRealTime()->Iterations(10);

BENCHMARK_MAIN();
