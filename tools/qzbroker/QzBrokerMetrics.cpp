/*
 * Collects numbers from running threads and writes them out as Prometheus text. Histograms use
 * relaxed atomics and reason counters a mutex, so a histogram rendered while values arrive may
 * show buckets and a total that differ by the newest ones. Both Render methods put one HELP and
 * TYPE head before their value lines.
 */
#include "qzbroker/QzBrokerMetrics.h"

#include <cmath>
#include <cstdio>

namespace {

std::string Number(double value)
{
    if (std::isinf(value))
        return "+Inf";
    char text[64];
    // Seventeen significant digits read back as the same double, at the price of 0.1 appearing as
    // 0.10000000000000001.
    std::snprintf(text, sizeof(text), "%.17g", value);
    return text;
}

std::string Head(const std::string& name, const char* pszType, const std::string& help)
{
    return "# HELP " + name + " " + help + "\n# TYPE " + name + " " + pszType + "\n";
}

}  // namespace

std::string QzMetricLabelValue(const std::string& value)
{
    std::string out;
    for (char c : value) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

std::string QzMetricLines(const std::string& name, const char* pszType, const std::string& help, double value,
                          const std::string& labels)
{
    return Head(name, pszType, help) + name + (labels.empty() ? "" : "{" + labels + "}") + " " + Number(value) + "\n";
}

// m_bounds is declared before m_counts, so its size is known here; the extra bucket takes the
// values above the last bound.
CQzHistogram::CQzHistogram(std::vector<double> bounds) : m_bounds(std::move(bounds)), m_counts(m_bounds.size() + 1)
{
}

void CQzHistogram::Observe(double value)
{
    // The search needs ascending bounds. With bounds 1 and 5, a value of 5 lands in bucket 1 and 7
    // in bucket 2, the +Inf one.
    size_t n = 0;
    while (n < m_bounds.size() && value > m_bounds[n])
        ++n;
    m_counts[n].fetch_add(1, std::memory_order_relaxed);
    m_nCount.fetch_add(1, std::memory_order_relaxed);
    m_nSumMicros.fetch_add(static_cast<int64_t>(std::llround(value * 1e6)), std::memory_order_relaxed);
}

std::string CQzHistogram::Render(const std::string& name, const std::string& help) const
{
    std::string out = Head(name, "histogram", help);
    uint64_t nCumulative = 0;
    // Buckets holding 2, 3 and 1 values come out as 2, 5 and 6.
    for (size_t n = 0; n <= m_bounds.size(); ++n) {
        nCumulative += m_counts[n].load(std::memory_order_relaxed);
        double bound = n < m_bounds.size() ? m_bounds[n] : INFINITY;
        out += name + "_bucket{le=\"" + Number(bound) + "\"} " + std::to_string(nCumulative) + "\n";
    }
    out += name + "_sum " + Number(static_cast<double>(m_nSumMicros.load()) / 1e6) + "\n";
    out += name + "_count " + std::to_string(m_nCount.load()) + "\n";
    return out;
}

void CQzReasonCounter::Add(const std::string& reason)
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_counts[reason];
}

std::string CQzReasonCounter::Render(const std::string& name, const std::string& help) const
{
    std::string out = Head(name, "counter", help);
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& count : m_counts)
        out += name + "{reason=\"" + QzMetricLabelValue(count.first) + "\"} " + std::to_string(count.second) + "\n";
    return out;
}
