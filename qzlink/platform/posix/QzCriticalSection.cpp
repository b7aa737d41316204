/*
 * Keeps one heap-allocated recursive mutex per object, so the owning thread may enter again and
 * must leave as often.
 */
#include "qzlink/platform/QzCriticalSection.h"

#include <mutex>

struct SQzSection {
    std::recursive_mutex mutex;
};

CQzCriticalSection::CQzCriticalSection() : m_pSection(new SQzSection)
{
}

CQzCriticalSection::~CQzCriticalSection()
{
    delete m_pSection;
}

void CQzCriticalSection::Enter()
{
    m_pSection->mutex.lock();
}

void CQzCriticalSection::Leave()
{
    m_pSection->mutex.unlock();
}
