// The real broker process with the kit's own endpoints (CQzCppEndpoint) in the test: the
// broker runs on a free loopback port with its database in a scratch folder, and can be
// started again on the same folder (so on the same database) after a stop or a crash.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QzBrokerProcess.h"
#include "common/QzTestUtil.h"
#include "qzkernel/QzFrame.h"
#include "qzlink/QzCppEndpoint.h"

class QzBrokerEndpointFixture : public ::testing::Test {
protected:
    void SetUp() override { Start(); }

    // Stops a running broker (SIGTERM) and starts one with the arguments on the same folder.
    void Start(std::vector<std::string> args = {});

    // The parameters of an endpoint on this broker; channel type 0 (TCP) or 1 (pipe).
    CQzFrame Parameters(const char* pszName, long nMode, const char* pszPeer = nullptr, long nChannelType = 0) const;
    // An opened endpoint (a failed Open fails the test).
    std::unique_ptr<CQzCppEndpoint> Open(const char* pszName, long nMode, const char* pszPeer = nullptr,
                                         long nChannelType = 0);

    // Waits until the broker's log holds the text (some lines are written after the client has
    // seen the outcome).
    bool LogShows(const std::string& text, int nMilliseconds = 5000) const;

    QzTempDir m_dir;
    std::unique_ptr<QzBrokerProcess> m_pBroker;
};

// The name of a return code, for messages.
std::string QzCodeName(long nCode);
