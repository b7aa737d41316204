// The broker's end of a connection: the kit's socket or pipe channel around an accepted
// descriptor, so the broker speaks exactly the kit's block protocol. It adds what a server
// needs: a bound on the bytes of one received frame and a share of the budget of all frames
// being received, a way for another thread to cut the connection, and the descriptor for the
// session's wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>

#include "qzbroker/QzByteBudget.h"
#include "qzbroker/platform/QzListenSocket.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzChannelPipe.h"
#include "qzlink/QzChannelSocket.h"

// The most bytes one receive of a session takes ahead of its reads: a typical frame with its
// marker, while a thousand idle sessions cost little.
const long QZ_SERVER_READ_BYTES = 4096;
// A frame dropped for its size is read to its end only up to this many times the frame bound;
// past that the connection is broken, so that a client cannot keep a session reading forever.
const long QZ_DROPPED_FRAME_FACTOR = 16;

class CQzServerChannelBase {
public:
    virtual ~CQzServerChannelBase() = default;
    virtual CQzChannel& Channel() = 0;
    // The descriptor while the channel holds it, else -1.
    virtual int Descriptor() = 0;
    // Shuts the connection down from any thread; the owner's transfers then fail at once.
    virtual void Cut() = 0;
    // Until EndLogin, a received frame is bounded by nMaxBytes (on top of the frame bound) and
    // every byte must arrive within nTimeout ms of this call, however the client paces them.
    virtual void BeginLogin(long nMaxBytes, long nTimeout) = 0;
    virtual void EndLogin() = 0;
    // Whether bytes already taken from the connection wait to be read (a wait on the
    // descriptor does not see them).
    virtual bool HasWaitingInput() const = 0;
    // The serialized stream of the next frame's blocks as they came, nothing decoded, under
    // the same bounds as a received frame. With bDropOversize a frame past the frame bound is
    // read to its end block by block and nothing of it kept: qzInvalidSize comes back and the
    // connection stands, unless the frame passes QZ_DROPPED_FRAME_FACTOR times the bound.
    virtual long RecvStream(std::string* pStream, bool bDropOversize) = 0;
    // Whether a read that failed with r met the client's end of the connection closed.
    virtual bool ClosedByPeer(long r) const = 0;
    // Whether a write failed on a connection the client has ended (reset, or closed for
    // reading) while the descriptor stays open: what the client sent before its end can still
    // be read. The next Close closes it.
    virtual bool WriteFailedInputOpen() const = 0;
    // The server's TLS handshake within nTimeout ms; its transfers then go through TLS. Only a
    // socket connection can; m_strText of the channel names a failure.
    virtual long AcceptTls(const CQzTlsServerContext& context, long nTimeout) = 0;
    // The subject of the client's verified certificate ("" without one, or without TLS).
    virtual std::string TlsPeerSubject() const = 0;
};

template <class TChannel>
class CQzServerChannel : public TChannel, public CQzServerChannelBase {
public:
    // pBudget (may be null: no shared bound) outlives the channel.
    CQzServerChannel(int nFd, long nMaxFrameBytes, long nChunkSize, CQzByteBudget* pBudget = nullptr)
        : TChannel(".", "", 1, nChunkSize), m_nFd(nFd), m_nMaxFrameBytes(nMaxFrameBytes), m_pBudget(pBudget)
    {
        if constexpr (std::is_base_of<CQzChannelSocket, TChannel>::value)
            this->AdoptSocket(nFd);
        else
            this->AdoptPipe(nFd);
        this->SetReadAheadSize(QZ_SERVER_READ_BYTES);
    }

    ~CQzServerChannel() override { ReleaseFrameBytes(); }

    bool ClosedByPeer(long r) const override
    {
        // The kit's pipe channel reports a read of nothing, the other end closing, as broken.
        if constexpr (std::is_base_of<CQzChannelSocket, TChannel>::value)
            return r == qzPeerChannelBroken;
        else
            return r == qzChannelBroken;
    }

    CQzChannel& Channel() override { return *this; }

    // The connection is open from the start; it cannot be opened again once closed.
    long Open(int, int) override { return this->m_bConnected ? qzSuccess : qzNotConnected; }

    // The descriptor is taken from Cut first, so the close (which may wait a moment for the
    // client's end) holds no lock and Cut never reaches a number reused after it.
    long Close() override
    {
        if (m_bWriting && !this->ClosesInOrder()) {
            // A write met the client's end: the bytes it sent before are still on the
            // connection, so the descriptor stays for the reads that take them.
            m_bWriteFailed = true;
            return qzSuccess;
        }
        m_bWriteFailed = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_nFd = -1;
        }
        return TChannel::Close();
    }

    // Nothing is under way that a close would not end.
    long Abort() override { return qzSuccess; }

    // A frame's bytes go back to the budget as soon as it is in, or refused: an idle session
    // holds none of it.
    long RecvEnvelope(CQzFrame& frame) override
    {
        long r = TChannel::RecvEnvelope(frame);
        ReleaseFrameBytes();
        return r;
    }

    void BeginLogin(long nMaxBytes, long nTimeout) override
    {
        m_bLogin = true;
        m_nLoginMaxBytes = nMaxBytes;
        m_loginDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeout);
    }

    void EndLogin() override { m_bLogin = false; }

    // TLS may hold decrypted bytes, or whole records read ahead, that the descriptor no longer shows.
    bool HasWaitingInput() const override
    {
        CQzTlsSession* pTls = Tls();
        return this->HasBufferedInput() || (pTls && pTls->HasDecryptedInput());
    }

    long AcceptTls(const CQzTlsServerContext& context, long nTimeout) override
    {
        if constexpr (std::is_base_of<CQzChannelSocket, TChannel>::value)
            return TChannel::AcceptTls(context, nTimeout);
        else
            return qzInvalidProtocol;
    }

    std::string TlsPeerSubject() const override
    {
        CQzTlsSession* pTls = Tls();
        return pTls ? pTls->PeerSubject() : std::string();
    }

    bool WriteFailedInputOpen() const override { return m_bWriteFailed; }

    long WriteBlock(char** ppData, int nCount, int nFirstTimeout, int nNextTimeout) override
    {
        m_bWriting = true;
        long r = TChannel::WriteBlock(ppData, nCount, nFirstTimeout, nNextTimeout);
        m_bWriting = false;
        return r;
    }

    long RecvStream(std::string* pStream, bool bDropOversize) override
    {
        pStream->clear();
        m_bDropOversize = bDropOversize;
        m_nDroppedBytes = 0;
        long r = this->InitRecv();
        for (int bLast = 0; r == qzSuccess && !bLast;) {
            CQzBuffer block;
            r = GetBuff(block, &bLast);
            if (r == qzSuccess && m_nDroppedBytes > 0)
                pStream->clear();  // what came before the frame passed its bound goes too
            else if (r == qzSuccess)
                pStream->append(block.GetData(), static_cast<size_t>(block.GetLength()));
        }
        ReleaseFrameBytes();
        m_bDropOversize = false;
        if (r == qzSuccess)
            r = this->UninitRecv();
        if (r == qzSuccess && m_nDroppedBytes > 0) {
            pStream->shrink_to_fit();
            this->m_strText.Format("CQzServerChannel::RecvStream/Frame larger than %ld bytes dropped", m_nMaxFrameBytes);
            return qzInvalidSize;
        }
        return r;
    }

    // Reads take what has arrived, up to QZ_SERVER_READ_BYTES while the client is quiet (a
    // marker, the header and the payload of a typical frame come together), and the reads
    // that follow are served from it; only what has not arrived yet is waited for.
    long ReadBlock(char** ppData, int nCount, int nFirstTimeout, int nNextTimeout) override
    {
        if (m_bLogin)
            return LoginReadBlock(ppData, nCount, nFirstTimeout, nNextTimeout);
        return TChannel::ReadBlock(ppData, nCount, nFirstTimeout, nNextTimeout);
    }

    // During the login a read that takes what has arrived waits no longer than the deadline.
    long MoveSome(char* p, int n, int nTimeout, bool bWrite, int* pnMoved) override
    {
        if (!m_bLogin || bWrite)
            return TChannel::MoveSome(p, n, nTimeout, bWrite, pnMoved);
        *pnMoved = 0;
        long nLeft = LoginTimeLeft();
        if (nLeft <= 0)
            return LoginTimedOut();
        return TChannel::MoveSome(p, n, static_cast<int>(nLeft < nTimeout ? nLeft : nTimeout), bWrite, pnMoved);
    }

    // During the login all the waits together end at the deadline, however the client paces
    // its bytes: one byte is waited for at a time, and what has come with it is taken at once.
    long LoginReadBlock(char** ppData, int nCount, int nFirstTimeout, int nNextTimeout)
    {
        char* pEnd = *ppData + nCount;
        int nTimeout = nFirstTimeout;
        while (*ppData < pEnd) {
            long nLeft = LoginTimeLeft();
            if (nLeft <= 0)
                return LoginTimedOut();
            long r = TChannel::ReadBlock(ppData, 1, static_cast<int>(nLeft < nTimeout ? nLeft : nTimeout), 0);
            if (r != qzSuccess)
                return r;
            nTimeout = nNextTimeout;
            if (*ppData < pEnd) {
                r = TChannel::ReadBlock(ppData, static_cast<int>(pEnd - *ppData), 0, 0);
                if (r != qzSuccess && r != qzTimeout)
                    return r;
            }
        }
        return qzSuccess;
    }

    // One block, counted against the frame's bound and the shared budget; a frame past either
    // breaks the connection, so a client cannot make the broker hold more than that for it.
    long GetBuff(CQzBuffer& buff, int* pbLast) override
    {
        long r = TChannel::GetBuff(buff, pbLast);
        if (r != qzSuccess)
            return r;
        long n = buff.GetLength();
        if (m_nDroppedBytes > 0)
            return DropBlock(n);
        long nMax = m_bLogin && m_nLoginMaxBytes < m_nMaxFrameBytes ? m_nLoginMaxBytes : m_nMaxFrameBytes;
        if (m_nFrameBytes + n > nMax && m_bDropOversize && !m_bLogin) {
            m_nDroppedBytes = m_nFrameBytes;
            ReleaseFrameBytes();
            return DropBlock(n);
        }
        if (m_nFrameBytes + n > nMax) {
            this->m_strText.Format(m_bLogin ? "CQzServerChannel::GetBuff/Login frame larger than %ld bytes"
                                            : "CQzServerChannel::GetBuff/Frame larger than %ld bytes",
                                   nMax);
            return this->Break(qzInvalidSize);
        }
        if (m_pBudget && !m_pBudget->Take(n)) {
            this->m_strText = "CQzServerChannel::GetBuff/Frames being received use the whole budget";
            return this->Break(qzOutOfMemory);
        }
        m_nFrameBytes += n;
        return qzSuccess;
    }

    int Descriptor() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_nFd;
    }

    void Cut() override;

private:
    // A block of a frame being dropped: it costs the budget only while it is read, and the
    // frame as a whole stays under the hard bound.
    long DropBlock(long n)
    {
        m_nDroppedBytes += n;
        const int64_t nHardMax = int64_t{QZ_DROPPED_FRAME_FACTOR} * m_nMaxFrameBytes;
        if (m_nDroppedBytes > nHardMax) {
            this->m_strText.Format("CQzServerChannel::GetBuff/Frame larger than %lld bytes",
                                   static_cast<long long>(nHardMax));
            return this->Break(qzInvalidSize);
        }
        if (m_pBudget && !m_pBudget->Take(n)) {
            this->m_strText = "CQzServerChannel::GetBuff/Frames being received use the whole budget";
            return this->Break(qzOutOfMemory);
        }
        if (m_pBudget)
            m_pBudget->Give(n);
        return qzSuccess;
    }

    long LoginTimedOut()
    {
        this->m_strText = "CQzServerChannel::ReadBlock/Login not complete within the login time-out";
        return qzTimeout;
    }

    long LoginTimeLeft() const
    {
        auto n = std::chrono::duration_cast<std::chrono::milliseconds>(m_loginDeadline - std::chrono::steady_clock::now());
        return static_cast<long>(n.count());
    }

    // The TLS session once its handshake is done; null on a plain connection.
    CQzTlsSession* Tls() const
    {
        if constexpr (std::is_base_of<CQzChannelSocket, TChannel>::value)
            return this->TlsSession();
        else
            return nullptr;
    }

    void ReleaseFrameBytes()
    {
        if (m_pBudget)
            m_pBudget->Give(m_nFrameBytes);
        m_nFrameBytes = 0;
    }

    std::mutex m_lock;  // guards m_nFd between the owner's Close and another thread's Cut
    int m_nFd;
    long m_nMaxFrameBytes;
    CQzByteBudget* m_pBudget;
    long m_nFrameBytes = 0;
    bool m_bDropOversize = false;
    int64_t m_nDroppedBytes = 0;  // bytes of the frame being dropped so far; 0: none is
    bool m_bLogin = false;
    bool m_bWriting = false;      // inside a write of the connection
    bool m_bWriteFailed = false;  // a write met the client's end; the descriptor is kept for reads
    long m_nLoginMaxBytes = 0;
    std::chrono::steady_clock::time_point m_loginDeadline;
};

template <class TChannel>
void CQzServerChannel<TChannel>::Cut()
{
    std::lock_guard<std::mutex> guard(m_lock);
    QzShutdownDescriptor(m_nFd);
}

using CQzServerSocketChannel = CQzServerChannel<CQzChannelSocket>;
using CQzServerPipeChannel = CQzServerChannel<CQzChannelPipe>;
