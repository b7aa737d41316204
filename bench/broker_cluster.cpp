// Broker nodes joined through three clustered nats-server processes (JetStream, 3 replicas,
// stores in the benchmark's folder) beside a single broker, in one run: a synchronous
// ping-pong between endpoints on two nodes against the same on one broker (and against a bare
// JetStream hop, the floor of every hop between nodes), and 64 producers' PutAMessage through
// the nodes against the same into one broker's store.
#include <benchmark/benchmark.h>
#include <nats/nats.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QzBenchBroker.h"
#include "broker/QzNatsCluster.h"
#include "qzbroker/platform/QzTextFile.h"

namespace {

// The scratch folders sit beside the build, on the disk the benchmark measures.
std::string Parent()
{
    const char* psz = std::getenv("QZ_BENCH_DIR");
    return psz ? psz : ".";
}

// The NATS servers and two nodes a and b; args[0] 0 puts both endpoints on one single broker.
class Brokers {
public:
    explicit Brokers(bool bCluster) : m_dir(QzMakeScratchFolder(Parent(), "qzbench-nats-"))
    {
        if (!bCluster) {
            m_pA = std::make_unique<QzBenchBroker>(Parent());
            return;
        }
        m_pNats = std::make_unique<QzNatsCluster>(m_dir);
        if (!m_pNats->Started())
            return;
        m_pA = std::make_unique<QzBenchBroker>(Parent(), false, "", m_pNats->Urls(), "a");
        m_pB = std::make_unique<QzBenchBroker>(Parent(), false, "", m_pNats->Urls(), "b");
    }
    ~Brokers()
    {
        m_pA.reset();
        m_pB.reset();
        m_pNats.reset();
        QzRemoveScratchFolder(m_dir);
    }

    bool Ready() const { return m_pA && m_pA->Started() && (!m_pNats || (m_pB && m_pB->Started())); }
    QzBenchBroker& First() { return *m_pA; }
    // The other node, or the single broker again.
    QzBenchBroker& Second() { return m_pB ? *m_pB : *m_pA; }

private:
    std::string m_dir;
    std::unique_ptr<QzNatsCluster> m_pNats;
    std::unique_ptr<QzBenchBroker> m_pA;
    std::unique_ptr<QzBenchBroker> m_pB;
};

CQzFrame Payload()
{
    CQzFrame frame;
    frame.SetString("text", "a typical message of the kit");
    frame.SetLong("seq", 7);
    frame.SetBuff("blob", CQzBuffer(std::string(200, 'b').data(), 200));
    return frame;
}

// Synchronous ping-pong: alice (first node) sends to bob (second node), who sends it back.
void BM_PingPong(benchmark::State& state)
{
    Brokers brokers(state.range(0) == 1);
    if (!brokers.Ready()) {
        state.SkipWithError("no brokers (is nats-server installed?)");
        return;
    }
    auto alice = brokers.First().Open(0, "alice", 0, "bob");
    auto bob = brokers.Second().Open(0, "bob", 0, "alice");
    if (!alice || !bob) {
        state.SkipWithError("no endpoints");
        return;
    }
    CQzFrame frame = Payload();
    for (auto _ : state) {
        CQzFrame atBob, back;
        if (alice->Send(frame, CQzFrame()) != qzSuccess || bob->Receive(atBob, CQzFrame()) != qzSuccess ||
            bob->Send(atBob, CQzFrame()) != qzSuccess || alice->Receive(back, CQzFrame()) != qzSuccess) {
            state.SkipWithError("ping-pong failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// A bare JetStream on the three servers, as the baseline of the nodes' figures: a connection
// per server, and a work-queue stream of three replicas on file storage, as the nodes use.
class BareJetStream {
public:
    BareJetStream() : m_dir(QzMakeScratchFolder(Parent(), "qzbench-nats-")), m_nats(m_dir)
    {
        for (size_t i = 0; i < 2 && m_nats.Started(); ++i) {
            std::string url = "nats://127.0.0.1:" + std::to_string(m_nats.ClientPort(i));
            natsConnection* pConn = nullptr;
            jsCtx* pJs = nullptr;
            if (natsConnection_ConnectTo(&pConn, url.c_str()) != NATS_OK ||
                natsConnection_JetStream(&pJs, pConn, nullptr) != NATS_OK)
                return;
            m_conns.push_back(pConn);
            m_js.push_back(pJs);
        }
        const char* subjects[] = {"hop.*"};
        jsStreamConfig stream;
        jsStreamConfig_Init(&stream);
        stream.Name = "HOP";
        stream.Subjects = subjects;
        stream.SubjectsLen = 1;
        stream.Storage = js_FileStorage;
        stream.Replicas = 3;
        stream.Retention = js_WorkQueuePolicy;
        for (int i = 0; m_js.size() == 2 && !m_bReady && i < 100; ++i) {
            m_bReady = js_AddStream(nullptr, m_js[0], &stream, nullptr, nullptr) == NATS_OK;
            if (!m_bReady)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    ~BareJetStream()
    {
        for (jsCtx* p : m_js)
            jsCtx_Destroy(p);
        for (natsConnection* p : m_conns)
            natsConnection_Destroy(p);
        QzRemoveScratchFolder(m_dir);
    }

    bool Ready() const { return m_bReady; }
    // The context on connection i (0: the publishers' first server, 1: another one).
    jsCtx* Js(size_t i) { return m_js[i]; }

    static bool Publish(jsCtx* pJs, const std::string& payload)
    {
        jsPubAck* pAck = nullptr;
        bool bOk = js_Publish(&pAck, pJs, "hop.a", payload.data(), static_cast<int>(payload.size()), nullptr, nullptr) ==
                   NATS_OK;
        jsPubAck_Destroy(pAck);
        return bOk;
    }

private:
    std::string m_dir;
    QzNatsCluster m_nats;
    std::vector<natsConnection*> m_conns;
    std::vector<jsCtx*> m_js;
    bool m_bReady = false;
};

// The floor of a hop between nodes: a publish acknowledged by the stream, then pushed to a
// consumer on another server that acknowledges it, as a node's message travels.
void BM_JetStreamHop(benchmark::State& state)
{
    BareJetStream js;
    natsSubscription* pSub = nullptr;
    std::atomic<long> nGot{0};
    jsSubOptions sub;
    jsSubOptions_Init(&sub);
    sub.ManualAck = true;
    sub.Config.AckPolicy = js_AckExplicit;
    auto onMessage = [](natsConnection*, natsSubscription*, natsMsg* pMsg, void* pClosure) {
        natsMsg_Ack(pMsg, nullptr);
        natsMsg_Destroy(pMsg);
        ++*static_cast<std::atomic<long>*>(pClosure);
    };
    if (!js.Ready() || js_Subscribe(&pSub, js.Js(1), "hop.a", onMessage, &nGot, nullptr, &sub, nullptr) != NATS_OK) {
        state.SkipWithError("no JetStream (is nats-server installed?)");
        return;
    }
    std::string payload(260, 'p');
    for (auto _ : state) {
        long nBefore = nGot.load();
        if (!BareJetStream::Publish(js.Js(0), payload)) {
            state.SkipWithError("publish failed");
            break;
        }
        while (nGot.load() == nBefore)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations());
    natsSubscription_Unsubscribe(pSub);
    natsSubscription_Destroy(pSub);
}

// The ceiling of the nodes' PutAMessage: 64 threads publishing to the stream at once, half on
// each of two connections, each waiting for its acknowledgement.
void BM_JetStreamPublish(benchmark::State& state)
{
    const int nPublishers = static_cast<int>(state.range(0));
    const int nPerPublisher = 4000 / nPublishers + 10;
    BareJetStream js;
    if (!js.Ready()) {
        state.SkipWithError("no JetStream (is nats-server installed?)");
        return;
    }
    std::atomic<bool> bFailed{false};
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int i = 0; i < nPublishers; ++i) {
            jsCtx* pJs = js.Js(static_cast<size_t>(i % 2));
            threads.emplace_back([&, pJs] {
                std::string payload(260, 'p');
                for (int n = 0; n < nPerPublisher && !bFailed; ++n)
                    bFailed = bFailed || !BareJetStream::Publish(pJs, payload);
            });
        }
        for (std::thread& t : threads)
            t.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (bFailed) {
            state.SkipWithError("publish failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * nPublishers * nPerPublisher);
}

// 64 producers (half on each node) put messages for an absent sink: each acknowledged once it is
// durable (on one broker: committed to its database; on the cluster: stored by JetStream).
void BM_PutAMessage(benchmark::State& state)
{
    const int nProducers = static_cast<int>(state.range(1));
    const int nPerProducer = 4000 / nProducers + 10;
    Brokers brokers(state.range(0) == 1);
    std::vector<std::unique_ptr<CQzCppEndpoint>> producers;
    for (int i = 0; i < nProducers && brokers.Ready(); ++i) {
        QzBenchBroker& node = i % 2 == 0 ? brokers.First() : brokers.Second();
        producers.push_back(node.Open(0, ("producer" + std::to_string(i) + "x").c_str(), 1, "sink"));
        if (!producers.back())
            break;
    }
    if (producers.size() != static_cast<size_t>(nProducers) || !producers.back()) {
        state.SkipWithError("no brokers (is nats-server installed?)");
        return;
    }
    QzBenchPutFromAll(state, producers, nPerProducer, Payload);
}

}  // namespace

// 0: one broker; 1: two nodes of a cluster.
BENCHMARK(BM_PingPong)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_JetStreamHop)->UseRealTime();
BENCHMARK(BM_JetStreamPublish)->Arg(64)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PutAMessage)->ArgsProduct({{0, 1}, {64}})->UseManualTime()->Iterations(3);

BENCHMARK_MAIN();
