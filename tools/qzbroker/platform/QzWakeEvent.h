// A wake-up that one thread signals and another waits for together with a connection, so a
// session thread sleeps in one wait until its client writes or another thread has news for it.
#pragma once

#include <atomic>

class CQzWakeEvent {
public:
    CQzWakeEvent();
    ~CQzWakeEvent();
    CQzWakeEvent(const CQzWakeEvent&) = delete;
    CQzWakeEvent& operator=(const CQzWakeEvent&) = delete;

    bool IsValid() const { return m_nFd >= 0; }
    // Safe from any thread and from a signal handler. A wake-up already signalled and not yet
    // drained costs no system call.
    void Signal();
    // Waits up to nMilliseconds (-1: no bound); TRUE when it was signalled.
    bool Wait(int nMilliseconds);
    // Clears what was signalled so far.
    void Drain();
    int Descriptor() const { return m_nFd; }

private:
    int m_nFd;
    std::atomic<bool> m_bSignalled{false};
};

// What a wait saw; both may be set.
struct SQzWaitOutcome {
    bool bReadable = false;  // the connection has bytes (or was closed by the other end)
    bool bWoken = false;     // the wake-up was signalled
};

// Waits up to nMilliseconds (-1: no bound) for nFd to become readable or for the wake-up.
// FALSE when the wait itself failed.
bool QzWaitReadableOrWoken(int nFd, const CQzWakeEvent& wake, int nMilliseconds, SQzWaitOutcome* pOutcome);
