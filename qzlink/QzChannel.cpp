/*
 * Moves whole frames over a transport whose derived class supplies the raw reads and writes. To
 * send, SendEnvelope wraps the frame and encodes it through a CQzSendBlock, which hands each block
 * to PutBuff; blocks gather in m_stage until FlushBlocks passes them to TransferChunks. To
 * receive, a CQzRecvBlock calls GetBuff, which reads a header and then its payload through
 * TransferChunks, from the read-ahead area or directly from ReadBlock. A stall after part of a
 * transfer has moved closes the channel, because the position in the stream is lost.
 */
#include "qzlink/QzChannel.h"

#include <atomic>
#include <cstring>
#include <new>

#include "qzkernel/QzByteOrder.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzReturnCode.h"
#include "qzkernel/platform/QzDebug.h"
#include "qzlink/QzChannelBlock.h"

const char QZ_ENVELOPE_SLOT[] = "1*a$sendfra";
const char QZ_RESPONSE_SLOT[] = "1*a$resp";

namespace {

// Shared by all channels and atomic, so one thread may change it while others transfer.
// TransferChunks loads it once at its start, so a transfer under way keeps its bound.
std::atomic<int> s_nInternalTimeout{QZ_INTERNAL_TIMEOUT};

// How many bytes of consecutive blocks of one frame leave in one write: 32 blocks of the
// default size, one system call where there were 32.
const size_t kStageBytes = 64 * 1024;

// Null becomes an empty string, so the four text members always point to an array the channel owns
// and can delete[].
char* NewText(const char* psz)
{
    if (!psz)
        psz = "";
    size_t n = std::strlen(psz);
    char* p = new char[n + 1];
    std::memcpy(p, psz, n + 1);
    return p;
}

// The sum is made in unsigned arithmetic because signed overflow is undefined: 2147483647 plus 1
// becomes -2147483648.
void AddCount(int32_t* pnCounter, long n)
{
    *pnCounter = static_cast<int32_t>(static_cast<uint32_t>(*pnCounter) + static_cast<uint32_t>(n));
}

// Gives buff exactly n bytes, zero-filled when it has to be replaced.
long SizeBuffer(CQzBuffer& buff, long n)
{
    if (buff.GetLength() == n)
        return qzSuccess;
    // Built apart from buff, so a failed allocation leaves the caller's buffer as it was.
    CQzBuffer fresh(nullptr, n);
    if (!fresh.IsValid())
        return qzOutOfMemory;
    buff = fresh;
    return qzSuccess;
}

// The channel's buffers hold char; its 32-bit fields are the stream's little-endian ones.
void PutLong32(char* p, int32_t n)
{
    QzPutLE32(reinterpret_cast<unsigned char*>(p), static_cast<uint32_t>(n));
}

int32_t GetLong32(const char* p)
{
    return static_cast<int32_t>(QzGetLE32(reinterpret_cast<const unsigned char*>(p)));
}

}  // namespace

int QzSetInternalTimeout(int nMilliseconds)
{
    return s_nInternalTimeout.exchange(nMilliseconds < 1 ? QZ_INTERNAL_TIMEOUT : nMilliseconds);
}

int QzGetInternalTimeout()
{
    return s_nInternalTimeout.load();
}

CQzChannel::CQzChannel(const char* pszHost, const char* pszService, long nUserType, long nKind,
                       BOOL bRaw, long nChunkSize)
    : m_pszHost(NewText(pszHost)),
      m_pszService(NewText(pszService)),
      m_pszProxyAddress(NewText(nullptr)),
      m_pszProxyPort(NewText(nullptr)),
      m_nUserType(static_cast<int32_t>(nUserType)),
      m_nKind(static_cast<int32_t>(nKind)),
      m_bRaw(bRaw),
      m_nTimeout(0),
      m_bConnected(FALSE),
      m_nChunkSize(static_cast<int32_t>(nChunkSize)),
      m_nBytesRead(0),
      m_nBytesWritten(0),
      m_nMaxBlock(QZ_DEFAULT_MAX_BLOCK),
      m_bStreaming(TRUE),
      m_nExpectedLength(0)
{
}

// The texts must be valid arrays before CopySettings runs, because ReplaceText deletes the old
// pointer. Staged and read-ahead bytes are not copied; the new object starts with none.
CQzChannel::CQzChannel(const CQzChannel& src)
    : CQzObject(src),
      m_pszHost(NewText(nullptr)),
      m_pszService(NewText(nullptr)),
      m_pszProxyAddress(NewText(nullptr)),
      m_pszProxyPort(NewText(nullptr))
{
    CopySettings(src);
}

CQzChannel& CQzChannel::operator=(const CQzChannel& src)
{
    // Without this test a self-assignment would erase the last error text.
    if (this != &src) {
        CQzObject::operator=(src);
        CopySettings(src);
        m_strText.Empty();
    }
    return *this;
}

void CQzChannel::CopySettings(const CQzChannel& src)
{
    SetHost(src.m_pszHost);
    SetService(src.m_pszService);
    SetProxyAddress(src.m_pszProxyAddress);
    SetProxyPort(src.m_pszProxyPort);
    m_nUserType = src.m_nUserType;
    m_nKind = src.m_nKind;
    m_bRaw = src.m_bRaw;
    m_nTimeout = src.m_nTimeout;
    m_bConnected = src.m_bConnected;
    m_nChunkSize = src.m_nChunkSize;
    m_nBytesRead = src.m_nBytesRead;
    m_nBytesWritten = src.m_nBytesWritten;
    m_nMaxBlock = src.m_nMaxBlock;
    m_bStreaming = src.m_bStreaming;
    m_nExpectedLength = src.m_nExpectedLength;
}

CQzChannel::~CQzChannel()
{
    delete[] m_pszHost;
    delete[] m_pszService;
    delete[] m_pszProxyAddress;
    delete[] m_pszProxyPort;
}

void CQzChannel::ReplaceText(char** ppsz, const char* psz)
{
    // Copied before the old text is deleted: psz may point into that very text, and a throwing
    // allocation then leaves the member intact.
    char* pNew = NewText(psz);
    delete[] *ppsz;
    *ppsz = pNew;
}

long CQzChannel::InitSend()
{
    return qzSuccess;
}

long CQzChannel::UninitSend()
{
    return qzSuccess;
}

long CQzChannel::InitRecv()
{
    return qzSuccess;
}

long CQzChannel::UninitRecv()
{
    return qzSuccess;
}

long CQzChannel::Accept(CQzChannel** ppChannel)
{
    QZ_ASSERT_TEXT("CQzChannel::Accept is not offered by this channel");
    if (ppChannel)
        *ppChannel = nullptr;
    return qzGenericError;
}

long CQzChannel::Abort()
{
    QZ_ASSERT_TEXT("CQzChannel::Abort is not offered by this channel");
    return qzGenericError;
}

void CQzChannel::KindHook()
{
}

void CQzChannel::TransportHook()
{
}

long CQzChannel::SetTimeout(long nMilliseconds)
{
    long nPrevious = m_nTimeout;
    // Capped to fit the 32-bit field; a plain cast of a larger value could turn negative.
    if (nMilliseconds >= 0)
        m_nTimeout = static_cast<int32_t>(nMilliseconds < INT32_MAX ? nMilliseconds : INT32_MAX);
    return nPrevious;
}

long CQzChannel::SetChunkSize(long nBytes)
{
    if (nBytes < QZ_MIN_CHUNK_SIZE)
        return qzInvalidSize;
    m_nChunkSize = static_cast<int32_t>(nBytes < INT32_MAX ? nBytes : INT32_MAX);
    return qzSuccess;
}

void CQzChannel::AddBytesRead(long n)
{
    AddCount(&m_nBytesRead, n);
}

void CQzChannel::AddBytesWritten(long n)
{
    AddCount(&m_nBytesWritten, n);
}

// Hands back nCode so that callers can write "return Break(code)". The flag is set only around
// Close, where a derived class asks ClosesInOrder() whether to wait for the peer.
long CQzChannel::Break(long nCode)
{
    Abort();
    m_bBreaking = true;
    Close();
    m_bBreaking = false;
    return nCode;
}

// Moves all n bytes or returns the first failure. With 10000 bytes and a chunk of 4096, direct
// blocks are 4096, 4096 and 1808 bytes. *pnDone is added to, not set, so the caller zeroes it
// first.
long CQzChannel::TransferChunks(char* p, long n, bool bWrite, long* pnDone, long nChunk)
{
    // SetTimeout refuses negative values, but derived classes can write the field directly.
    if (m_nTimeout < 0)
        m_nTimeout = 0;
    int nInternal = QzGetInternalTimeout();
    // A chunk size below the minimum only comes from a creator that skipped SetChunkSize.
    long nOwnChunk = m_nChunkSize >= QZ_MIN_CHUNK_SIZE ? m_nChunkSize : QZ_MIN_CHUNK_SIZE;
    if (nChunk < nOwnChunk)
        nChunk = nOwnChunk;
    char* pStart = p;
    long nLeft = n;
    bool bAhead = !bWrite && ReadsAhead();
    while (nLeft > 0) {
        // The channel's own time-out applies until the first byte has moved; after that p differs
        // from pStart and the internal bound takes over.
        int nFirst = p == pStart ? m_nTimeout : nInternal;
        // This starting value sends the pass to the direct transfer below. FillAhead returns the
        // same code when it cannot read ahead, so that case falls through to ReadBlock too.
        long r = qzNotSupported;
        long nCount = 0;
        // A short read takes what has arrived, and what it does not need waits for the next
        // reads; a long one goes straight to its destination.
        if (!bWrite && (HasBufferedInput() || (bAhead && nLeft < QZ_MAX_READ_AHEAD))) {
            // Buffered bytes come first whatever the size of the read, or the stream would be
            // delivered out of order. With 100 bytes buffered and 300 wanted, this pass takes 100
            // and the next one refills or reads directly for the other 200.
            r = HasBufferedInput() ? qzSuccess : FillAhead(nFirst);
            if (r == qzSuccess) {
                nCount = TakeBufferedInput(p, nLeft);
                p += nCount;
            }
        }
        if (r == qzNotSupported) {
            nCount = nLeft < nChunk ? nLeft : nChunk;
            int nBlock = static_cast<int>(nCount);
            r = bWrite ? WriteBlock(&p, nBlock, nFirst, nInternal) : ReadBlock(&p, nBlock, nFirst, nInternal);
        }
        // ReadBlock and WriteBlock advance p even when they fail part-way, so a stall inside the
        // first block is caught as well. A time-out with nothing moved is returned as plain
        // qzTimeout and leaves the channel open.
        if (r == qzTimeout && p != pStart) {
            // Part of the transfer has moved: the stream can no longer be followed.
            return Break(qzInternalTimeout);
        }
        if (r != qzSuccess)
            return r;
        // Only completed passes are counted; the part of a block that moved before a failure is in
        // neither the totals nor *pnDone.
        nLeft -= nCount;
        bWrite ? AddBytesWritten(nCount) : AddBytesRead(nCount);
        if (pnDone)
            *pnDone += nCount;
    }
    return qzSuccess;
}

long CQzChannel::ReadBuff(CQzBuffer& buff, long* pnCount)
{
    // A null count asks for zero bytes: buff becomes empty and the transport is not touched.
    long n = pnCount ? *pnCount : 0;
    if (n < 0 || n > INT32_MAX)
        return qzInvalidSize;
    long r = SizeBuffer(buff, n);
    if (r != qzSuccess || n == 0)
        return r;
    return TransferChunks(buff.GetData(), n, false, nullptr);
}

long CQzChannel::WriteBuff(CQzBuffer& buff, long* pnWritten)
{
    long nDummy = 0;
    long* pn = pnWritten ? pnWritten : &nDummy;
    *pn = 0;
    if (!buff.IsValid() || buff.GetLength() < 0)
        return qzBuffError;
    if (buff.GetLength() == 0)
        return qzSuccess;
    return TransferChunks(buff.GetData(), buff.GetLength(), true, pn);
}

long CQzChannel::WriteBeforeNextFrame(CQzBuffer& buff)
{
    if (m_bRaw)
        return WriteBuff(buff, nullptr);
    if (!buff.IsValid() || buff.GetLength() < 0)
        return qzBuffError;
    // These bytes get no block header. StageBlock appends the frame's first block behind them,
    // which keeps them in front on the wire.
    try {
        m_stage.insert(m_stage.end(), buff.GetData(), buff.GetData() + buff.GetLength());
    } catch (const std::bad_alloc&) {
        return qzOutOfMemory;
    }
    return qzSuccess;
}

long CQzChannel::ReadPayload(CQzBuffer& buff)
{
    // TransferChunks waits for its first byte under m_nTimeout, so the internal bound has to stand
    // there while the payload is read.
    long nPrevious = SetTimeout(QzGetInternalTimeout());
    long nCount = buff.GetLength();
    long r = ReadBuff(buff, &nCount);
    // The header is already consumed, so even a time-out before the first payload byte leaves the
    // stream out of step. TransferChunks reports that case as qzTimeout, and the channel is broken
    // here.
    if (r == qzTimeout)
        return Break(qzInternalTimeout);
    // TransferChunks has already broken the channel, and the internal bound stays as its time-out.
    if (r == qzInternalTimeout)
        return r;
    SetTimeout(nPrevious);
    return r;
}

long CQzChannel::GetBuff(CQzBuffer& buff, int* pbLast)
{
    int bLastDummy = 0;
    int* pb = pbLast ? pbLast : &bLastDummy;
    // A raw stream has no header to give a length, so the size of buff decides how much is read,
    // and *pbLast is left as the caller set it.
    if (m_bRaw) {
        long nCount = buff.GetLength();
        if (nCount < 0)
            return qzBuffError;
        return ReadBuff(buff, &nCount);
    }
    *pb = 0;
    char header[QZ_BLOCK_HEADER_SIZE];
    // Waiting for a block to begin uses the channel's own time-out, so an idle channel may time
    // out here and stay open. A last block of 300 bytes starts with 2C 01 00 00 01.
    long r = TransferChunks(header, QZ_BLOCK_HEADER_SIZE, false, nullptr);
    if (r != qzSuccess)
        return r;
    int32_t nLength = GetLong32(header);
    // Checked before anything is allocated for it. The sender's largest block must not exceed this
    // side's m_nMaxBlock. After a bad length the next header cannot be located, so the channel is
    // broken.
    if (nLength > m_nMaxBlock || nLength <= 0) {
        m_strText.Format("CQzChannel::GetBuff/Invalid block size (%ld)", static_cast<long>(nLength));
        return Break(qzChannelBroken);
    }
    if (header[QZ_BLOCK_FLAG_OFFSET] == 1)
        *pb = 1;
    r = SizeBuffer(buff, nLength);
    // The payload is still unread in the stream and would be taken for the next header.
    if (r != qzSuccess)
        return Break(r);
    return ReadPayload(buff);
}

long CQzChannel::MoveSome(char*, int, int, bool, int* pnMoved)
{
    *pnMoved = 0;
    return qzNotSupported;
}

// The first time-out holds until something has moved. On failure *ppData stands past the bytes
// that did move, which is how TransferChunks recognises a partial transfer.
long CQzChannel::MoveAll(char** ppData, int nCount, int nFirstTimeout, int nNextTimeout, bool bWrite)
{
    int nLeft = nCount;
    while (nLeft > 0) {
        int nMoved = 0;
        long r = MoveSome(*ppData, nLeft, nLeft == nCount ? nFirstTimeout : nNextTimeout, bWrite, &nMoved);
        if (r != qzSuccess)
            return r;
        *ppData += nMoved;
        nLeft -= nMoved;
    }
    return qzSuccess;
}

long CQzChannel::TakeBufferedInput(char* p, long n)
{
    long nTaken = m_nAheadEnd - m_nAheadAt < n ? m_nAheadEnd - m_nAheadAt : n;
    if (nTaken <= 0)
        return 0;
    std::memcpy(p, m_pAhead.get() + m_nAheadAt, static_cast<size_t>(nTaken));
    m_nAheadAt += nTaken;
    // A quiet connection does not keep the area a burst grew.
    if (m_nAheadAt == m_nAheadEnd && !m_bAheadFull && m_nAheadSize > m_nAheadMin)
        DropBufferedInput();
    return nTaken;
}

void CQzChannel::DropBufferedInput()
{
    m_pAhead.reset();
    m_nAheadAt = m_nAheadEnd = m_nAheadSize = 0;
    m_bAheadFull = false;
}

// Called only when the area is empty, since a change of size discards its contents. With a minimum
// of 4096, a fill that returns 4096 bytes makes the next one ask for 65536; if that brings 500,
// TakeBufferedInput frees the area once they are taken and the next fill is back to 4096.
long CQzChannel::FillAhead(int nTimeout)
{
    long nSize = m_bAheadFull ? QZ_MAX_READ_AHEAD : m_nAheadMin;
    if (nSize != m_nAheadSize || !m_pAhead) {
        m_pAhead.reset(new (std::nothrow) char[static_cast<size_t>(nSize)]);
        m_nAheadSize = m_pAhead ? nSize : 0;
    }
    // Emptied before the transfer, so a failed one leaves nothing that looks like input.
    m_nAheadAt = m_nAheadEnd = 0;
    if (!m_pAhead)
        return qzNotSupported;  // the bytes are read as they are asked for instead
    int nGot = 0;
    long r = MoveSome(m_pAhead.get(), static_cast<int>(nSize), nTimeout, false, &nGot);
    if (r != qzSuccess || !m_pAhead)
        return r;  // a broken channel has dropped its area
    m_nAheadEnd = nGot;
    m_bAheadFull = nGot == nSize;
    return qzSuccess;
}

long CQzChannel::PutBuff(CQzBuffer& buff, int bLast)
{
    if (m_bRaw)
        return WriteBuff(buff, nullptr);
    long nLength = buff.GetLength();
    // The same limits GetBuff applies: an empty block would be refused by the reader.
    if (nLength > m_nMaxBlock || nLength <= 0 || !buff.IsValid())
        return qzBuffError;
    // Flushes first when this block would overfill the area. With 2048-byte payloads a block takes
    // 2053 bytes: 31 of them make 63643, and the next would pass 65536. An empty area accepts a
    // block of any permitted size.
    if (!m_stage.empty() && m_stage.size() + QZ_BLOCK_HEADER_SIZE + static_cast<size_t>(nLength) > kStageBytes) {
        long r = FlushBlocks();
        if (r != qzSuccess)
            return r;
    }
    long r = StageBlock(buff, bLast);
    if (r != qzSuccess)
        return r;
    // The end of a frame always leaves at once: the peer may answer it.
    if (bLast || !m_bBatching)
        return FlushBlocks();
    return qzSuccess;
}

long CQzChannel::StageBlock(const CQzBuffer& buff, int bLast)
{
    size_t nAt = m_stage.size();
    size_t nLength = static_cast<size_t>(buff.GetLength());
    // A failed resize leaves the blocks staged earlier unchanged.
    try {
        m_stage.resize(nAt + QZ_BLOCK_HEADER_SIZE + nLength);
    } catch (const std::bad_alloc&) {
        return qzOutOfMemory;
    }
    PutLong32(&m_stage[nAt], static_cast<int32_t>(nLength));
    m_stage[nAt + QZ_BLOCK_FLAG_OFFSET] = bLast ? 1 : 0;
    std::memcpy(&m_stage[nAt + QZ_BLOCK_HEADER_SIZE], buff.GetData(), nLength);
    return qzSuccess;
}

long CQzChannel::FlushBlocks()
{
    if (m_stage.empty())
        return qzSuccess;
    // Headers and payloads leave in one write: the same bytes in fewer segments and wake-ups
    // of the reader. The time-out bounds the wait before the first byte; once anything has
    // moved every wait is the internal bound, and a stall breaks the channel.
    // A staging area's worth goes in one write; a single larger block in chunks, as before.
    long n = static_cast<long>(m_stage.size());
    long r = TransferChunks(m_stage.data(), n, true, nullptr, n <= static_cast<long>(kStageBytes) ? n : 0);
    // Cleared after a failure too, since part of it may have left and sending it again would
    // repeat bytes.
    m_stage.clear();
    // One large unbatched block is not kept allocated for the rest of the channel's life.
    if (m_stage.capacity() > kStageBytes)
        std::vector<char>().swap(m_stage);
    // A broken channel keeps the payload's bound as its time-out, as after a stall in a read.
    if (r == qzInternalTimeout)
        SetTimeout(QzGetInternalTimeout());
    return r;
}

long CQzChannel::ReadLong(long* pnValue)
{
    long nDummy = 0;
    long* pn = pnValue ? pnValue : &nDummy;
    *pn = 0;
    CQzBuffer buff;
    long nCount = 4;
    long r = ReadBuff(buff, &nCount);
    if (r != qzSuccess)
        return r;
    *pn = GetLong32(buff.GetData());
    // A negative number is still stored in *pn, but the result is qzInvalidSize, so the return
    // code must be checked before the value is used.
    return *pn < 0 ? qzInvalidSize : qzSuccess;
}

long CQzChannel::WriteLong(long nValue)
{
    // Where long has 64 bits, a value that does not fit is refused rather than cut to its low 32
    // bits.
    if (!QzFitsInt32(nValue))
        return qzInvalidParameter;
    char bytes[4];
    PutLong32(bytes, static_cast<int32_t>(nValue));
    CQzBuffer buff(bytes, 4);
    return WriteBuff(buff, nullptr);
}

// File errors count because they can stop a frame between two of its blocks. qzInternalTimeout is
// not listed: TransferChunks or ReadPayload has already broken the channel when it appears.
bool CQzChannel::IsBrokenChannelCode(long nCode)
{
    switch (nCode) {
    case qzGenericReadError:
    case qzGenericWriteError:
    case qzOpenFileError:
    case qzFileRefOpenError:
    case qzFileRefReadError:
    case qzFileRefWriteError:
        return true;
    default:
        return false;
    }
}

long CQzChannel::RecvFrame(CQzFrame& frame)
{
    return RecvEnvelope(frame);
}

long CQzChannel::SendFrame(CQzFrame& frame)
{
    return SendEnvelope(frame);
}

long CQzChannel::SendEnvelope(CQzFrame& frame)
{
    CQzFrame envelope;
    if (!envelope.IsValid() || envelope.SetFrame(QZ_ENVELOPE_SLOT, frame) != qzSuccess)
        return qzFrameError;
    CQzSendBlock block(m_nMaxBlock, this);
    long r = InitSend();
    if (r == qzSuccess && m_bStreaming) {
        // Blocks may wait only while WriteToBlock runs. It calls back into PutBuff for each block,
        // and with the flag off each of them is written at once.
        m_bBatching = CarriesPlainBlocks();
        r = envelope.WriteToBlock(block);
        m_bBatching = false;
        // Blocks staged before an encoding failed still leave, as they would have one by one.
        long rFlush = FlushBlocks();
        // An encoding error takes precedence over the result of the flush.
        if (r == qzSuccess)
            r = rFlush;
    } else if (r == qzSuccess) {
        // Without streaming the whole envelope is one block, so on a framed channel PutBuff
        // refuses it when it is longer than m_nMaxBlock.
        CQzBuffer whole;
        r = envelope.ConvertToBufferWithFiles(whole);
        if (r == qzSuccess)
            r = PutBuff(whole, TRUE);
    }
    if (r == qzSuccess)
        r = UninitSend();
    // Bytes staged for this frame never wait for another one.
    m_stage.clear();
    if (IsBrokenChannelCode(r)) {
        Break(r);
        // Set after Break so that the encoder's message is the one left, whatever Abort and Close
        // store.
        m_strText = block.GetErrorText();
    }
    return r;
}

long CQzChannel::RecvEnvelope(CQzFrame& frame)
{
    CQzFrame envelope;
    if (!envelope.IsValid())
        return qzFrameError;
    // Has to precede the read, because files are stored while the envelope is being decoded.
    envelope.SetFileDirectory(frame.GetFileDirectory());
    CQzRecvBlock block(m_nMaxBlock, this);
    long r = InitRecv();
    if (r == qzSuccess && m_bStreaming) {
        r = envelope.ReadFromBlock(block);
    } else if (r == qzSuccess) {
        CQzBuffer whole;
        r = GetBuff(whole, nullptr);
        if (r == qzSuccess)
            r = envelope.ConvertFromBuffer(whole);
    }
    if (r == qzSuccess)
        r = UninitRecv();
    if (r != qzSuccess) {
        if (IsBrokenChannelCode(r)) {
            Break(r);
            // As in SendEnvelope, the text goes in after Break.
            m_strText = envelope.GetErrorText();
        }
        return r;
    }
    // The caller's frame is assigned only once the envelope has been read and its slot found. A
    // missing slot does not break the channel: the envelope was read to its end, so the next frame
    // can follow.
    CQzFrame payload;
    if (envelope.GetFrame(QZ_ENVELOPE_SLOT, &payload) != qzSuccess)
        return qzFrameError;
    return QzCatchCode([&]() -> long {
        frame = payload;
        return qzSuccess;
    }) == qzSuccess ? qzSuccess : qzFrameError;
}

// The result tells whether the response was sent; nCode itself is only carried.
long CQzChannel::SendResponse(long nCode)
{
    CQzFrame response;
    if (!response.IsValid() || response.SetLong(QZ_RESPONSE_SLOT, nCode) != qzSuccess)
        return qzFrameError;
    return SendFrame(response);
}

// The return value covers the exchange alone. The peer's code arrives in *pnCode, so success here
// can accompany a failure code there.
long CQzChannel::RecvResponse(long* pnCode)
{
    CQzFrame response;
    long r = RecvFrame(response);
    if (r != qzSuccess)
        return r;
    long nDummy = 0;
    return response.GetLong(QZ_RESPONSE_SLOT, pnCode ? pnCode : &nDummy) == qzSuccess ? qzSuccess : qzFrameError;
}
