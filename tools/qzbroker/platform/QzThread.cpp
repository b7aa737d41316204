/*
 * Runs a callable on a pthread: Start passes a heap copy to Run, which frees it once the callable
 * returns, and the destructor joins, so it blocks until a running thread ends.
 */
#include "qzbroker/platform/QzThread.h"

#include <pthread.h>

#include <memory>

CQzThread::~CQzThread()
{
    Join();
}

void* CQzThread::Run(void* pArg)
{
    std::unique_ptr<std::function<void()>> pFn(static_cast<std::function<void()>*>(pArg));
    (*pFn)();
    return nullptr;
}

bool CQzThread::Start(std::function<void()> fn, size_t nStackBytes)
{
    // Only Join clears the mark, so a finished thread still needs a Join before the next Start.
    if (m_bStarted)
        return false;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    if (nStackBytes < static_cast<size_t>(PTHREAD_STACK_MIN))
        nStackBytes = PTHREAD_STACK_MIN;
    pthread_attr_setstacksize(&attr, nStackBytes);
    auto* pFn = new std::function<void()>(std::move(fn));
    pthread_t h;
    int r = pthread_create(&h, &attr, &CQzThread::Run, pFn);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        // Run did not start, so the copy is still owned here.
        delete pFn;
        return false;
    }
    m_hThread = h;
    m_bStarted = true;
    return true;
}

void CQzThread::Join()
{
    if (!m_bStarted)
        return;
    pthread_join(static_cast<pthread_t>(m_hThread), nullptr);
    m_bStarted = false;
}
