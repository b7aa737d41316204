// The exception of the kit: allocated on the heap, thrown by pointer, and deleted exactly
// once by the handler that catches it.
#pragma once

#include "qzkernel/QzTypes.h"

class CQzException {
public:
    CQzException();
    CQzException(long nCode, const char* pszMessage, const char* pszReason);
    CQzException(const CQzException&) = delete;
    CQzException& operator=(const CQzException&) = delete;
    virtual ~CQzException();

    void SetCode(long nCode) { m_nCode = nCode; }
    void SetMessage(const char* pszMessage);
    void SetReason(const char* pszReason);

    long GetCode() const { return m_nCode; }
    const char* GetMessage() const { return m_pszMessage; }
    const char* GetReason() const { return m_pszReason; }

    void Delete() { delete this; }

protected:
    long m_nCode;
    char* m_pszMessage;
    char* m_pszReason;
};

// Allocates an exception with these values and throws its pointer.
[[noreturn]] void QzThrowException(long nCode, const char* pszMessage, const char* pszReason);

// Runs fn and turns a thrown CQzException* into its code: the pattern by which code-returning
// operations call throwing ones. Returns fn's own code when it returns one, else qzSuccess.
template <typename Fn>
long QzCatchCode(Fn&& fn)
{
    try {
        return fn();
    } catch (CQzException* e) {
        long nCode = e->GetCode();
        e->Delete();
        return nCode;
    }
}
