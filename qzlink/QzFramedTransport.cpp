/*
 * Hands each transfer to the CQzChannel version; the qualified name bypasses virtual dispatch, so
 * no override runs.
 */
#include "qzlink/QzFramedTransport.h"

#include "qzlink/QzChannelSocket.h"

long CQzFramedTransport::GetBuff(CQzChannelSocket& c, CQzBuffer& buff, int* pbLast)
{
    return c.CQzChannel::GetBuff(buff, pbLast);
}

long CQzFramedTransport::PutBuff(CQzChannelSocket& c, CQzBuffer& buff, int bLast)
{
    return c.CQzChannel::PutBuff(buff, bLast);
}
