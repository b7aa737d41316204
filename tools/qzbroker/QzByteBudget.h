// A count of bytes shared by all sessions: the frames being received at one moment may not
// hold more than the budget together, so many clients sending large frames at once cannot
// exhaust the broker's memory.
#pragma once

#include <atomic>

class CQzByteBudget {
public:
    explicit CQzByteBudget(long nLimit) : m_nLimit(nLimit) {}
    CQzByteBudget(const CQzByteBudget&) = delete;
    CQzByteBudget& operator=(const CQzByteBudget&) = delete;

    // Takes n bytes; FALSE (and nothing taken) when that would pass the limit.
    bool Take(long n);
    void Give(long n) { m_nUsed.fetch_sub(n); }
    long Used() const { return m_nUsed.load(); }

private:
    const long m_nLimit;
    std::atomic<long> m_nUsed{0};
};
