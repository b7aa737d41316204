// The direct transport: blocks travel as the channel frames them, with nothing around them.
#pragma once

#include "qzlink/QzSocketTransport.h"

class CQzFramedTransport : public CQzSocketTransport {
public:
    long Kind() const override { return QZ_TRANSPORT_DIRECT; }
    bool CarriesPlainBlocks() const override { return true; }
    long GetBuff(CQzChannelSocket& c, CQzBuffer& buff, int* pbLast) override;
    long PutBuff(CQzChannelSocket& c, CQzBuffer& buff, int bLast) override;
};
