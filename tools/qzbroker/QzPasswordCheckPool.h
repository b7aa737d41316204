// Password checks on a few threads of their own: a check is slow by design, so the broker runs
// at most a fixed number at once, queues a bounded number more and refuses the rest at once, so
// that a flood of wrong passwords cannot take every core. Waiting checks are served by address
// in turn, one address may hold only a quarter of the queue, and (with more than one thread)
// one address's checks never run on every thread at once, so a flood from one address leaves
// a thread for the logins of the others. Repeated failures from one address are
// answered later and later (the waiting costs no core).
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
        std::string strAddress;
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
    // Under m_lock: the next job, taking addresses in turn; null when none waits.
    std::shared_ptr<SJob> TakeNext();
    void RecordFailure(const std::string& address);

    Check m_check;
    const size_t m_nQueued;
    std::mutex m_lock;
    std::condition_variable m_work;
    std::condition_variable m_done;
    // Waiting checks by address, and the addresses that have some, in the order they are served.
    std::map<std::string, std::deque<std::shared_ptr<SJob>>> m_queues;
    std::deque<std::string> m_turns;
    size_t m_nWaiting = 0;
    std::map<std::string, size_t> m_running;  // checks running, by address
    size_t m_nRunningPerAddress = 1;          // the most one address may run at once
    std::map<std::string, SFailures> m_failures;
    bool m_bStopping = false;
    std::vector<std::thread> m_threads;
};
