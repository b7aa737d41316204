#include "qzbroker/platform/QzWakeEvent.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

CQzWakeEvent::CQzWakeEvent() : m_nFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

CQzWakeEvent::~CQzWakeEvent()
{
    if (m_nFd >= 0)
        close(m_nFd);
}

void CQzWakeEvent::Signal()
{
    // The mark first, then the look at the owner: an owner entering its wait sets its flag
    // first, then takes the mark, so one of the two sides always sees the other.
    m_bPending.store(true);
    if (!m_bWaiting.load())
        return;  // the owner is busy and finds the mark before it waits
    if (m_bSignalled.exchange(true))
        return;  // the descriptor is readable already, or about to be
    uint64_t n = 1;
    // A full counter already means "signalled"; nothing else can go wrong here.
    ssize_t r = write(m_nFd, &n, sizeof(n));
    (void)r;
}

void CQzWakeEvent::Drain()
{
    uint64_t n = 0;
    ssize_t r = read(m_nFd, &n, sizeof(n));
    (void)r;
    // Cleared after the read: a signal that skipped its write meanwhile is seen by the work the
    // woken thread does next, and every signal from now on writes again.
    m_bSignalled.store(false);
    m_bPending.store(false);
}

bool CQzWakeEvent::BeginWait()
{
    m_bWaiting.store(true);
    if (!m_bPending.exchange(false))
        return false;
    m_bWaiting.store(false);
    return true;
}

bool CQzWakeEvent::Wait(int nMilliseconds)
{
    pollfd p{m_nFd, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, nMilliseconds);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

bool QzWaitReadableOrWoken(int nFd, const CQzWakeEvent& wake, int nMilliseconds, SQzWaitOutcome* pOutcome)
{
    *pOutcome = SQzWaitOutcome();
    pollfd p[2] = {{nFd, POLLIN, 0}, {wake.Descriptor(), POLLIN, 0}};
    int r;
    do {
        r = poll(p, 2, nMilliseconds);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return false;
    pOutcome->bReadable = (p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
    pOutcome->bWoken = (p[1].revents & POLLIN) != 0;
    return true;
}
