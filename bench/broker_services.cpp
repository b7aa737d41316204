// The broker's HTTP and mail services, run in this process on loopback with the typical frame,
// beside the framed TCP channel of the same broker as the baseline in the same run. Each
// iteration moves one frame from one endpoint to another through the store (one durable commit
// to store it, one to remove it once delivered):
// - BM_TcpSyncRelay (baseline): a synchronous TCP Send, pushed to the receiver, acknowledged;
// - BM_HttpRelay: a POST that delivers the frame, then the receiver's empty POST whose answer
//   carries it (two HTTP exchanges of the kit's HTTP transport, direct form);
// - BM_MailToTcp: a mail of the kit's SMTP transport to the broker, received over TCP.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "QzBenchBroker.h"
#include "QzBenchFrames.h"
#include "qzbroker/QzBrokerLog.h"
#include "qzbroker/QzBrokerServer.h"
#include "qzbroker/platform/QzTextFile.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzCppEndpoint.h"

namespace {

CQzFrame Payload()
{
    CQzFrame frame;
    QzBuildTypicalFrame(frame);
    return frame;
}

// Runs the relay of one iteration until it fails; the fixture is the sender and receiver.
template <typename Relay>
void RunRelay(benchmark::State& state, long nSenderType, long nReceiverType, Relay relay)
{
    QzBenchBroker broker("", true);
    auto sender = broker.Started() ? broker.Open(nSenderType, "sender", 0, "receiver") : nullptr;
    auto receiver = broker.Started() ? broker.Open(nReceiverType, "receiver", 0, "sender") : nullptr;
    if (!sender || !receiver) {
        state.SkipWithError("the broker or an endpoint did not start");
        return;
    }
    for (auto _ : state) {
        if (!relay(*sender, *receiver)) {
            state.SkipWithError("relay failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

bool TcpReceives(CQzCppEndpoint& receiver)
{
    CQzFrame in;
    return receiver.Receive(in, CQzFrame()) == qzSuccess;
}

void BM_TcpSyncRelay(benchmark::State& state)
{
    CQzFrame frame = Payload();
    RunRelay(state, 0, 0, [&](CQzCppEndpoint& sender, CQzCppEndpoint& receiver) {
        return sender.Send(frame, CQzFrame()) == qzSuccess && TcpReceives(receiver);
    });
}

void BM_HttpRelay(benchmark::State& state)
{
    CQzFrame frame = Payload();
    RunRelay(state, 5, 5, [&](CQzCppEndpoint& sender, CQzCppEndpoint& receiver) {
        CQzFrame answer, poll, in;
        return sender.Send(frame, CQzFrame()) == qzSuccess && sender.Receive(answer, CQzFrame()) == qzSuccess &&
               receiver.Send(poll, CQzFrame()) == qzSuccess && receiver.Receive(in, CQzFrame()) == qzSuccess &&
               in.GetCount() > 1;
    });
}

void BM_MailToTcp(benchmark::State& state)
{
    CQzFrame frame = Payload();
    RunRelay(state, 3, 0, [&](CQzCppEndpoint& sender, CQzCppEndpoint& receiver) {
        return sender.Send(frame, CQzFrame()) == qzSuccess && TcpReceives(receiver);
    });
}

}  // namespace

BENCHMARK(BM_TcpSyncRelay)->UseRealTime();
BENCHMARK(BM_HttpRelay)->UseRealTime();
BENCHMARK(BM_MailToTcp)->UseRealTime();

BENCHMARK_MAIN();
