#include "qzbroker/QzBrokerHttpService.h"

#include <cstring>

#include "qzbroker/QzBrokerHttpChannel.h"
#include "qzbroker/QzBrokerLog.h"
#include "qzbroker/QzDecodedShare.h"
#include "qzbroker/QzBrokerNames.h"
#include "qzbroker/QzBrokerRouter.h"
#include "qzbroker/QzServerChannel.h"
#include "qzbroker/QzSessionRegistry.h"
#include "qzbroker/platform/QzTextFile.h"
#include "qzbroker/platform/QzWakeEvent.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzEndpoint.h"

namespace {

const char SLOT_REQUEST_PEER[] = "1*peer";
const char REFUSE_WITHOUT_PASSWORD[] = "Passwords cannot be checked over HTTP";
const char REFUSE_ASYNC_REQUEST[] = "Asynchronous requests are not served over HTTP";

// The slots of the request frames an asynchronous endpoint sends before its data frame.
bool IsRequestSlot(const char* pszName)
{
    static const char* const names[] = {SLOT_REQUEST_PEER,     QZ_ASYNC_REQUEST,    QZ_ASYNC_REQUEST_DATA,
                                        QZ_LEAVE_MESSAGE,      QZ_PARAM_MESSAGE_ID, QZ_ARRAY_OF_PEER_NAME};
    for (const char* psz : names) {
        if (std::strcmp(psz, pszName) == 0)
            return true;
    }
    return false;
}

// A request frame of the asynchronous exchange (a String "1*peer" and request slots only): it
// needs more than one answer per request, so storing it as data for the peer would only hand the
// peer a frame nobody meant to send.
bool IsAsyncRequest(CQzFrame& frame)
{
    CQzString peer;
    if (frame.GetString(SLOT_REQUEST_PEER, &peer) != qzSuccess)
        return false;
    POSITION pos = frame.GetStartPosition();
    while (pos) {
        CQzString name;
        CQzSlot* pSlot = nullptr;
        if (frame.GetNextAssoc(pos, name, pSlot) != qzSuccess || !IsRequestSlot(name))
            return false;
    }
    return true;
}

std::string CodeName(long nCode)
{
    return static_cast<const char*>(QzGetReturnCodeName(nCode));
}

// One HTTP connection: a request, its delivery and its answer, as long as the client keeps
// the connection.
class CQzHttpConnection : public CQzServiceConnection {
public:
    CQzHttpConnection(const SQzBrokerContext& context, CQzByteBudget* pBudget, int nFd, const std::string& origin)
        : m_context(context), m_router(context),
          m_channel(nFd, context.pSettings->nMaxFrameBytes, QZ_MIN_CHUNK_SIZE, pBudget), m_strOrigin(origin)
    {
        m_channel.SetMaxBody(context.pSettings->nMaxFrameBytes);
        SQzStreamLimits limits = QZ_STORED_SHAPE;
        limits.nMaxCost = CQzDecodedShare(nullptr, context.pSettings->nMaxFrameBytes).MaxCost();
        m_channel.SetScanLimits(limits);
        if (QzAdmitWithoutPassword(context) != qzSuccess)
            m_channel.SetRefuseAll(REFUSE_WITHOUT_PASSWORD);
    }

    ~CQzHttpConnection() override { QzRemoveScratchFolder(m_strScratch); }

    void Run() override
    {
        m_strScratch = QzMakeScratchFolder(m_context.strScratch, std::string(QZ_SCRATCH_PREFIX) + "http-");
        long nExchanges = 0;
        while (!m_strScratch.empty() && m_wake.IsValid() && !m_context.pStopping->load()) {
            // What the request's frame costs decoded is held until the exchange is over.
            CQzDecodedShare decoded(m_context.pDecodeBudget, m_context.pSettings->nMaxFrameBytes);
            CQzFrame frame;
            m_channel.SetTimeout(QzGetInternalTimeout());
            long r = Receive(&decoded, &frame);
            if (r != qzSuccess) {
                AnswerFailure(r);
                break;
            }
            if (!Exchange(frame))
                break;
            ++nExchanges;
            if (!m_channel.Request().bKeepAlive)
                break;
        }
        m_channel.Close();
        m_context.pLog->Debug(m_strOrigin + " closed after " + std::to_string(nExchanges) + " exchanges");
    }

    void Stop() override { m_channel.Cut(); }

private:
    void Refuse(int nStatus, const std::string& reason)
    {
        m_context.pLog->Warn(m_strOrigin + " request refused: " + std::to_string(nStatus) + " " + reason);
        m_channel.Refuse(nStatus, reason);
    }

    // The request's envelope, walked as its pieces come, then its frame, decoded once what
    // decoding builds is held.
    long Receive(CQzDecodedShare* pDecoded, CQzFrame* pFrame)
    {
        {
            // The socket keeps the envelope; the server channel's copy of the body goes at once.
            std::string body;
            long r = m_channel.RecvStream(&body, false);
            if (r != qzSuccess)
                return r;
        }
        std::string envelope = m_channel.TakeEnvelope();
        if (pDecoded->Take(m_channel.Shape(), envelope.size()) != qzSuccess) {
            Refuse(503, "Frames being decoded use the whole budget");
            return qzOutOfMemory;
        }
        return QzDecodeEnvelope(envelope, m_strScratch, pFrame);
    }

    // A request that could not be read whole: its status when it was refused, 400 when its body
    // was no envelope; nothing when the client closed or stayed silent.
    void AnswerFailure(long r)
    {
        if (m_channel.RefusalStatus() != 0)
            Refuse(m_channel.RefusalStatus(), m_channel.RefusalReason());
        else if (r != qzTimeout && r != qzPeerChannelBroken && m_channel.IsConnected())
            Refuse(400, "Body is not a frame envelope");
    }

    // Delivers the frame, answers with the next frame waiting; FALSE when the connection ends.
    bool Exchange(CQzFrame& frame)
    {
        const SQzHttpRequest& request = m_channel.Request();
        if (request.bViaProxy && m_channel.BodyLeft() > 0) {
            Refuse(400, "Body longer than its frame");
            return false;
        }
        if (request.nMode == 1 && IsAsyncRequest(frame)) {
            Refuse(400, REFUSE_ASYNC_REQUEST);
            return false;
        }
        // The name is held for the exchange, so it cannot be used on a framed channel meanwhile,
        // and a name connected there cannot be used here.
        if (m_context.pRegistry->Claim(request.strEndpoint, request.nMode, &m_wake) != qzSuccess) {
            Refuse(409, "Endpoint name connected elsewhere");
            return false;
        }
        long nDelivered = Deliver(frame, request);
        bool bOk = Answer(request, nDelivered);
        m_context.pRegistry->Release(request.strEndpoint, &m_wake);
        return bOk;
    }

    // An empty frame only asks for what is waiting; any other is stored for its recipients.
    long Deliver(CQzFrame& frame, const SQzHttpRequest& request)
    {
        if (frame.GetCount() == 0)
            return qzSuccess;
        std::vector<std::string> recipients;
        if (request.nMode == 1 && QzIsPeerPattern(request.strPeer)) {
            recipients = m_context.pRegistry->Match(request.strPeer, request.strEndpoint);
            if (recipients.empty())
                return Refused(request, qzNoPeerNameMatching);
        } else {
            recipients.push_back(request.strPeer);
        }
        long r = m_router.StoreFor(recipients, request.strEndpoint, frame, QzMessageIdOf(frame), m_strScratch);
        if (r != qzSuccess)
            return Refused(request, r);
        m_context.pLog->Debug(m_strOrigin + " " + request.strEndpoint + " delivered to " + request.strPeer);
        return qzSuccess;
    }

    long Refused(const SQzHttpRequest& request, long nCode)
    {
        m_context.pLog->Warn(m_strOrigin + " " + request.strEndpoint + " frame for " + request.strPeer +
                             " refused: " + CodeName(nCode));
        return nCode;
    }

    // The oldest frame waiting for the endpoint (from its peer in mode 1, from anyone in mode 0),
    // removed once it has been written whole; else a frame with the code why there is none.
    bool Answer(const SQzHttpRequest& request, long nDelivered)
    {
        CQzFrame answer;
        SQzStoredMessage message;
        long nCode = nDelivered;
        if (nCode == qzSuccess) {
            const std::string from = request.nMode == 1 ? request.strPeer : "*";
            nCode = m_router.TakeOldest(request.strEndpoint, from, m_strScratch, &message, &answer);
            if (nCode == qzNoDataInQueue && m_router.AwaitKept(request.strEndpoint))
                nCode = m_router.TakeOldest(request.strEndpoint, from, m_strScratch, &message, &answer);
        }
        bool bTaken = nCode == qzSuccess;
        if (bTaken && request.nMode == 1)
            answer.SetString(QZ_PEER_NAME, message.strSender.c_str());
        if (!bTaken) {
            answer = CQzFrame();
            answer.SetLong(QZ_RESPONSE_SLOT, nCode);
        }
        long r = m_channel.SendFrame(answer);
        if (r != qzSuccess) {
            m_context.pLog->Info(m_strOrigin + " answer not sent: " + CodeName(r));
            return false;
        }
        if (bTaken)
            m_context.pStore->Remove(message.nId);
        return true;
    }

    SQzBrokerContext m_context;
    CQzBrokerRouter m_router;
    CQzServerChannel<CQzHttpServerSocket> m_channel;
    std::string m_strOrigin;
    CQzWakeEvent m_wake;
    std::string m_strScratch;
};

}  // namespace

CQzBrokerHttpService::CQzBrokerHttpService(const SQzBrokerContext& context, CQzByteBudget* pBudget)
    : m_context(context), m_pBudget(pBudget), m_limit(context.pSettings->nMaxSessions),
      m_listener("http", *context.pLog, m_limit)
{
}

int CQzBrokerHttpService::Start(const std::string& address, uint16_t nPort, std::string* pstrError)
{
    return m_listener.Start(address, nPort,
                            [this](int nFd, const std::string& origin) { return Connect(nFd, origin); }, pstrError);
}

std::unique_ptr<CQzServiceConnection> CQzBrokerHttpService::Connect(int nFd, const std::string& origin)
{
    return std::make_unique<CQzHttpConnection>(m_context, m_pBudget, nFd, origin);
}
