// The broker's HTTP service: the listener that answers the kit's HTTP transport, directly or
// through a proxy. Each POST delivers its frame to the peer its path names, through the store
// as on the framed channels, and is answered with one frame for the endpoint: the oldest frame
// waiting for it, or a frame whose "1*a$resp" tells why there is none. The connection is kept
// between exchanges when the request asks for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qzbroker/QzBrokerSession.h"
#include "qzbroker/QzServiceListener.h"

class CQzByteBudget;

class CQzBrokerHttpService {
public:
    // context and pBudget (may be null) outlive the service.
    CQzBrokerHttpService(const SQzBrokerContext& context, CQzByteBudget* pBudget);

    // Listens on address:port (0 picks a free one): 0, or the errno value with *pstrError.
    int Start(const std::string& address, uint16_t nPort, std::string* pstrError);
    void Stop() { m_listener.Stop(); }
    uint16_t Port() const { return m_listener.Port(); }

private:
    std::unique_ptr<CQzServiceConnection> Connect(int nFd, const std::string& origin);

    SQzBrokerContext m_context;
    CQzByteBudget* m_pBudget;
    CQzConnectionLimit m_limit;
    CQzServiceListener m_listener;
};
