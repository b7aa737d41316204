#include "qzlink/platform/QzCriticalSection.h"

CQzCriticalSection::CQzCriticalSection() : m_pSection(new std::recursive_mutex)
{
}

CQzCriticalSection::~CQzCriticalSection()
{
    delete m_pSection;
}

void CQzCriticalSection::Enter()
{
    m_pSection->lock();
}

void CQzCriticalSection::Leave()
{
    m_pSection->unlock();
}
