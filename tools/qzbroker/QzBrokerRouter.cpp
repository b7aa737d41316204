#include "qzbroker/QzBrokerRouter.h"

#include "qzbroker/QzBrokerLog.h"
#include "qzbroker/QzFrameFiles.h"
#include "qzbroker/QzSessionRegistry.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzCppEndpoint.h"

std::string QzMessageIdOf(CQzFrame& frame)
{
    CQzString id;
    if (frame.GetString(QZ_PARAM_MESSAGE_ID, &id) != qzSuccess)
        return std::string();
    std::string text = static_cast<const char*>(id);
    return text == QZ_UNDEFINED_MESSAGE_ID ? std::string() : text;
}

long QzAdmitWithoutPassword(const SQzBrokerContext& context)
{
    return context.pCredentials ? qzInvalidPassword : qzSuccess;
}

long CQzBrokerRouter::Serialize(CQzFrame& frame, std::string* pBody)
{
    CQzBuffer buff;
    long r = frame.ConvertToBufferWithFiles(buff);
    if (r != qzSuccess)
        return r;
    if (buff.GetLength() <= 0)
        return qzConvertToBufferError;
    pBody->assign(buff.GetData(), static_cast<size_t>(buff.GetLength()));
    return qzSuccess;
}

long CQzBrokerRouter::Deserialize(const std::string& body, const std::string& scratch, CQzFrame* pFrame)
{
    if (body.empty())
        return qzConvertFromBufferError;
    CQzBuffer buff(body.data(), static_cast<long>(body.size()));
    pFrame->SetFileDirectory(scratch.c_str());
    return pFrame->ConvertFromBuffer(buff);
}

long CQzBrokerRouter::StoreFor(const std::vector<std::string>& recipients, const std::string& sender,
                               CQzFrame& data, const std::string& messageId, const std::string& scratch,
                               bool bDurable, QzCommitTicket* pTicket)
{
    std::string body;
    QzCommitTicket ticket = 0;
    long r = QzCheckReceivedFiles(data, scratch);
    if (r == qzSuccess)
        r = Serialize(data, &body);
    if (r == qzSuccess)
        r = m_context.pStore->StorePending(recipients, sender, messageId, body, &ticket);
    if (r != qzSuccess)
        return r;
    if (pTicket)
        *pTicket = ticket;
    // Connected recipients take the message at once, while its insert waits for the disk.
    for (const std::string& recipient : recipients)
        m_context.pRegistry->Wake(recipient);
    return bDurable ? m_context.pStore->WaitCommitted(ticket) : qzSuccess;
}

long CQzBrokerRouter::TakeOldest(const std::string& recipient, const std::string& senderPattern,
                                 const std::string& scratch, SQzStoredMessage* pMessage, CQzFrame* pFrame,
                                 int64_t nAfter)
{
    for (;;) {
        long r = m_context.pStore->Oldest(recipient, senderPattern, pMessage, nAfter);
        if (r != qzSuccess)
            return r;
        r = Deserialize(pMessage->strBody, scratch, pFrame);
        if (r == qzSuccess)
            return qzSuccess;
        m_context.pLog->Error("stored message " + std::to_string(pMessage->nId) + " for " + recipient +
                              " does not decode (" + static_cast<const char*>(QzGetReturnCodeName(r)) +
                              "): set aside");
        r = m_context.pStore->SetAside(pMessage->nId);
        if (r != qzSuccess && r != qzNoDataInQueue)
            return r;
        *pFrame = CQzFrame();
    }
}
