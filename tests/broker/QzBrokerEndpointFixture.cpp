/*
 * Runs the broker process for a test and makes endpoints that are already pointed at it. Start has
 * to come first, since the TCP parameters and LogShows read m_pBroker; SetUp sees to that.
 * Parameters takes the port from the broker running at that moment, so parameters made before
 * another Start may name a port that is no longer served.
 */
#include "QzBrokerEndpointFixture.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "qzkernel/QzReturnCode.h"

std::string QzCodeName(long nCode)
{
    return static_cast<const char*>(QzGetReturnCodeName(nCode));
}

void QzBrokerEndpointFixture::Start(std::vector<std::string> args)
{
    // The old process has to be gone before the new one starts on the same folder. Assigning alone
    // would construct the new one first and destroy the old one afterwards.
    m_pBroker.reset();
    m_pBroker = std::make_unique<QzBrokerProcess>(m_dir.Path(), args);
    ASSERT_TRUE(m_pBroker->Started()) << m_pBroker->Output() << m_pBroker->Log();
    // Repeated at each start, so that the variable names the pipe folder of the current broker.
    setenv("QZ_PIPE_DIR", m_pBroker->PipeFolder().c_str(), 1);
}

CQzFrame QzBrokerEndpointFixture::Parameters(const char* pszName, long nMode, const char* pszPeer,
                                             long nChannelType) const
{
    CQzFrame params;
    params.SetLong("qz_channel_type_param", nChannelType);
    params.SetString("qz_broker_address_param", nChannelType == 0 ? "127.0.0.1" : ".");
    if (nChannelType == 0)
        params.SetString("qz_broker_port_param", m_pBroker->PortText().c_str());
    params.SetLong("qz_communication_mode_param", nMode);
    // A null name or peer leaves the parameter out altogether, which is how a test gets an
    // endpoint without one.
    if (pszName)
        params.SetString("qz_endpoint_name_param", pszName);
    if (pszPeer)
        params.SetString("qz_peer_name_param", pszPeer);
    return params;
}

std::unique_ptr<CQzCppEndpoint> QzBrokerEndpointFixture::Open(const char* pszName, long nMode, const char* pszPeer,
                                                              long nChannelType)
{
    auto p = std::make_unique<CQzCppEndpoint>(Parameters(pszName, nMode, pszPeer, nChannelType));
    EXPECT_EQ(qzSuccess, p->GetError());
    long r = p->Open(CQzFrame());
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. The endpoint is
    // therefore returned even when Open failed.
    EXPECT_EQ(qzSuccess, r) << pszName << ": " << QzCodeName(r) << " " << p->GetLastErrorText();
    return p;
}

bool QzBrokerEndpointFixture::LogShows(const std::string& text, int nMilliseconds) const
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMilliseconds);
    for (;;) {
        // The log is read before the clock, so it is looked at least once even with a wait of 0
        // milliseconds.
        if (m_pBroker->Log().find(text) != std::string::npos)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
