// The broker's pieces in the test's own process, for its HTTP and mail services: a store in a
// scratch folder, the name registry, a log kept in memory, and a stop flag; names can be held
// as if connected on a framed channel.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "common/QzTestUtil.h"
#include "qzbroker/QzBrokerConfig.h"
#include "qzbroker/QzBrokerLog.h"
#include "qzbroker/QzBrokerSession.h"
#include "qzbroker/QzByteBudget.h"
#include "qzbroker/QzMessageStore.h"
#include "qzbroker/QzSessionRegistry.h"
#include "qzbroker/platform/QzWakeEvent.h"
#include "qzkernel/QzFrame.h"

class QzServiceFixture : public ::testing::Test {
protected:
    QzServiceFixture() : m_budget(64L * 1024 * 1024)
    {
        m_log.KeepLines(true);
        m_settings.nMaxFrameBytes = 1024 * 1024;
        m_context.pSettings = &m_settings;
        m_context.pLog = &m_log;
        m_context.pStore = &m_store;
        m_context.pRegistry = &m_registry;
        m_context.pStopping = &m_bStopping;
    }

    void SetUp() override { ASSERT_EQ(m_store.Open(m_dir.File("broker.db"), 100), 0) << m_store.LastError(); }
    void TearDown() override { m_store.Close(); }

    // Messages stored for the name.
    long Stored(const std::string& name)
    {
        long n = -1;
        m_store.Count(name, &n);
        return n;
    }

    // Waits (up to 5 s) until the name has n stored messages: a message answered over HTTP
    // leaves the store just after its answer is written.
    bool StoredBecomes(const std::string& name, long n);

    // Waits (up to 5 s) until no exchange holds the name: the service lets it go just after the
    // answer of an exchange is written.
    bool NameFreeBecomes(const std::string& name);

    // The oldest stored message for the name, decoded (an empty frame when there is none).
    CQzFrame OldestFor(const std::string& name, std::string* pSender = nullptr);

    // Holds the name as a framed session would.
    void HoldName(const std::string& name) { ASSERT_EQ(m_registry.Claim(name, 1, &m_heldWake), 0); }

    QzTempDir m_dir;
    SQzBrokerSettings m_settings;
    CQzBrokerLog m_log;
    CQzMessageStore m_store;
    CQzSessionRegistry m_registry;
    CQzByteBudget m_budget;
    std::atomic<bool> m_bStopping{false};
    SQzBrokerContext m_context;
    CQzWakeEvent m_heldWake;
};

// The fixture with one service of the broker (HTTP or mail) listening on a free loopback port.
template <class TService>
class QzOneServiceFixture : public QzServiceFixture {
protected:
    void SetUp() override
    {
        QzServiceFixture::SetUp();
        Start();
    }

    void TearDown() override
    {
        if (m_pService)
            m_pService->Stop();
        QzServiceFixture::TearDown();
    }

    // (Re)starts the service with the context as it is now.
    void Start()
    {
        if (m_pService)
            m_pService->Stop();
        m_pService = std::make_unique<TService>(m_context, &m_budget);
        std::string error;
        ASSERT_EQ(m_pService->Start("127.0.0.1", 0, &error), 0) << error;
    }

    std::unique_ptr<TService> m_pService;
};

// A frame with a String "text" and a Buff "blob" of n bytes (several pieces of 512 when large).
CQzFrame QzServiceFrame(const std::string& text, size_t nBlob = 0);
std::string QzServiceText(CQzFrame& frame);
// The serialized envelope of a frame; without bWithFiles its File Refs carry paths only.
std::string QzServiceEnvelope(CQzFrame frame, bool bWithFiles = false);
