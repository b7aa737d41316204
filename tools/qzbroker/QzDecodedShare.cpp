/*
 * Books the cost of a scanned stream against the bound of one frame and the shared budget, and
 * decodes the envelope that wraps the frame.
 */
#include "qzbroker/QzDecodedShare.h"

#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzChannel.h"

long CQzDecodedShare::Take(const SQzStreamShape& shape, size_t nStreamBytes)
{
    long nCost = QzDecodedCost(shape, nStreamBytes);
    // Checked first, so a frame past its own bound never touches the shared budget.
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
    // Zeroed so that the destructor, which calls Release again, does not give the same amount back
    // twice.
    m_nHeld = 0;
}

long QzDecodeEnvelope(const std::string& stream, const std::string& folder, CQzFrame* pFrame)
{
    CQzFrame envelope;
    envelope.SetFileDirectory(folder.c_str());
    long r = envelope.ConvertFromBuffer(CQzBuffer(stream.data(), static_cast<long>(stream.size())));
    if (r == qzSuccess && envelope.GetFrame(QZ_ENVELOPE_SLOT, pFrame) != qzSuccess)
        r = qzFrameError;
    return r;
}
