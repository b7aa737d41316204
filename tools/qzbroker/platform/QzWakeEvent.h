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

    // For an owner that tells when it waits: from now on a signal writes to the descriptor only
    // while the owner is inside BeginWait..EndWait; otherwise it only leaves a mark that the
    // owner's next BeginWait finds, so a busy owner costs its signallers no system call.
    void AnnounceWaits() { m_bWaiting.store(false); }
    // TRUE when a signal came since the last wait (then there is no wait to make); FALSE when
    // the owner is to wait on the descriptor now, and call EndWait after.
    bool BeginWait();
    void EndWait() { m_bWaiting.store(false); }

private:
    int m_nFd;
    std::atomic<bool> m_bSignalled{false};  // the descriptor was written and not drained yet
    // Whether the owner may be waiting on the descriptor (always, unless it announces its
    // waits), and whether a signal came that no wait has seen.
    std::atomic<bool> m_bWaiting{true};
    std::atomic<bool> m_bPending{false};
};

// What a wait saw; both may be set.
struct SQzWaitOutcome {
    bool bReadable = false;  // the connection has bytes (or was closed by the other end)
    bool bWoken = false;     // the wake-up was signalled
};

// Waits up to nMilliseconds (-1: no bound) for nFd to become readable or for the wake-up.
// FALSE when the wait itself failed.
bool QzWaitReadableOrWoken(int nFd, const CQzWakeEvent& wake, int nMilliseconds, SQzWaitOutcome* pOutcome);
