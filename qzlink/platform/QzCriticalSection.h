// A recursive lock, as the operating-system critical section it stands for: the thread that
// holds it may enter it again, and leaves it as often as it entered.
#pragma once

#include <mutex>

class CQzCriticalSection {
public:
    CQzCriticalSection();
    virtual ~CQzCriticalSection();
    CQzCriticalSection(const CQzCriticalSection&) = delete;
    CQzCriticalSection& operator=(const CQzCriticalSection&) = delete;

    void Enter();
    void Leave();

private:
    std::recursive_mutex* m_pSection;
};

// Holds a critical section for the life of a scope, so that every return path leaves it.
class CQzCriticalSectionLock {
public:
    explicit CQzCriticalSectionLock(CQzCriticalSection& section) : m_section(section) { m_section.Enter(); }
    ~CQzCriticalSectionLock() { m_section.Leave(); }
    CQzCriticalSectionLock(const CQzCriticalSectionLock&) = delete;
    CQzCriticalSectionLock& operator=(const CQzCriticalSectionLock&) = delete;

private:
    CQzCriticalSection& m_section;
};
