// The broker's end of a connection: the kit's socket or pipe channel around an accepted
// descriptor, so the broker speaks exactly the kit's block protocol. It adds what a server
// needs: a bound on the bytes of one received frame, a way for another thread to cut the
// connection, and the descriptor for the session's wait.
#pragma once

#include <mutex>
#include <type_traits>

#include "qzbroker/platform/QzListenSocket.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzChannelPipe.h"
#include "qzlink/QzChannelSocket.h"

class CQzServerChannelBase {
public:
    virtual ~CQzServerChannelBase() = default;
    virtual CQzChannel& Channel() = 0;
    // The descriptor while the channel holds it, else -1.
    virtual int Descriptor() = 0;
    // Shuts the connection down from any thread; the owner's transfers then fail at once.
    virtual void Cut() = 0;
};

template <class TChannel>
class CQzServerChannel : public TChannel, public CQzServerChannelBase {
public:
    CQzServerChannel(int nFd, long nMaxFrameBytes, long nChunkSize)
        : TChannel(".", "", 1, nChunkSize), m_nFd(nFd), m_nMaxFrameBytes(nMaxFrameBytes)
    {
        if constexpr (std::is_base_of<CQzChannelSocket, TChannel>::value)
            this->m_hSocket = nFd;
        else
            this->m_hPipe = nFd;
        this->m_bConnected = TRUE;
    }

    CQzChannel& Channel() override { return *this; }

    // The connection is open from the start; it cannot be opened again once closed.
    long Open(int, int) override { return this->m_bConnected ? qzSuccess : qzNotConnected; }

    long Close() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_nFd = -1;
        return TChannel::Close();
    }

    // Nothing is under way that a close would not end.
    long Abort() override { return qzSuccess; }

    long InitRecv() override
    {
        m_nFrameBytes = 0;
        return TChannel::InitRecv();
    }

    // One block, counted against the frame's bound; a frame past the bound breaks the
    // connection, so a client cannot make the broker hold more than that for it.
    long GetBuff(CQzBuffer& buff, int* pbLast) override
    {
        long r = TChannel::GetBuff(buff, pbLast);
        if (r != qzSuccess)
            return r;
        m_nFrameBytes += buff.GetLength();
        if (m_nFrameBytes <= m_nMaxFrameBytes)
            return qzSuccess;
        this->m_strText.Format("CQzServerChannel::GetBuff/Frame larger than %ld bytes", m_nMaxFrameBytes);
        return this->Break(qzInvalidSize);
    }

    int Descriptor() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_nFd;
    }

    void Cut() override;

private:
    std::mutex m_lock;  // guards m_nFd between the owner's Close and another thread's Cut
    int m_nFd;
    long m_nMaxFrameBytes;
    long m_nFrameBytes = 0;
};

template <class TChannel>
void CQzServerChannel<TChannel>::Cut()
{
    std::lock_guard<std::mutex> guard(m_lock);
    QzShutdownDescriptor(m_nFd);
}

using CQzServerSocketChannel = CQzServerChannel<CQzChannelSocket>;
using CQzServerPipeChannel = CQzServerChannel<CQzChannelPipe>;
