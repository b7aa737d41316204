// The bundled broker in a benchmark's own process: its database in a scratch folder, quiet, and
// queues that never fill; TCP only, or with its HTTP and mail services too. With
// QZ_BENCH_BROKER_PORT set, the benchmarks use a broker already running on that loopback port
// instead (to count its system calls apart from the clients', under strace).
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qzbroker/QzBrokerLog.h"
#include "qzbroker/QzBrokerServer.h"
#include "qzbroker/platform/QzTextFile.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzCppEndpoint.h"

class QzBenchBroker {
public:
    // parent: the folder of the scratch folder ("" for the temporary folder).
    // credentials: a credentials file the broker checks passwords against ("": none).
    // cluster: the NATS servers of a cluster the broker joins as node ("": a single broker).
    explicit QzBenchBroker(const std::string& parent, bool bServices = false, const std::string& credentials = "",
                           const std::string& cluster = "", const std::string& node = "")
        : m_dir(QzMakeScratchFolder(parent, "qzbench-")), m_log(QZ_LOG_ERROR)
    {
        const char* pszPort = std::getenv("QZ_BENCH_BROKER_PORT");
        if (pszPort && !bServices && credentials.empty() && cluster.empty()) {
            m_nOutsidePort = static_cast<uint16_t>(std::atoi(pszPort));
            m_bStarted = m_nOutsidePort != 0;
            return;
        }
        SQzBrokerSettings settings;
        settings.nPort = 0;
        settings.bPipe = false;
        settings.bHttp = bServices;
        settings.nHttpPort = 0;
        settings.bMail = bServices;
        settings.nMailPort = 0;
        settings.strDatabase = m_dir + "/broker.db";
        settings.nQueueLimit = 1000000;
        settings.strCredentials = credentials;
        settings.strCluster = cluster;
        settings.strNode = node;
        m_pServer = std::make_unique<CQzBrokerServer>(settings, m_log);
        std::string error;
        m_bStarted = m_pServer->Start(&error) == 0;
    }
    ~QzBenchBroker()
    {
        m_pServer.reset();
        QzRemoveScratchFolder(m_dir);
    }
    QzBenchBroker(const QzBenchBroker&) = delete;
    QzBenchBroker& operator=(const QzBenchBroker&) = delete;

    bool Started() const { return m_bStarted; }

    // The port of channel type 0 (TCP), 3 (mail) or 5 (HTTP).
    uint16_t Port(long nType = 0) const
    {
        if (m_nOutsidePort != 0)
            return m_nOutsidePort;
        return nType == 5 ? m_pServer->HttpPort() : nType == 3 ? m_pServer->MailPort() : m_pServer->TcpPort();
    }

    // An opened endpoint of that channel type and mode (with a password when given); null when
    // it cannot open.
    std::unique_ptr<CQzCppEndpoint> Open(long nType, const char* pszName, long nMode, const char* pszPeer,
                                         const char* pszPassword = nullptr)
    {
        CQzFrame params;
        params.SetLong("qz_channel_type_param", nType);
        params.SetString("qz_broker_address_param", "127.0.0.1");
        params.SetString("qz_broker_port_param", std::to_string(Port(nType)).c_str());
        params.SetLong("qz_communication_mode_param", nMode);
        params.SetString("qz_endpoint_name_param", pszName);
        params.SetString("qz_peer_name_param", pszPeer);
        auto p = std::make_unique<CQzCppEndpoint>(params);
        if (pszPassword)
            p->SetPassword(pszPassword);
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
    uint16_t m_nOutsidePort = 0;
};

// The benchmark's iterations of "PutAMessage" from every producer at once, each on a thread of
// its own putting nPerProducer frames made by pfnPayload: an iteration's time is the whole
// batch, and the items are the messages put.
inline void QzBenchPutFromAll(benchmark::State& state, std::vector<std::unique_ptr<CQzCppEndpoint>>& producers,
                              int nPerProducer, CQzFrame (*pfnPayload)())
{
    CQzFrame put;
    put.SetString("AsyncRequest", "PutAMessage");
    std::atomic<bool> bFailed{false};
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (std::unique_ptr<CQzCppEndpoint>& producer : producers) {
            CQzCppEndpoint* p = producer.get();
            threads.emplace_back([&, p] {
                CQzFrame frame = pfnPayload();
                for (int n = 0; n < nPerProducer && !bFailed; ++n)
                    bFailed = bFailed || p->Send(frame, put) != qzSuccess;
            });
        }
        for (std::thread& t : threads)
            t.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (bFailed) {
            state.SkipWithError("put failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(producers.size()) * nPerProducer);
}
