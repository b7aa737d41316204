// What the broker counts for its monitoring: frames and bytes in and out, refused logins and
// frames by reason, and histograms of the store's batches. Counters are updated by any thread
// without a lock; only the labelled counters (a reason each) take a short one.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// A histogram of fixed upper bounds, in the Prometheus sense: each bucket counts the values at
// or below its bound (the last one counts them all).
class CQzHistogram {
public:
    explicit CQzHistogram(std::vector<double> bounds);
    CQzHistogram(const CQzHistogram&) = delete;
    CQzHistogram& operator=(const CQzHistogram&) = delete;

    void Observe(double value);
    // The metric's lines ("_bucket", "_sum", "_count") in the text format.
    std::string Render(const std::string& name, const std::string& help) const;

private:
    std::vector<double> m_bounds;
    std::vector<std::atomic<uint64_t>> m_counts;  // one per bound, then +Inf
    std::atomic<uint64_t> m_nCount{0};
    std::atomic<int64_t> m_nSumMicros{0};  // the sum, in millionths
};

// Counters that carry one label, a reason.
class CQzReasonCounter {
public:
    void Add(const std::string& reason);
    std::string Render(const std::string& name, const std::string& help) const;

private:
    mutable std::mutex m_lock;
    std::map<std::string, uint64_t> m_counts;
};

struct SQzBrokerMetrics {
    std::atomic<uint64_t> nFramesIn{0};
    std::atomic<uint64_t> nFramesOut{0};
    std::atomic<uint64_t> nBytesIn{0};
    std::atomic<uint64_t> nBytesOut{0};
    CQzReasonCounter loginsRefused;
    CQzReasonCounter framesRefused;
    std::atomic<uint64_t> nTlsSessions{0};           // TLS handshakes completed
    std::atomic<uint64_t> nTlsHandshakeFailures{0};  // TLS handshakes failed or timed out
};

// One counter or gauge in the text format: its HELP, TYPE and value lines.
std::string QzMetricLines(const std::string& name, const char* pszType, const std::string& help, double value,
                          const std::string& labels = std::string());
// A label value as the text format writes it (backslash, quote and line feed escaped).
std::string QzMetricLabelValue(const std::string& value);
