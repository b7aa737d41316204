// Threads with a small stack of a chosen size, so that a thousand sessions cost little memory.
#pragma once

#include <cstddef>
#include <functional>

class CQzThread {
public:
    CQzThread() = default;
    ~CQzThread();
    CQzThread(const CQzThread&) = delete;
    CQzThread& operator=(const CQzThread&) = delete;

    // Starts fn on a new thread with nStackBytes of stack; FALSE when it could not start.
    bool Start(std::function<void()> fn, size_t nStackBytes);
    // Waits for the thread to end; does nothing when none was started or it was joined.
    void Join();
    bool IsStarted() const { return m_bStarted; }

private:
    static void* Run(void* pArg);

    unsigned long m_hThread = 0;
    bool m_bStarted = false;
};
