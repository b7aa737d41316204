/*
 * Opens the client's end of a broker's pipe. Open composes the name, drops any pipe it still
 * holds, makes one attempt to open the new one and hands the handle to the base class, which does
 * all reading and writing. A failed attempt yields a return code for the program and a text for
 * people, both derived from the same open error.
 */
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

// The words of the channel's text for a pipe that did not open.
const char* OpenProblem(QzPipeOpenError nError)
{
    switch (nError) {
    case QZ_PIPE_NOT_FOUND:
        return "no broker serves it";
    case QZ_PIPE_BAD_NETPATH:
        return "it is on another machine";
    case QZ_PIPE_BAD_PIPE:
        return "it is no pipe";
    case QZ_PIPE_BUSY:
        return "it is busy";
    default:
        return "it cannot be opened";
    }
}

}  // namespace

long CQzChannelPipeClient::Open(int, int nTimeout)
{
    m_nTimeout = nTimeout;
    // Composed afresh for each Open, so it follows the present host and service. Without a host
    // the method returns here, before an existing pipe is closed.
    long r = ComposePipeName();
    if (r != qzSuccess)
        return r;
    if (m_strPipeName.IsEmpty())
        return qzInvalidBroker;
    // A pipe left from an earlier Open is not leaked.
    Close();
    QZPIPE h = QZ_INVALID_PIPE;
    QzPipeOpenError nError = QzLocalPipeOpen(m_strPipeName, m_nTimeout, &h);
    r = CodeFromOpenError(nError);
    if (r != qzSuccess) {
        m_strText.Format("Open/Cannot open the pipe %s: %s", static_cast<const char*>(m_strPipeName),
                         OpenProblem(nError));
        return r;
    }
    // Reached after a successful open alone, so a failed one leaves the channel closed and
    // unconnected.
    AdoptPipe(h);
    return qzSuccess;
}

long CQzChannelPipeClient::Abort()
{
    return qzSuccess;
}
