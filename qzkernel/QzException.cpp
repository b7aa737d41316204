#include "qzkernel/QzException.h"

#include <cstring>
#include <new>

#include "qzkernel/QzReturnCode.h"

namespace {

// Stands in for a text whose copy could not be allocated; never freed.
char s_szEmpty[1] = {'\0'};

// A heap copy of psz, the empty text for null, so the pointers of an exception are never null.
char* CopyText(const char* psz)
{
    if (!psz)
        psz = "";
    size_t n = std::strlen(psz);
    char* p = new (std::nothrow) char[n + 1];
    if (!p)
        return s_szEmpty;
    std::memcpy(p, psz, n + 1);
    return p;
}

void FreeText(char* p)
{
    if (p != s_szEmpty)
        delete[] p;
}

}  // namespace

CQzException::CQzException()
    : m_nCode(qzGenericError), m_pszMessage(CopyText("Unknown error")), m_pszReason(CopyText(nullptr))
{
}

CQzException::CQzException(long nCode, const char* pszMessage, const char* pszReason)
    : m_nCode(nCode), m_pszMessage(CopyText(pszMessage)), m_pszReason(CopyText(pszReason))
{
}

CQzException::~CQzException()
{
    FreeText(m_pszMessage);
    FreeText(m_pszReason);
}

void CQzException::SetMessage(const char* pszMessage)
{
    char* p = CopyText(pszMessage);
    FreeText(m_pszMessage);
    m_pszMessage = p;
}

void CQzException::SetReason(const char* pszReason)
{
    char* p = CopyText(pszReason);
    FreeText(m_pszReason);
    m_pszReason = p;
}

void QzThrowException(long nCode, const char* pszMessage, const char* pszReason)
{
    throw new CQzException(nCode, pszMessage, pszReason);
}
