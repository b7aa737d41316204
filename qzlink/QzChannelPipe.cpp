/*
 * Carries a channel's blocks over a local named pipe. Reads and writes share Transfer, which hands
 * the whole count to the base's MoveAll, while MoveSome moves one piece: it waits for readiness,
 * transfers, and breaks the channel when the pipe fails or the other end closes. Copies of a
 * channel hold descriptors of their own but share a counter, so that the orderly close is left to
 * the last of them.
 */
#include "qzlink/QzChannelPipe.h"

#include "qzkernel/QzReturnCode.h"

const char QZ_DEFAULT_PIPE_NAME[] = "Default^Broker^QZ";

CQzChannelPipe::CQzChannelPipe(const char* pszHost, const char* pszService, long nUserType, long nChunkSize)
    : CQzChannel(pszHost, pszService, nUserType, 0, FALSE, nChunkSize), m_hPipe(QZ_INVALID_PIPE)
{
    // Must come before the name is composed, which reads the host: with the service "abc" a
    // server's pipe is \\.\pipe\abc.
    if (nUserType == 1)
        SetHost(".");
    ComposePipeName();
}

CQzChannelPipe::CQzChannelPipe(QZPIPE hAccepted, long nChunkSize) : CQzChannelPipe(".", "", 1, nChunkSize)
{
    AdoptPipe(hAccepted);
}

void CQzChannelPipe::AdoptPipe(QZPIPE hPipe)
{
    m_hPipe = hPipe;
    m_bConnected = hPipe != QZ_INVALID_PIPE;
}

CQzChannelPipe::CQzChannelPipe(const CQzChannelPipe& src)
    : CQzChannel(src), m_strPipeName(src.m_strPipeName), m_hPipe(QzLocalPipeDuplicate(src.m_hPipe))
{
    // Without a descriptor of its own the copy must not pass for connected, whatever the base
    // copied from the source, and it stays out of the shared count.
    if (m_hPipe == QZ_INVALID_PIPE) {
        m_bConnected = FALSE;
        return;
    }
    // The first copy creates the counter in the source, which is why the member is mutable. Source
    // and copy then hold it together, so use_count() is 2 and neither closes in order while the
    // other lives.
    if (!src.m_pCopies)
        src.m_pCopies = std::make_shared<char>(0);
    m_pCopies = src.m_pCopies;
}

CQzChannelPipe::~CQzChannelPipe()
{
    CQzChannelPipe::Close();
}

long CQzChannelPipe::ComposePipeName()
{
    if (!*m_pszService)
        SetService(QZ_DEFAULT_PIPE_NAME);
    if (!*m_pszHost) {
        m_strPipeName.Empty();
        return qzInvalidBroker;
    }
    m_strPipeName = "\\\\";
    m_strPipeName += m_pszHost;
    m_strPipeName += "\\pipe\\";
    m_strPipeName += m_pszService;
    return qzSuccess;
}

long CQzChannelPipe::Close()
{
    if (m_hPipe != QZ_INVALID_PIPE) {
        // The orderly close ends the connection for every copy, so only the last one does it.
        bool bInOrder = m_bConnected && ClosesInOrder() && (!m_pCopies || m_pCopies.use_count() == 1);
        if (!(bInOrder ? QzLocalPipeCloseGracefully(m_hPipe, QZ_CLOSE_WAIT_TIMEOUT) : QzLocalPipeClose(m_hPipe)))
            return qzGenericCloseError;
    }
    // Giving up this share lets a remaining copy see a count of 1 and do the orderly close itself.
    m_pCopies.reset();
    m_bConnected = FALSE;
    m_hPipe = QZ_INVALID_PIPE;
    DropBufferedInput();
    return qzSuccess;
}

long CQzChannelPipe::SetMode(int nMode)
{
    return QzLocalPipeSetReadMode(m_hPipe, nMode) ? TRUE : FALSE;
}

long CQzChannelPipe::Transfer(char** ppData, int nCount, int nFirstTimeout, int nNextTimeout, bool bWrite)
{
    if (m_hPipe == QZ_INVALID_PIPE)
        return qzChannelBroken;
    return MoveAll(ppData, nCount, nFirstTimeout, nNextTimeout, bWrite);
}

long CQzChannelPipe::MoveSome(char* p, int n, int nTimeout, bool bWrite, int* pnMoved)
{
    *pnMoved = 0;
    if (m_hPipe == QZ_INVALID_PIPE)
        return qzChannelBroken;
    for (;;) {
        QzWaitResult w = bWrite ? QzLocalPipeWaitWritable(m_hPipe, nTimeout) : QzLocalPipeWaitReadable(m_hPipe, nTimeout);
        if (w == QZ_WAIT_TIMEOUT)
            return qzTimeout;
        if (w == QZ_WAIT_FAILED)
            return Break(qzChannelBroken);
        long k = bWrite ? QzLocalPipeWrite(m_hPipe, p, static_cast<size_t>(n)) : QzLocalPipeRead(m_hPipe, p, static_cast<size_t>(n));
        // A wait can succeed and the transfer still find nothing to move; that is no error, so the
        // loop waits again.
        if (k < 0 && QzSocketWouldBlock(QzSocketLastError()))
            continue;
        // A read of nothing is the other end closing: the pipe is broken.
        if (k <= 0)
            return Break(qzChannelBroken);
        *pnMoved = static_cast<int>(k);
        return qzSuccess;
    }
}

long CQzChannelPipe::ReadBlock(char** ppData, int nCount, int nFirstTimeout, int nNextTimeout)
{
    return Transfer(ppData, nCount, nFirstTimeout, nNextTimeout, false);
}

long CQzChannelPipe::WriteBlock(char** ppData, int nCount, int nFirstTimeout, int nNextTimeout)
{
    return Transfer(ppData, nCount, nFirstTimeout, nNextTimeout, true);
}

long CQzChannelPipe::GetType(CQzString& strType)
{
    strType = "Pipe";
    return qzSuccess;
}

CQzString CQzChannelPipe::GetLocalHostName()
{
    return CQzString();
}

CQzString CQzChannelPipe::GetLocalAddress()
{
    return CQzString();
}

void CQzChannelPipe::DetachHandle()
{
    m_hPipe = QZ_INVALID_PIPE;
    m_pCopies.reset();
    DropBufferedInput();
}
