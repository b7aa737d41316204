// Routing through the store, shared by every way a frame reaches the broker: a frame for some
// names is stored in their queues in one transaction and their sessions are woken; the oldest
// message for a name is taken from its queue, decoded, and one that no longer decodes is set
// aside so that it cannot block the queue.
#pragma once

#include <string>
#include <vector>

#include "qzbroker/QzBrokerSession.h"
#include "qzbroker/QzMessageStore.h"
#include "qzbroker/QzStreamScan.h"

class CQzFrame;

class CQzBrokerRouter {
public:
    explicit CQzBrokerRouter(const SQzBrokerContext& context) : m_context(context) {}

    // Stores the frame (its files received into scratch) for every recipient, from sender:
    // qzSuccess, qzInvalidFileRef (a file named by path), qzWriteBufferFull or a store error.
    // Durable: returns once the message is on disk; else as soon as it is queued (it reaches
    // the disk with the next batch, unless its recipient acknowledges it first); *pTicket, when
    // given, tells that batch.
    long StoreFor(const std::vector<std::string>& recipients, const std::string& sender, CQzFrame& data,
                  const std::string& messageId, const std::string& scratch, bool bDurable = true,
                  QzCommitTicket* pTicket = nullptr);
    // Stores a frame's serialized stream as it came (it refers to no file) for every recipient.
    long StoreStream(const std::vector<std::string>& recipients, const std::string& sender, const std::string& body,
                     const std::string& messageId, bool bDurable, QzCommitTicket* pTicket);
    // The oldest message for recipient from the senders matching the pattern, numbered above
    // nAfter, its stream walked but not decoded (one that does not walk is set aside):
    // *pbFileRefs tells whether it refers to files (then it must be decoded to be sent).
    long TakeOldestStream(const std::string& recipient, const std::string& senderPattern, int64_t nAfter,
                          SQzStoredMessage* pMessage, bool* pbFileRefs);
    // The oldest message for recipient from the senders matching the pattern (numbered above
    // nAfter), decoded with its files in scratch: qzSuccess, qzNoDataInQueue, or a store error.
    long TakeOldest(const std::string& recipient, const std::string& senderPattern, const std::string& scratch,
                    SQzStoredMessage* pMessage, CQzFrame* pFrame, int64_t nAfter = 0);

    // On a cluster the messages kept for a recipient of this node may still be on their way
    // here when it asks for one: waits for them, TRUE when any arrived (then ask again).
    bool AwaitKept(const std::string& recipient);

    // The stored form of a frame (the kit's stream with embedded file contents), and back.
    static long Serialize(CQzFrame& frame, std::string* pBody);
    static long Deserialize(const std::string& body, const std::string& scratch, CQzFrame* pFrame);

private:
    long KeepInCluster(const std::vector<std::string>& recipients, const std::string& sender, const std::string& body,
                       const std::string& messageId, QzCommitTicket* pTicket);
    // Moves a message that cannot be sent out of its queue, with an error line.
    long SetAside(const std::string& recipient, const SQzStoredMessage& message, long nWhy);

    SQzBrokerContext m_context;
};

// What a relayed frame's stream may hold (the bounds of a received frame) and the slot the
// broker reads from it without decoding it: the message identifier.
extern const SQzStreamLimits QZ_STORED_SHAPE;
// The application's identifier as its text: "" for "<Undefined>".
std::string QzMessageIdText(const std::string& text);

// The application's identifier of a message ("qz_message_id_param"); "" when it has none.
std::string QzMessageIdOf(CQzFrame& frame);

// Whether a name may use a service that carries no password (HTTP, mail): qzSuccess, or
// qzInvalidPassword when a credentials file is configured, since then every name needs its
// password on the framed listener and these services cannot check one.
long QzAdmitWithoutPassword(const SQzBrokerContext& context);
