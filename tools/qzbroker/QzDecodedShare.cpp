#include "qzbroker/QzDecodedShare.h"

#include "qzkernel/QzReturnCode.h"

long CQzDecodedShare::Take(const SQzStreamShape& shape, size_t nStreamBytes)
{
    long nCost = QzDecodedCost(shape, nStreamBytes);
    if (nCost > m_nMaxCost)
        return qzInvalidSize;
    if (m_pBudget && !m_pBudget->Take(nCost))
        return qzOutOfMemory;
    m_nHeld += nCost;
    return qzSuccess;
}

void CQzDecodedShare::Release()
{
    if (m_pBudget && m_nHeld > 0)
        m_pBudget->Give(m_nHeld);
    m_nHeld = 0;
}
