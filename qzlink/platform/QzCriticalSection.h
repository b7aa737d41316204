// A recursive lock, the operating-system critical section (a recursive mutex where the system
// has none): the thread that holds it may enter it again, and leaves it as often as it entered.
#pragma once

struct SQzSection;  // the system's lock; only the implementation looks inside

class CQzCriticalSection {
public:
    CQzCriticalSection();
    virtual ~CQzCriticalSection();
    CQzCriticalSection(const CQzCriticalSection&) = delete;
    CQzCriticalSection& operator=(const CQzCriticalSection&) = delete;

    void Enter();
    void Leave();

private:
    SQzSection* m_pSection;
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
