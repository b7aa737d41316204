/*
 * Gives an extension its base behaviour and the links of the chain. The base Handle1 to Handle4
 * fail on the spot, while Handle5 goes on along m_pNext; a PassHandle function calls the next
 * extension's virtual handler, which answers or passes on again. A chain must end in a null
 * m_pNext.
 */
#include "qzaddon/QzbAPI.h"

#include "qzkernel/QzReturnCode.h"

CQzbAPI::CQzbAPI(const CQzFrame& init) : m_nServiceType(0), m_pNext(nullptr)
{
    // A handle of our own on the same data: reading needs no write access to init.
    CQzFrame frame(init);
    long nType = 0;
    if (frame.GetLong("stype", &nType) != qzSuccess) {
        // A constructor returns no code, so the creator has to check the error code.
        SetError(qzInvalidParameter);
        return;
    }
    m_nServiceType = nType;
}

CQzbAPI::~CQzbAPI() = default;

long CQzbAPI::Hook1()
{
    return qzSuccess;
}

long CQzbAPI::Hook2(CQzFrame&)
{
    return qzSuccess;
}

void CQzbAPI::Hook3() {}

void CQzbAPI::Hook4(CQzFrame&) {}

long CQzbAPI::Hook5()
{
    return qzSuccess;
}

long CQzbAPI::Handle1(long)
{
    return qzGenericError;
}

long CQzbAPI::Handle2(CQzFrame&, CQzFrame&, CQzFrame&, CQzFrame&, long)
{
    return qzGenericError;
}

long CQzbAPI::Handle3(CQzFrame&)
{
    return qzGenericError;
}

long CQzbAPI::Handle4(CQzFrame&, CQzFrame&)
{
    return qzGenericError;
}

long CQzbAPI::Handle5(DWORD n1, DWORD n2, DWORD n3)
{
    // If two chained extensions both keep this version, the second finds m_pNext null and
    // qzGenericError comes back.
    return PassHandle5(n1, n2, n3);
}

long CQzbAPI::PassHandle1(long n)
{
    return m_pNext ? m_pNext->Handle1(n) : qzGenericError;
}

long CQzbAPI::PassHandle2(CQzFrame& f1, CQzFrame& f2, CQzFrame& f3, CQzFrame& f4, long n)
{
    return m_pNext ? m_pNext->Handle2(f1, f2, f3, f4, n) : qzGenericError;
}

long CQzbAPI::PassHandle3(CQzFrame& f)
{
    return m_pNext ? m_pNext->Handle3(f) : qzGenericError;
}

long CQzbAPI::PassHandle4(CQzFrame& f1, CQzFrame& f2)
{
    return m_pNext ? m_pNext->Handle4(f1, f2) : qzGenericError;
}

long CQzbAPI::PassHandle5(DWORD n1, DWORD n2, DWORD n3)
{
    return m_pNext ? m_pNext->Handle5(n1, n2, n3) : qzGenericError;
}
