#include "qzlink/QzChannelPipeClient.h"

#include "qzkernel/QzReturnCode.h"

CQzChannelPipeClient::CQzChannelPipeClient(const char* pszHost, const char* pszService)
    : CQzChannelPipe(pszHost, pszService, 0, QZ_MIN_CHUNK_SIZE)
{
}

namespace {

long CodeFromOpenError(QzPipeOpenError nError)
{
    switch (nError) {
    case QZ_PIPE_OPENED:
        return qzSuccess;
    case QZ_PIPE_NOT_FOUND:
        return qzBrokerNotResponding;
    case QZ_PIPE_BAD_NETPATH:
        return qzInvalidBroker;
    case QZ_PIPE_BAD_PIPE:
        return qzChannelBadState;
    case QZ_PIPE_BUSY:
        return qzChannelBusy;
    default:
        return qzGenericOpenError;
    }
}

}  // namespace

long CQzChannelPipeClient::Open(int, int nTimeout)
{
    m_nTimeout = nTimeout;
    long r = ComposePipeName();
    if (r != qzSuccess)
        return r;
    if (m_strPipeName.IsEmpty())
        return qzInvalidBroker;
    // A pipe left from an earlier Open is not leaked.
    Close();
    QZPIPE h = QZ_INVALID_PIPE;
    r = CodeFromOpenError(QzLocalPipeOpen(m_strPipeName, m_nTimeout, &h));
    if (r != qzSuccess)
        return r;
    m_hPipe = h;
    m_bConnected = TRUE;
    return qzSuccess;
}

long CQzChannelPipeClient::Abort()
{
    return qzSuccess;
}
