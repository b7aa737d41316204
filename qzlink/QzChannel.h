// The base of every transport between an endpoint and the broker: connection settings, the
// time-out, the transfer counters, the last error text, and the block protocol that all framed
// transports share. Every block travels as a 4-byte little-endian payload length, a 1-byte
// last-block flag and the payload; raw transports (HTTP, SMTP) carry the payload alone.
#pragma once

#include <memory>
#include <vector>

#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzObject.h"
#include "qzkernel/QzString.h"

// Default bound (ms) of every wait once a block, a bare transfer or a text exchange has begun.
const int QZ_INTERNAL_TIMEOUT = 60000;
// How long the Close of a connected socket or pipe waits for the peer to end the connection
// after its own end was sent. A live peer answers within a round trip and the time it takes to
// read what is still on its way; a peer that never closes costs no more than this.
const int QZ_CLOSE_WAIT_TIMEOUT = 1000;
// The bound in force for the whole process, QZ_INTERNAL_TIMEOUT unless changed. Lowering it
// makes a stalled peer break a channel sooner (tests use that). A value below 1 restores the
// default. Returns the previous bound.
int QzSetInternalTimeout(int nMilliseconds);
int QzGetInternalTimeout();

// The block header: the payload length (32-bit little-endian), then the last-block flag at
// QZ_BLOCK_FLAG_OFFSET (1 on a frame's last block, else 0).
const int QZ_BLOCK_FLAG_OFFSET = 4;
const int QZ_BLOCK_HEADER_SIZE = QZ_BLOCK_FLAG_OFFSET + 1;
// Default largest block payload of the framed transports.
const int QZ_DEFAULT_MAX_BLOCK = 2048;
// Smallest chunk a channel may read or write at once.
const int QZ_MIN_CHUNK_SIZE = 4096;
// The most bytes a framed channel takes from its transport at once ahead of its reads.
const long QZ_MAX_READ_AHEAD = 64 * 1024;
// The slot of the envelope that holds the frame, and the slot of a response's code.
extern const char QZ_ENVELOPE_SLOT[];
extern const char QZ_RESPONSE_SLOT[];

class CQzChannel : public CQzObject {
public:
    // User type 0 is the client side (every channel of this library), 1 the server side.
    CQzChannel(const char* pszHost, const char* pszService, long nUserType, long nKind, BOOL bRaw,
               long nChunkSize);
    // Copies the settings and counters; the last text starts empty.
    CQzChannel(const CQzChannel& src);
    CQzChannel& operator=(const CQzChannel& src);
    virtual ~CQzChannel();

    // Hooks run before and after a frame is sent or received; 0 when there is nothing to do.
    virtual long InitSend();
    virtual long UninitSend();
    virtual long InitRecv();
    virtual long UninitRecv();
    // Connects with an access mode (0 = default) within a time-out in ms.
    virtual long Open(int nMode, int nTimeout) = 0;
    virtual long Close() = 0;
    virtual long SetMode(int nMode) = 0;
    // Moves exactly nCount bytes at *ppData and advances *ppData past what moved. The first
    // time-out bounds the wait before anything of this call has moved, the next one every
    // later wait.
    virtual long ReadBlock(char** ppData, int nCount, int nFirstTimeout, int nNextTimeout) = 0;
    virtual long WriteBlock(char** ppData, int nCount, int nFirstTimeout, int nNextTimeout) = 0;
    virtual long GetType(CQzString& strType) = 0;
    virtual CQzString GetLocalHostName() = 0;
    virtual CQzString GetLocalAddress() = 0;
    // A server-side channel hands out the channel of a new connection; no channel of this
    // library is one: stores null and returns qzGenericError.
    virtual long Accept(CQzChannel** ppChannel);
    // Drops whatever is under way before a broken channel closes itself.
    virtual long Abort();
    // Called by the endpoint for channels of kind 1 only; none here.
    virtual void KindHook();
    virtual void TransportHook();
    // A frame travels as the value of "1*a$sendfra" in an envelope frame. RecvFrame shares the
    // received frame's data into frame; files it carries are stored in frame's file directory.
    virtual long RecvFrame(CQzFrame& frame);
    virtual long RecvEnvelope(CQzFrame& frame);
    virtual long SendFrame(CQzFrame& frame);
    virtual long SendEnvelope(CQzFrame& frame);

    // One block: reads its header and payload into buff (framed), or exactly as many bytes as
    // buff holds (raw). *pbLast tells whether the sender marked it as the last one.
    virtual long GetBuff(CQzBuffer& buff, int* pbLast);
    // One block: header and payload (framed), or the bytes alone (raw). While SendEnvelope
    // streams a frame, the blocks before its last one may wait in a staging area and leave
    // together with later ones; nothing waits there once SendEnvelope returns.
    virtual long PutBuff(CQzBuffer& buff, int bLast);
    // Whether the transport carries the framed blocks as they stand with nothing between the
    // blocks of a frame: then a frame's blocks leave several in one write, and the reader
    // takes at once whatever has come, past the end of the frame it is reading too.
    virtual bool CarriesPlainBlocks() const { return true; }
    // Bytes taken from the transport ahead of the read that needs them (the rest of a frame,
    // or frames and markers after it): a wait for input on the transport itself does not see
    // them, so every wait of a channel looks here first.
    bool HasBufferedInput() const { return m_nAheadAt < m_nAheadEnd; }
    // A bare 32-bit little-endian integer, in either mode.
    virtual long ReadLong(long* pnValue);
    virtual long WriteLong(long nValue);
    // A response: a frame whose Long "1*a$resp" holds a return code.
    virtual long RecvResponse(long* pnCode);
    virtual long SendResponse(long nCode);

    void SetHost(const char* psz) { ReplaceText(&m_pszHost, psz); }
    void SetService(const char* psz) { ReplaceText(&m_pszService, psz); }
    void SetProxyAddress(const char* psz) { ReplaceText(&m_pszProxyAddress, psz); }
    void SetProxyPort(const char* psz) { ReplaceText(&m_pszProxyPort, psz); }
    const char* GetHost() const { return m_pszHost; }
    const char* GetService() const { return m_pszService; }
    const char* GetProxyAddress() const { return m_pszProxyAddress; }
    const char* GetProxyPort() const { return m_pszProxyPort; }

    BOOL IsConnected() const { return m_bConnected; }
    long GetBytesRead() const { return m_nBytesRead; }
    long GetBytesWritten() const { return m_nBytesWritten; }
    const char* GetText() const { return m_strText; }
    void SetText(const char* psz) { m_strText = psz; }

    // Returns the previous time-out; a negative one changes nothing.
    long SetTimeout(long nMilliseconds);
    long GetTimeout() const { return m_nTimeout; }
    // Below QZ_MIN_CHUNK_SIZE: qzInvalidSize and the old value stays.
    long SetChunkSize(long nBytes);
    long GetChunkSize() const { return m_nChunkSize; }
    void SetMaxBlockSize(long nBytes) { m_nMaxBlock = static_cast<int32_t>(nBytes); }
    long GetMaxBlockSize() const { return m_nMaxBlock; }
    void SetRaw(BOOL bRaw) { m_bRaw = bRaw; }
    BOOL IsFramed() const { return !m_bRaw; }
    BOOL IsStreaming() const { return m_bStreaming; }
    long CheckChannel() { return 0; }

    // Reads exactly *pnCount bytes into buff (replaced by a buffer of that size when its
    // length differs), in chunks of the chunk size.
    long ReadBuff(CQzBuffer& buff, long* pnCount);
    // Writes all of buff in chunks; *pnWritten (may be null) counts what was written.
    long WriteBuff(CQzBuffer& buff, long* pnWritten);
    // Bytes that must precede the next frame sent (a request marker): on a framed channel they
    // wait and leave in the same write as the frame's first blocks, the same bytes in fewer
    // writes; they are dropped if that frame fails before anything is written. A raw channel
    // writes them at once.
    long WriteBeforeNextFrame(CQzBuffer& buff);

protected:
    // One transfer of at least one byte and at most n at p, whatever can move: waits (each
    // wait bounded by nTimeout) only while nothing can. *pnMoved is what moved. A transport
    // that cannot move less than it is asked for returns qzNotSupported; its reads then go
    // through ReadBlock alone.
    virtual long MoveSome(char* p, int n, int nTimeout, bool bWrite, int* pnMoved);
    // Exactly nCount bytes through MoveSome, as ReadBlock and WriteBlock move them.
    long MoveAll(char** ppData, int nCount, int nFirstTimeout, int nNextTimeout, bool bWrite);
    // The size of the read-ahead area while a connection is quiet (a burst grows it up to
    // 64 KiB for as long as it lasts). Many idle connections choose a small one.
    void SetReadAheadSize(long nBytes) { m_nAheadMin = nBytes; }
    // Moves up to n of the bytes read ahead to p; returns how many.
    long TakeBufferedInput(char* p, long n);
    // Forgets what was read ahead: the connection it came from has ended.
    void DropBufferedInput();
    // Breaks the channel: Abort and Close, then the code. The close of a broken channel does
    // not wait for the peer: what is under way is lost anyway.
    long Break(long nCode);
    // Whether the close under way is an application's Close rather than a Break.
    bool ClosesInOrder() const { return !m_bBreaking; }
    // Reads one block's payload under the internal bound and puts the time-out back
    // afterwards; a time-out inside the payload breaks the channel.
    long ReadPayload(CQzBuffer& buff);
    // The running totals wrap around like the 32-bit counters they are.
    void AddBytesRead(long n);
    void AddBytesWritten(long n);

    char* m_pszHost;
    char* m_pszService;
    char* m_pszProxyAddress;
    char* m_pszProxyPort;
    int32_t m_nUserType;
    int32_t m_nKind;
    BOOL m_bRaw;
    int32_t m_nTimeout;
    BOOL m_bConnected;
    int32_t m_nChunkSize;
    int32_t m_nBytesRead;
    int32_t m_nBytesWritten;
    CQzString m_strText;
    bool m_bBreaking = false;
    int32_t m_nMaxBlock;
    BOOL m_bStreaming;
    int32_t m_nExpectedLength;

private:
    // The codes after which a frame exchange leaves the stream in an unknown place.
    static bool IsBrokenChannelCode(long nCode);
    static void ReplaceText(char** ppsz, const char* psz);
    void CopySettings(const CQzChannel& src);
    // The chunk loop of ReadBuff and WriteBuff over n bytes at p, in chunks of the chunk size
    // or, when nChunk is above it, of nChunk bytes.
    long TransferChunks(char* p, long n, bool bWrite, long* pnDone, long nChunk = 0);
    // Adds a block (header and payload) to the staging area; qzOutOfMemory when it cannot grow.
    long StageBlock(const CQzBuffer& buff, int bLast);
    // Writes what is staged and empties the staging area, whatever the outcome.
    long FlushBlocks();

    // Whether reads of this channel may take more than they are asked for: framed blocks on a
    // transport that carries nothing else.
    bool ReadsAhead() const { return !m_bRaw && CarriesPlainBlocks(); }
    // Refills the empty read-ahead area with what has arrived, waiting up to nTimeout for the
    // first byte; qzNotSupported when the transport or the memory does not allow it.
    long FillAhead(int nTimeout);

    // Blocks waiting to leave together, and whether SendEnvelope lets them wait.
    std::vector<char> m_stage;
    bool m_bBatching = false;
    // Bytes read ahead: m_pAhead[m_nAheadAt .. m_nAheadEnd) are still to be taken, from an
    // area of m_nAheadSize bytes. The area grows while fills come back full.
    std::unique_ptr<char[]> m_pAhead;
    long m_nAheadAt = 0;
    long m_nAheadEnd = 0;
    long m_nAheadSize = 0;
    long m_nAheadMin = QZ_MAX_READ_AHEAD;
    bool m_bAheadFull = false;
};
