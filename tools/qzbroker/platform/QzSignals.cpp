#include "qzbroker/platform/QzSignals.h"

#include <csignal>

#include "qzbroker/platform/QzWakeEvent.h"

namespace {

CQzWakeEvent* volatile s_pStop = nullptr;
volatile sig_atomic_t s_bStop = 0;
volatile sig_atomic_t s_bReopen = 0;

void OnStopSignal(int)
{
    s_bStop = 1;
    if (s_pStop)
        s_pStop->Signal();  // one write(2): async-signal-safe
}

void OnReopenSignal(int)
{
    s_bReopen = 1;
    if (s_pStop)
        s_pStop->Signal();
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
    if (!s_bReopen)
        return false;
    s_bReopen = 0;
    return true;
}
