// The broker's mail service: an SMTP listener for the kit's SMTP transport. It greets with the
// broker's own greeting (so the kit sends its envelope as 512-byte blocks of Base64), takes
// the dialogue of one or more mails, decodes each mail's attachment and routes its frame to
// every recipient as to a peer, through the store. The final reply lists the peers reached
// after seven characters ("250 OK alice;bob"). Recipients are broker peer names only: nothing is
// ever relayed to another mail server.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qzbroker/QzBrokerSession.h"
#include "qzbroker/QzServiceListener.h"

class CQzByteBudget;

// The text of the greeting that tells the kit it speaks to the broker.
extern const char QZ_BROKER_SMTP_GREETING[];

class CQzBrokerMailService {
public:
    // context and pBudget (may be null) outlive the service.
    CQzBrokerMailService(const SQzBrokerContext& context, CQzByteBudget* pBudget);

    // Listens on address:port (0 picks a free one): 0, or the errno value with *pstrError.
    int Start(const std::string& address, uint16_t nPort, std::string* pstrError);
    void Stop() { m_listener.Stop(); }
    uint16_t Port() const { return m_listener.Port(); }

private:
    SQzBrokerContext m_context;
    CQzByteBudget* m_pBudget;
    CQzConnectionLimit m_limit;
    CQzServiceListener m_listener;
};
