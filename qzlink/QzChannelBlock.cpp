/*
 * Connects frame encoding and decoding to a channel: filled blocks go to PutBuff, needed ones come
 * from GetBuff. The channel is borrowed, must outlive these objects, and yields qzChannelInvalid
 * when null.
 */
#include "qzlink/QzChannelBlock.h"

#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzChannel.h"

CQzSendBlock::CQzSendBlock(long nBlockSize, CQzChannel* pChannel)
    : CQzGenericPutBlock(nBlockSize, TRUE, TRUE), m_pChannel(pChannel)
{
}

CQzSendBlock::~CQzSendBlock() = default;

long CQzSendBlock::OutputBlock(BOOL bLast)
{
    if (!m_pChannel)
        return qzChannelInvalid;
    return m_pChannel->PutBuff(m_Block, bLast);
}

// Accepts the call and changes nothing, neither m_Block nor the channel.
long CQzSendBlock::WriteAt(long, const void*, long)
{
    return qzSuccess;
}

CQzRecvBlock::CQzRecvBlock(long nMaxBlockSize, CQzChannel* pChannel)
    : CQzGenericGetBlock(nMaxBlockSize), m_pChannel(pChannel)
{
    SetFromPeer(TRUE);
}

CQzRecvBlock::~CQzRecvBlock() = default;

long CQzRecvBlock::InputBlock()
{
    if (!m_pChannel)
        return qzChannelInvalid;
    int bLast = 0;
    return m_pChannel->GetBuff(m_Block, &bLast);
}
