/*
 * Wraps a heap-allocated Win32 critical section, initialised in the constructor and deleted before
 * its memory is freed; a thread may re-enter it, leaving once per entry.
 */
#include "qzlink/platform/QzCriticalSection.h"

#include <windows.h>

struct SQzSection {
    CRITICAL_SECTION section;
};

CQzCriticalSection::CQzCriticalSection() : m_pSection(new SQzSection)
{
    InitializeCriticalSection(&m_pSection->section);
}

CQzCriticalSection::~CQzCriticalSection()
{
    DeleteCriticalSection(&m_pSection->section);
    delete m_pSection;
}

void CQzCriticalSection::Enter()
{
    EnterCriticalSection(&m_pSection->section);
}

void CQzCriticalSection::Leave()
{
    LeaveCriticalSection(&m_pSection->section);
}
