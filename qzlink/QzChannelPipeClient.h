// The pipe channel of a client: connects to the broker's pipe on a given machine.
#pragma once

#include "qzlink/QzChannelPipe.h"

class CQzChannelPipeClient : public CQzChannelPipe {
public:
    // Host text (broker address) and service text (broker pipe name).
    CQzChannelPipeClient(const char* pszHost, const char* pszService);
    CQzChannelPipeClient(const CQzChannelPipeClient& src) = default;

    // Connects at once, without waiting; the time-out (ms) bounds later reads and writes.
    long Open(int nMode, int nTimeout) override;
    long Abort() override;
};
