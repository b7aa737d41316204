#include "qzbroker/QzByteBudget.h"

bool CQzByteBudget::Take(long n)
{
    long nUsed = m_nUsed.load();
    do {
        if (n > m_nLimit - nUsed)
            return false;
    } while (!m_nUsed.compare_exchange_weak(nUsed, nUsed + n));
    return true;
}
