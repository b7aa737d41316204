// The serializer's block writer and reader bound to a channel: a frame leaves block by block
// through the channel's PutBuff while it is being encoded, and is rebuilt from the blocks that
// GetBuff delivers.
#pragma once

#include "qzkernel/QzGenericGetBlock.h"
#include "qzkernel/QzGenericPutBlock.h"

class CQzChannel;

class CQzSendBlock : public CQzGenericPutBlock {
public:
    // Streamed, with embedded file contents.
    CQzSendBlock(long nBlockSize, CQzChannel* pChannel);
    virtual ~CQzSendBlock();

    // Sends the filled block; qzChannelInvalid without a channel.
    long OutputBlock(BOOL bLast) override;
    // What left cannot be changed: does nothing.
    long WriteAt(long nPos, const void* pData, long nLen) override;

protected:
    CQzChannel* m_pChannel;
};

class CQzRecvBlock : public CQzGenericGetBlock {
public:
    CQzRecvBlock(long nMaxBlockSize, CQzChannel* pChannel);
    virtual ~CQzRecvBlock();

    // Receives the next block; qzChannelInvalid without a channel. The last-block flag is not
    // needed: the stream itself tells where it ends.
    long InputBlock() override;

protected:
    CQzChannel* m_pChannel;
};
