/*
 * Default conversation steps that do nothing: the four with a result return qzSuccess, so a
 * transport overrides only the ones it needs.
 */
#include "qzlink/QzSocketTransport.h"

#include "qzkernel/QzReturnCode.h"

long CQzSocketTransport::Start(CQzChannelSocketClient&)
{
    return qzSuccess;
}

long CQzSocketTransport::InitSend(CQzChannelSocketClient&)
{
    return qzSuccess;
}

long CQzSocketTransport::InitRecv(CQzChannelSocketClient&)
{
    return qzSuccess;
}

long CQzSocketTransport::UninitSend(CQzChannelSocketClient&)
{
    return qzSuccess;
}

void CQzSocketTransport::End(CQzChannelSocketClient&)
{
}
