/*
 * Runs password checks on a fixed set of worker threads and slows down addresses that keep
 * failing. Verify queues a job under its address and blocks on m_done; a worker in Work picks it
 * through TakeNext, runs the check with the lock released, stores the result in the job and wakes
 * the callers. m_lock guards the queues, the turn list, the running counts and the failure
 * records. Delays are slept on the caller's thread without the lock, so they hold up no worker.
 */
#include "qzbroker/QzPasswordCheckPool.h"

#include <algorithm>

namespace {

const auto QZ_FAILURE_MEMORY = std::chrono::minutes(1);
const auto QZ_FIRST_FAILURE_DELAY = std::chrono::milliseconds(100);
const auto QZ_LONGEST_FAILURE_DELAY = std::chrono::milliseconds(5000);
// Addresses remembered at most; past it the oldest are forgotten first.
const size_t QZ_FAILING_ADDRESSES_KEPT = 4096;

}  // namespace

// With 4 threads one address may run 3 checks at once; with 1 or 0 threads the bound is 1 and a
// single worker starts.
CQzPasswordCheckPool::CQzPasswordCheckPool(Check check, size_t nThreads, size_t nQueued)
    : m_check(std::move(check)), m_nQueued(nQueued), m_nRunningPerAddress(nThreads > 1 ? nThreads - 1 : 1)
{
    for (size_t i = 0; i < std::max<size_t>(nThreads, 1); ++i)
        m_threads.emplace_back([this] { Work(); });
}

CQzPasswordCheckPool::~CQzPasswordCheckPool()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bStopping = true;
    }
    m_work.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

void CQzPasswordCheckPool::Work()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        std::shared_ptr<SJob> job;
        // The predicate itself takes the job, so a worker that wakes with one has already unqueued
        // it and counted it as running. During a stop, a worker that finds only addresses at their
        // bound keeps waiting until m_nWaiting is 0.
        m_work.wait(lock, [&] { return (job = TakeNext()) != nullptr || (m_bStopping && m_nWaiting == 0); });
        if (!job)
            return;
        lock.unlock();
        bool bAccepted = m_check(job->strUser, job->strPassword);
        lock.lock();
        if (--m_running[job->strAddress] == 0)
            m_running.erase(job->strAddress);
        m_work.notify_all();  // a check of that address may run now
        job->bAccepted = bAccepted;
        job->bDone = true;
        // Callers share m_done, so all are woken and each looks at its own job's bDone.
        m_done.notify_all();
    }
}

// If A is first in turn with three jobs and B has one, and neither is at its bound, they leave as
// A, B, A, A. An address stands in m_turns once while its queue is not empty.
std::shared_ptr<CQzPasswordCheckPool::SJob> CQzPasswordCheckPool::TakeNext()
{
    // The first address in turn that does not run its most already.
    auto turn = std::find_if(m_turns.begin(), m_turns.end(), [this](const std::string& address) {
        auto running = m_running.find(address);
        return running == m_running.end() || running->second < m_nRunningPerAddress;
    });
    if (turn == m_turns.end())
        return nullptr;
    // Copied, because the erase invalidates what turn points to.
    std::string address = *turn;
    m_turns.erase(turn);
    ++m_running[address];
    auto& queue = m_queues[address];
    std::shared_ptr<SJob> job = queue.front();
    queue.pop_front();
    --m_nWaiting;
    if (queue.empty())
        m_queues.erase(address);
    else
        m_turns.push_back(address);  // its next check after every other address's
    return job;
}

EQzPasswordCheck CQzPasswordCheckPool::Verify(const std::string& user, const std::string& password,
                                              const std::string& address)
{
    auto job = std::make_shared<SJob>();
    job->strAddress = address;
    job->strUser = user;
    job->strPassword = password;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        auto& queue = m_queues[address];
        // With m_nQueued at 100 an address may have 25 checks waiting; running ones do not count.
        bool bAddressFull = queue.size() >= std::max<size_t>(1, m_nQueued / 4) && !m_bStopping;
        if (m_nWaiting >= m_nQueued || bAddressFull || m_bStopping) {
            // The lookup above creates an entry for a new address; left behind, refused addresses
            // would pile up as empty queues.
            if (queue.empty())
                m_queues.erase(address);
            // FailureDelay locks m_lock itself, and a std::mutex cannot be locked twice by one
            // thread.
            lock.unlock();
            // An address that fills its part of the queue while failing is flooding: its
            // refusals wait like its failures, so it cannot turn them over at full speed.
            if (bAddressFull)
                std::this_thread::sleep_for(FailureDelay(address));
            return EQzPasswordCheck::BUSY;
        }
        if (queue.empty())
            m_turns.push_back(address);
        queue.push_back(job);
        ++m_nWaiting;
        m_work.notify_one();
        // Workers only stop once the queue is empty, so every queued job is done.
        m_done.wait(lock, [&] { return job->bDone; });
        if (job->bAccepted) {
            m_failures.erase(address);
            return EQzPasswordCheck::ACCEPTED;
        }
    }
    // The delay is read before this failure is recorded, so a first refusal comes without one and
    // the next waits 100 ms.
    std::this_thread::sleep_for(FailureDelay(address));
    RecordFailure(address);
    return EQzPasswordCheck::REFUSED;
}

size_t CQzPasswordCheckPool::Waiting()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nWaiting;
}

std::chrono::milliseconds CQzPasswordCheckPool::FailureDelay(const std::string& address)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_failures.find(address);
    if (it == m_failures.end() || std::chrono::steady_clock::now() - it->second.last > QZ_FAILURE_MEMORY)
        return std::chrono::milliseconds(0);
    // Counts of 1, 2 and 3 give 100, 200 and 400 ms; 7 gives 6400, cut to 5000. Capping the
    // doublings keeps the shift in range however high the count climbs.
    int nDoublings = std::min(it->second.nCount - 1, 6);
    return std::min(QZ_FIRST_FAILURE_DELAY * (1 << nDoublings), QZ_LONGEST_FAILURE_DELAY);
}

void CQzPasswordCheckPool::RecordFailure(const std::string& address)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto now = std::chrono::steady_clock::now();
    // Only a new address needs room; one already remembered is updated in place.
    if (m_failures.size() >= QZ_FAILING_ADDRESSES_KEPT && m_failures.count(address) == 0) {
        auto oldest = std::min_element(m_failures.begin(), m_failures.end(),
                                       [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
        m_failures.erase(oldest);
    }
    SFailures& failures = m_failures[address];
    if (now - failures.last > QZ_FAILURE_MEMORY)
        failures.nCount = 0;
    ++failures.nCount;
    failures.last = now;
}
