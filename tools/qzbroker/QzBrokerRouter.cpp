/*
 * Carries messages into the recipients' queues and back out. Going in, StoreFor turns a frame into
 * a body and hands it to StoreStream, which stores it locally and wakes the recipients or, on a
 * cluster, passes it to the cluster's store. Coming out, TakeOldest and TakeOldestStream ask the
 * store again until a message can be read, setting the unreadable ones aside. The router's only
 * state is its copy of the context, whose pointers lead to the store, registry and log that it
 * shares with its creator.
 */
#include "qzbroker/QzBrokerRouter.h"

#include "qzbroker/QzBrokerLog.h"
#include "qzbroker/QzClusterLink.h"
#include "qzbroker/QzFrameFiles.h"
#include "qzbroker/QzSessionRegistry.h"
#include "qzbroker/QzStreamScan.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzCppEndpoint.h"

const SQzStreamLimits QZ_STORED_SHAPE = {1L << 20, 16384, 256, QZ_PARAM_MESSAGE_ID};

std::string QzMessageIdText(const std::string& text)
{
    return text == QZ_UNDEFINED_MESSAGE_ID ? std::string() : text;
}

// A frame whose identifier cannot be read gives the same empty string as one that carries the
// undefined marker, so callers cannot tell the two apart.
std::string QzMessageIdOf(CQzFrame& frame)
{
    CQzString id;
    if (frame.GetString(QZ_PARAM_MESSAGE_ID, &id) != qzSuccess)
        return std::string();
    return QzMessageIdText(static_cast<const char*>(id));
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
    // Deserialize refuses an empty body, so one is turned away here before it can reach a queue.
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
    // The directory must be set before the conversion, which writes the embedded files there.
    pFrame->SetFileDirectory(scratch.c_str());
    return pFrame->ConvertFromBuffer(buff);
}

long CQzBrokerRouter::StoreFor(const std::vector<std::string>& recipients, const std::string& sender,
                               CQzFrame& data, const std::string& messageId, const std::string& scratch,
                               bool bDurable, QzCommitTicket* pTicket)
{
    std::string body;
    // The check comes before Serialize because serializing embeds the contents of the files the
    // frame refers to; a file named by path has to be refused before it is read.
    long r = QzCheckReceivedFiles(data, scratch);
    if (r == qzSuccess)
        r = Serialize(data, &body);
    return r != qzSuccess ? r : StoreStream(recipients, sender, body, messageId, bDurable, pTicket);
}

long CQzBrokerRouter::StoreStream(const std::vector<std::string>& recipients, const std::string& sender,
                                  const std::string& body, const std::string& messageId, bool bDurable,
                                  QzCommitTicket* pTicket)
{
    // On a cluster bDurable plays no part, and neither the local store nor the registry is touched
    // here.
    if (m_context.pCluster)
        return KeepInCluster(recipients, sender, body, messageId, pTicket);
    // A local ticket is kept because the durable wait below needs it even when the caller passes
    // no pTicket.
    QzCommitTicket ticket = 0;
    long r = m_context.pStore->StorePending(recipients, sender, messageId, body, &ticket);
    if (r != qzSuccess)
        return r;
    if (pTicket)
        *pTicket = ticket;
    // Connected recipients take the message at once, while its insert waits for the disk.
    for (const std::string& recipient : recipients)
        m_context.pRegistry->Wake(recipient);
    return bDurable ? m_context.pStore->WaitCommitted(ticket) : qzSuccess;
}

// On a cluster every message is kept in the cluster's store, whichever node its recipient is
// on: the node where the recipient is logged in copies it into its local store and pushes it.
long CQzBrokerRouter::KeepInCluster(const std::vector<std::string>& recipients, const std::string& sender,
                                    const std::string& body, const std::string& messageId, QzCommitTicket* pTicket)
{
    if (pTicket)
        *pTicket = 0;  // kept already when this returns
    for (const std::string& recipient : recipients) {
        long r = m_context.pCluster->Keep(recipient, sender, messageId, body);
        if (r != qzSuccess)
            return r;
    }
    return qzSuccess;
}

bool CQzBrokerRouter::AwaitKept(const std::string& recipient)
{
    // Without a cluster nothing can be on its way, so the answer is false at once and the caller
    // does not ask again.
    return m_context.pCluster && m_context.pCluster->AwaitKept(recipient);
}

long CQzBrokerRouter::TakeOldestStream(const std::string& recipient, const std::string& senderPattern,
                                       int64_t nAfter, SQzStoredMessage* pMessage, bool* pbFileRefs)
{
    // Each further pass follows a successful SetAside, so the same nAfter can be used again: the
    // unreadable message no longer stands in front. An empty queue or a store error ends the loop
    // through the first return.
    for (;;) {
        long r = m_context.pStore->Oldest(recipient, senderPattern, pMessage, nAfter);
        if (r != qzSuccess)
            return r;
        SQzStreamShape shape;
        r = QzScanStream(pMessage->strBody, QZ_STORED_SHAPE, &shape);
        if (r == qzSuccess) {
            *pbFileRefs = shape.bFileRefs;
            return qzSuccess;
        }
        r = SetAside(recipient, *pMessage, r);
        if (r != qzSuccess)
            return r;
    }
}

long CQzBrokerRouter::SetAside(const std::string& recipient, const SQzStoredMessage& message, long nWhy)
{
    m_context.pLog->Error("stored message " + std::to_string(message.nId) + " for " + recipient +
                          " does not decode (" + static_cast<const char*>(QzGetReturnCodeName(nWhy)) +
                          "): set aside");
    long r = m_context.pStore->SetAside(message.nId);
    // A message that has already left the queue is as good as set aside, so the caller's loop may
    // go on to the next one.
    return r == qzNoDataInQueue ? qzSuccess : r;
}

long CQzBrokerRouter::TakeOldest(const std::string& recipient, const std::string& senderPattern,
                                 const std::string& scratch, SQzStoredMessage* pMessage, CQzFrame* pFrame,
                                 int64_t nAfter)
{
    // Works like the loop in TakeOldestStream, but the test is a full decode. A failed decode may
    // leave parts in *pFrame, so the frame is emptied before the next message is tried.
    for (;;) {
        long r = m_context.pStore->Oldest(recipient, senderPattern, pMessage, nAfter);
        if (r != qzSuccess)
            return r;
        r = Deserialize(pMessage->strBody, scratch, pFrame);
        if (r == qzSuccess)
            return qzSuccess;
        r = SetAside(recipient, *pMessage, r);
        if (r != qzSuccess)
            return r;
        *pFrame = CQzFrame();
    }
}
