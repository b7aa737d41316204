// Password checks on a few threads of their own: a check is slow by design, so the broker runs
// at most a fixed number at once, queues a bounded number more and refuses the rest at once, so
// that a flood of wrong passwords cannot take every core. Repeated failures from one address
// are answered later and later (the waiting costs no core).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum class EQzPasswordCheck { ACCEPTED, REFUSED, BUSY };

class CQzPasswordCheckPool {
public:
    // The check itself: TRUE when the password is the user's.
    using Check = std::function<bool(const std::string& user, const std::string& password)>;

    CQzPasswordCheckPool(Check check, size_t nThreads, size_t nQueued);
    ~CQzPasswordCheckPool();
    CQzPasswordCheckPool(const CQzPasswordCheckPool&) = delete;
    CQzPasswordCheckPool& operator=(const CQzPasswordCheckPool&) = delete;

    // Runs the check on the pool and waits for it: BUSY at once when the queue is full. A
    // refusal for an address that failed recently comes after its delay.
    EQzPasswordCheck Verify(const std::string& user, const std::string& password, const std::string& address);
    // What the next refusal for the address waits: nothing at first, then doubling from 100 ms
    // with each failure within a minute, at most 5 s.
    std::chrono::milliseconds FailureDelay(const std::string& address);
    // Checks waiting for a thread.
    size_t Waiting();

private:
    struct SJob {
        std::string strUser;
        std::string strPassword;
        bool bDone = false;
        bool bAccepted = false;
    };
    struct SFailures {
        int nCount = 0;
        std::chrono::steady_clock::time_point last;
    };

    void Work();
    void RecordFailure(const std::string& address);

    Check m_check;
    const size_t m_nQueued;
    std::mutex m_lock;
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::deque<std::shared_ptr<SJob>> m_queue;
    std::map<std::string, SFailures> m_failures;
    bool m_bStopping = false;
    std::vector<std::thread> m_threads;
};
