#include "qzbroker/platform/QzSignals.h"

#include <atomic>
#include <csignal>

#include "qzbroker/platform/QzWakeEvent.h"

namespace {

// Lock-free atomics: safe in a signal handler, and the handler may run on any thread of the
// process (the NATS client's threads among them) while the main thread reads them.
std::atomic<CQzWakeEvent*> s_pStop{nullptr};
std::atomic<int> s_bStop{0};
std::atomic<int> s_bReopen{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<CQzWakeEvent*>::is_always_lock_free,
              "signal flags must be lock-free");

void OnStopSignal(int)
{
    s_bStop = 1;
    if (CQzWakeEvent* p = s_pStop.load())
        p->Signal();  // one write(2): async-signal-safe
}

void OnReopenSignal(int)
{
    s_bReopen = 1;
    if (CQzWakeEvent* p = s_pStop.load())
        p->Signal();
}

}  // namespace

void QzInstallStopSignals(CQzWakeEvent* pStop)
{
    s_pStop = pStop;
    struct sigaction sa = {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    struct sigaction hup = {};
    hup.sa_handler = OnReopenSignal;
    sigemptyset(&hup.sa_mask);
    sigaction(SIGHUP, &hup, nullptr);
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGPIPE, &ign, nullptr);
}

bool QzStopRequested()
{
    return s_bStop != 0;
}

bool QzTakeReopenRequest()
{
    return s_bReopen.exchange(0) != 0;
}
