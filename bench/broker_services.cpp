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

#include "QzBenchFrames.h"
#include "qzbroker/QzBrokerLog.h"
#include "qzbroker/QzBrokerServer.h"
#include "qzbroker/platform/QzTextFile.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzCppEndpoint.h"

namespace {

// A broker with TCP, HTTP and mail on free ports, its database in a scratch folder.
class ServicesBroker {
public:
    ServicesBroker() : m_dir(QzMakeScratchFolder("", "qzbench-services-")), m_log(QZ_LOG_ERROR)
    {
        SQzBrokerSettings settings;
        settings.nPort = 0;
        settings.bPipe = false;
        settings.bHttp = true;
        settings.nHttpPort = 0;
        settings.bMail = true;
        settings.nMailPort = 0;
        settings.strDatabase = m_dir + "/broker.db";
        settings.nQueueLimit = 1000000;
        m_pServer = std::make_unique<CQzBrokerServer>(settings, m_log);
        std::string error;
        m_bStarted = m_pServer->Start(&error) == 0;
    }
    ~ServicesBroker()
    {
        m_pServer.reset();
        QzRemoveScratchFolder(m_dir);
    }
    bool Started() const { return m_bStarted; }

    // An opened endpoint of channel type 0 (TCP), 3 (mail) or 5 (HTTP), synchronous.
    std::unique_ptr<CQzCppEndpoint> Open(long nType, const char* pszName, const char* pszPeer)
    {
        uint16_t nPort = nType == 5 ? m_pServer->HttpPort() : nType == 3 ? m_pServer->MailPort() : m_pServer->TcpPort();
        CQzFrame params;
        params.SetLong("qz_channel_type_param", nType);
        params.SetString("qz_broker_address_param", "127.0.0.1");
        params.SetString("qz_broker_port_param", std::to_string(nPort).c_str());
        params.SetLong("qz_communication_mode_param", 0);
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
    std::unique_ptr<CQzBrokerServer> m_pServer;
    bool m_bStarted = false;
};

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
    ServicesBroker broker;
    auto sender = broker.Started() ? broker.Open(nSenderType, "sender", "receiver") : nullptr;
    auto receiver = broker.Started() ? broker.Open(nReceiverType, "receiver", "sender") : nullptr;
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
