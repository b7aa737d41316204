// The bundled broker, run in this process on loopback, against a baseline of the same kit
// channels exchanging the same frames directly with an echo peer (no routing, no storage).
// Every broker figure includes the durable SQLite commits (WAL, synchronous FULL) that make a
// stored message survive a crash; BM_StoreOnly shows what those cost alone, and argument 1
// puts the database in memory to show what the broker costs without waiting for the disk.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qzbroker/QzBrokerLog.h"
#include "qzbroker/QzBrokerServer.h"
#include "qzbroker/QzMessageStore.h"
#include "qzbroker/QzServerChannel.h"
#include "qzbroker/platform/QzListenSocket.h"
#include "qzbroker/platform/QzTextFile.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzChannelSocketClient.h"
#include "qzlink/QzCppEndpoint.h"

namespace {

// A frame of about 1 KB: a few typed slots and a text.
CQzFrame Payload()
{
    CQzFrame frame;
    frame.SetString("order.customer", "Ada Lovelace");
    frame.SetLong("order.lines.0.qty", 2);
    frame.SetDouble("order.lines.0.price", 1843.5);
    frame.SetString("order.note", std::string(1000, 'n').c_str());
    return frame;
}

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

// The broker of one benchmark: its own database in a scratch folder (under parent, "" for the
// temporary folder), TCP only, quiet.
class InProcessBroker {
public:
    explicit InProcessBroker(const std::string& parent)
        : m_dir(QzMakeScratchFolder(parent, "qzbench-")), m_log(QZ_LOG_ERROR)
    {
        m_settings.nPort = 0;
        m_settings.bPipe = false;
        m_settings.strDatabase = m_dir + "/broker.db";
        m_settings.nQueueLimit = 1000000;
        m_pServer = std::make_unique<CQzBrokerServer>(m_settings, m_log);
        std::string error;
        m_bStarted = m_pServer->Start(&error) == 0;
    }
    ~InProcessBroker()
    {
        m_pServer.reset();
        QzRemoveScratchFolder(m_dir);
    }
    bool Started() const { return m_bStarted; }
    std::string Port() const { return std::to_string(m_pServer->TcpPort()); }

    std::unique_ptr<CQzCppEndpoint> Open(const char* pszName, long nMode, const char* pszPeer)
    {
        CQzFrame params;
        params.SetString("qz_broker_address_param", "127.0.0.1");
        params.SetString("qz_broker_port_param", Port().c_str());
        params.SetLong("qz_communication_mode_param", nMode);
        params.SetString("qz_endpoint_name_param", pszName);
        params.SetString("qz_peer_name_param", pszPeer);
        auto p = std::make_unique<CQzCppEndpoint>(params);
        if (p->Open(CQzFrame()) != qzSuccess)
            return nullptr;
        p->SetTimeout(10000);
        return p;
    }

private:
    std::string m_dir;
    CQzBrokerLog m_log;
    SQzBrokerSettings m_settings;
    std::unique_ptr<CQzBrokerServer> m_pServer;
    bool m_bStarted = false;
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
    for (auto _ : state) {
        CQzFrame back;
        if (client.SendFrame(frame) != qzSuccess || client.RecvFrame(back) != qzSuccess) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    client.Close();
    state.SetItemsProcessed(state.iterations());
}

// Where the database lives: on disk (every commit waits for the disk), or in memory (/dev/shm),
// which leaves what the broker itself costs.
const char* DatabaseParent(const benchmark::State& state)
{
    return state.range(0) == 0 ? "" : "/dev/shm";
}

// alice sends the frame to bob through the broker and bob receives it, in the given mode and
// with the given send parameters.
void RunRelay(benchmark::State& state, long nMode, const CQzFrame& sendParams)
{
    InProcessBroker broker(DatabaseParent(state));
    auto alice = broker.Open("alice", nMode, "bob");
    auto bob = broker.Open("bob", nMode, "alice");
    if (!broker.Started() || !alice || !bob) {
        state.SkipWithError("no broker");
        return;
    }
    CQzFrame frame = Payload();
    for (auto _ : state) {
        CQzFrame got;
        if (alice->Send(frame, sendParams) != qzSuccess || bob->Receive(got, CQzFrame()) != qzSuccess) {
            state.SkipWithError("relay failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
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

// Many pairs at once, each on threads of its own: alice-i relays frames to bob-i. Shows how the
// broker's throughput grows with concurrent sessions (the store's commits are serialized).
void BM_BrokerConcurrentPairs(benchmark::State& state)
{
    const int nPairs = static_cast<int>(state.range(1));
    const int nPerPair = 20;
    InProcessBroker broker(DatabaseParent(state));
    std::vector<std::unique_ptr<CQzCppEndpoint>> senders, receivers;
    for (int i = 0; i < nPairs; ++i) {
        std::string a = "alice" + std::to_string(i) + "x", b = "bob" + std::to_string(i) + "x";
        senders.push_back(broker.Open(a.c_str(), 0, b.c_str()));
        receivers.push_back(broker.Open(b.c_str(), 0, a.c_str()));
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
        std::string body(1100, 'b');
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

}  // namespace

// Argument 0: database on disk; 1: in memory.
BENCHMARK(BM_DirectFrameRoundTrip)->UseRealTime();
BENCHMARK(BM_BrokerSyncRelay)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_BrokerAsyncPutAndReceive)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_StoreOnly)->Arg(0)->Arg(1)->UseRealTime();
// Arguments: database on disk or in memory, number of pairs.
BENCHMARK(BM_BrokerConcurrentPairs)->ArgsProduct({{0, 1}, {1, 16, 64}})->UseManualTime();

BENCHMARK_MAIN();
