// Broker nodes joined through three clustered nats-server processes (JetStream, 3 replicas,
// stores in the benchmark's folder) beside a single broker, in one run: a synchronous
// ping-pong between endpoints on two nodes against the same on one broker, and 64 producers'
// PutAMessage through the nodes against the same into one broker's store.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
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
BENCHMARK(BM_PutAMessage)->ArgsProduct({{0, 1}, {64}})->UseManualTime()->Iterations(3);

BENCHMARK_MAIN();
