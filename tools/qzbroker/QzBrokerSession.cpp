#include "qzbroker/QzBrokerSession.h"

#include <algorithm>
#include <chrono>

#include "qzbroker/QzBrokerLog.h"
#include "qzbroker/QzBrokerNames.h"
#include "qzbroker/QzBrokerRouter.h"
#include "qzbroker/QzBrokerTls.h"
#include "qzbroker/QzCredentials.h"
#include "qzbroker/QzMessageStore.h"
#include "qzbroker/QzPasswordCheckPool.h"
#include "qzbroker/QzSessionRegistry.h"
#include "qzbroker/QzStreamScan.h"
#include "qzbroker/platform/QzMemoryTrim.h"
#include "qzbroker/platform/QzTextFile.h"
#include "qzkernel/QzArray.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzChannel.h"
#include "qzlink/QzCppEndpoint.h"

namespace {

const char SLOT_RESP[] = "1*a$resp";
const char SLOT_BUFFSIZE[] = "1*a$buffsize";
const char SLOT_PEER[] = "1*peer";
const char SLOT_PASSWORD[] = "1*fpwd";
const char REQUEST_PUT[] = "PutAMessage";
const char REQUEST_REMOVE[] = "RemoveAMessage";
// The most pushed frames on their way to a synchronous endpoint at once, and the stored bytes
// past which no further one starts.
const size_t QZ_PUSH_WINDOW_FRAMES = 16;
const size_t QZ_PUSH_WINDOW_BYTES = 64 * 1024;
// The most a login frame may hold: a real one has some 17 slots, four of them in one nested
// frame, inside the envelope.
const SQzStreamLimits QZ_LOGIN_SHAPE = {64, 64, 4};
// The most any other frame may hold, so that what it costs decoded stays a small multiple of
// its serialized size: a slot costs tens of bytes decoded, a nested frame or array hundreds.
const SQzStreamLimits QZ_FRAME_SHAPE = {1L << 20, 16384, 256};
// The largest serialized login frame; a real one is well under 1 KiB.
const long QZ_MAX_LOGIN_FRAME_BYTES = 4096;

// The String at the path, or FALSE when there is none.
bool GetText(CQzFrame& frame, const char* pszPath, std::string* pText)
{
    CQzString s;
    if (frame.GetString(pszPath, &s) != qzSuccess)
        return false;
    *pText = static_cast<const char*>(s);
    return true;
}

bool HasSlot(CQzFrame& frame, const char* pszPath)
{
    CQzSlot* pSlot = nullptr;
    return frame.Lookup(pszPath, &pSlot) == qzSuccess && pSlot;
}

// A flag given as a Bool or a Long.
bool GetFlag(CQzFrame& frame, const char* pszPath)
{
    BOOL b = FALSE;
    if (frame.GetBool(pszPath, &b) == qzSuccess)
        return b != FALSE;
    long n = 0;
    return frame.GetLong(pszPath, &n) == qzSuccess && n != 0;
}

// The client's address without its port ("tcp 127.0.0.1:50122" -> "tcp 127.0.0.1"): failures
// are counted per address.
std::string AddressOf(const std::string& origin)
{
    size_t nColon = origin.rfind(':');
    return nColon == std::string::npos ? origin : origin.substr(0, nColon);
}

std::string CodeName(long nCode)
{
    return static_cast<const char*>(QzGetReturnCodeName(nCode));
}

}  // namespace

CQzBrokerSession::CQzBrokerSession(const SQzBrokerContext& context, uint64_t nId,
                                   std::unique_ptr<CQzServerChannelBase> pChannel, const std::string& origin,
                                   bool bTls)
    : m_context(context), m_nId(nId), m_pChannel(std::move(pChannel)), m_channel(m_pChannel->Channel()),
      m_strOrigin(origin), m_bTls(bTls), m_loginStart(std::chrono::steady_clock::now()), m_decoded(context.pDecodeBudget, context.pSettings->nMaxFrameBytes)
{
    // Connections that have not logged in cost their login frame each, so their number is
    // bounded; the place is taken here, in the order of the accepts, and one past the bound is
    // closed at once.
    m_bPendingPlace = m_context.pPendingLogins && m_context.pPendingLogins->Take();
    m_wake.AnnounceWaits();
}

CQzBrokerSession::~CQzBrokerSession()
{
    GivePendingPlace();
    QzRemoveScratchFolder(m_strScratch);
}

std::string CQzBrokerSession::Tag() const
{
    return "session " + std::to_string(m_nId);
}

void CQzBrokerSession::CountFramesIn(long n)
{
    m_info.nFramesIn += n;
    if (m_context.pMetrics)
        m_context.pMetrics->nFramesIn += static_cast<uint64_t>(n);
}

void CQzBrokerSession::CountFramesOut(long n)
{
    m_info.nFramesOut += n;
    if (m_context.pMetrics)
        m_context.pMetrics->nFramesOut += static_cast<uint64_t>(n);
}

void CQzBrokerSession::CountRefusedFrame(const char* pszReason)
{
    if (m_context.pMetrics)
        m_context.pMetrics->framesRefused.Add(pszReason);
}

void CQzBrokerSession::CountBytes()
{
    long nIn = m_channel.GetBytesRead(), nOut = m_channel.GetBytesWritten();
    if (m_context.pMetrics) {
        m_context.pMetrics->nBytesIn += static_cast<uint64_t>(std::max(0L, nIn - m_nBytesInSeen));
        m_context.pMetrics->nBytesOut += static_cast<uint64_t>(std::max(0L, nOut - m_nBytesOutSeen));
    }
    m_nBytesInSeen = nIn;
    m_nBytesOutSeen = nOut;
}

void CQzBrokerSession::Stop()
{
    m_wake.Signal();
    m_pChannel->Cut();
}

void CQzBrokerSession::Run()
{
    CQzBrokerLog& log = *m_context.pLog;
    log.Info(Tag() + " start " + m_strOrigin);
    m_strScratch = QzMakeScratchFolder(m_context.strScratch, QZ_SCRATCH_PREFIX);
    long r = m_strScratch.empty() || !m_wake.IsValid() ? qzOutOfMemory : Login();
    if (r == qzSuccess) {
        r = Serve();
        // Before the close: a client's Close waits for the broker's end of the connection, so
        // its next login under the name finds the name free.
        m_context.pRegistry->Release(m_strName, &m_wake);
    }
    ReleaseDecoded();
    CountBytes();
    m_channel.Close();
    // What the session handed to the store without waiting is on disk before its end is told.
    m_context.pStore->WaitCommitted(m_nLastTicket);
    TrimIfDue();  // after a session that ended while handling a large frame
    if (m_context.pStopping->load())
        m_strEndReason = "broker stopping";
    std::string end = Tag() + " end";
    if (!m_strName.empty())
        end += " " + m_strName + " mode " + std::to_string(m_nMode);
    end += " frames in " + std::to_string(m_info.nFramesIn.load()) + " out " + std::to_string(m_info.nFramesOut.load());
    end += ": " + (m_strEndReason.empty() ? CodeName(r) : m_strEndReason);
    log.Info(end);
}

long CQzBrokerSession::Recv(CQzFrame& frame, long nTimeout)
{
    SQzStreamShape shape;
    return RecvScanned(frame, nTimeout, QZ_FRAME_SHAPE, &shape);
}

long CQzBrokerSession::RecvStream(std::string* pStream, long nTimeout, bool bDropOversize)
{
    m_channel.SetTimeout(nTimeout);
    long r = m_pChannel->RecvStream(pStream, bDropOversize);
    NoteFrameBytes(pStream->size());
    if (r == qzInvalidSize || r == qzOutOfMemory)
        CountRefusedFrame(r == qzInvalidSize ? "frame size" : "frame budget");
    if (r != qzSuccess) {
        m_strEndReason = CodeName(r) + " receiving a frame";
        if (*m_channel.GetText())
            m_strEndReason += std::string(" (") + m_channel.GetText() + ")";
    }
    return r;
}

void CQzBrokerSession::NoteFrameBytes(size_t nBytes)
{
    if (nBytes > QZ_TRIM_AFTER_BYTES)
        m_bTrimDue = true;
}

// Only after a large frame: a trim walks the allocator's free memory, too costly per frame.
void CQzBrokerSession::TrimIfDue()
{
    if (!m_bTrimDue)
        return;
    m_bTrimDue = false;
    QzReturnFreeMemory();
}

long CQzBrokerSession::Scan(const std::string& stream, const SQzStreamLimits& limits, SQzStreamShape* pShape)
{
    // What the frame would cost decoded is known before anything is built.
    long r = QzScanStream(stream, limits, pShape);
    if (r != qzSuccess) {
        m_strEndReason = r == qzInvalidSize ? "a frame holding more slots, frames or levels than allowed"
                                            : "a frame that is no serialized frame";
        CountRefusedFrame(r == qzInvalidSize ? "shape" : "malformed");
    }
    return r;
}

long CQzBrokerSession::RecvScanned(CQzFrame& frame, long nTimeout, const SQzStreamLimits& limits,
                                   SQzStreamShape* pShape)
{
    std::string stream;
    long r = RecvStream(&stream, nTimeout);
    if (r == qzSuccess)
        r = Scan(stream, limits, pShape);
    if (r == qzSuccess)
        r = TakeDecodedShare(*pShape, stream.size());
    return r != qzSuccess ? r : DecodeEnvelope(stream, frame);
}

long CQzBrokerSession::TakeDecodedShare(const SQzStreamShape& shape, size_t nStreamBytes)
{
    long r = m_decoded.Take(shape, nStreamBytes);
    if (r == qzInvalidSize) {
        m_strEndReason = "a frame that would take more than " + std::to_string(m_decoded.MaxCost()) + " bytes decoded";
        CountRefusedFrame("decoded size");
    } else if (r != qzSuccess) {
        m_strEndReason = "frames being decoded use the whole decoded budget";
        CountRefusedFrame("decoded budget");
    }
    return r;
}

void CQzBrokerSession::ReleaseDecoded()
{
    m_decoded.Release();
}

long CQzBrokerSession::DecodeEnvelope(const std::string& stream, CQzFrame& frame)
{
    long r = QzDecodeEnvelope(stream, m_strScratch, &frame);
    if (r != qzSuccess) {
        m_strEndReason = CodeName(r) + " decoding a frame";
        return r;
    }
    CountFramesIn(1);
    DebugFrame("in", frame);
    return qzSuccess;
}

bool CQzBrokerSession::RelaysAsBytes(bool bFileRefs) const
{
    return !bFileRefs && !m_context.pSettings->bDebugFrames;
}

long CQzBrokerSession::AppendWire(const std::string& body, SQzWireBatch* pBatch)
{
    // The channel's blocks, headers and payloads, exactly as the kit would write the frame.
    std::string envelope = QzWrapEnvelope(body);
    if (envelope.empty()) {
        m_strEndReason = CodeName(qzConvertFromBufferError) + " sending a frame";
        return qzConvertFromBufferError;
    }
    NoteFrameBytes(envelope.size());
    const size_t nBlock = static_cast<size_t>(m_channel.GetMaxBlockSize());
    for (size_t n = 0; n < envelope.size(); n += nBlock) {
        size_t nPart = std::min(nBlock, envelope.size() - n);
        uint32_t u = static_cast<uint32_t>(nPart);
        char header[QZ_BLOCK_HEADER_SIZE] = {static_cast<char>(u & 0xff), static_cast<char>(u >> 8 & 0xff),
                                             static_cast<char>(u >> 16 & 0xff), static_cast<char>(u >> 24 & 0xff),
                                             static_cast<char>(n + nPart >= envelope.size() ? 1 : 0)};
        pBatch->wire.append(header, QZ_BLOCK_HEADER_SIZE);
        pBatch->wire.append(envelope, n, nPart);
    }
    ++pBatch->nFrames;
    return qzSuccess;
}

long CQzBrokerSession::Flush(SQzWireBatch* pBatch)
{
    if (pBatch->nFrames == 0)
        return qzSuccess;
    CQzBuffer buff(pBatch->wire.data(), static_cast<long>(pBatch->wire.size()));
    m_channel.SetTimeout(QzGetInternalTimeout());
    long r = m_channel.WriteBuff(buff, nullptr);
    long nFrames = pBatch->nFrames;
    pBatch->wire.clear();
    pBatch->nFrames = 0;
    if (r != qzSuccess) {
        m_strEndReason = CodeName(r) + " sending a frame";
        return r;
    }
    CountFramesOut(nFrames);
    return qzSuccess;
}

long CQzBrokerSession::SendStored(const SQzStoredMessage& message, bool bFileRefs)
{
    // A frame that refers to no file leaves as the bytes it came in; one with files is decoded
    // (its files land in the scratch folder) and sent as the kit sends it.
    if (RelaysAsBytes(bFileRefs)) {
        SQzWireBatch batch;
        long r = AppendWire(message.strBody, &batch);
        return r != qzSuccess ? r : Flush(&batch);
    }
    SQzStreamShape shape;
    long r = Scan(message.strBody, QZ_STORED_SHAPE, &shape);
    if (r == qzSuccess)
        r = TakeDecodedShare(shape, message.strBody.size());
    if (r != qzSuccess)
        return r;
    CQzFrame frame;
    r = CQzBrokerRouter::Deserialize(message.strBody, m_strScratch, &frame);
    if (r != qzSuccess) {
        m_strEndReason = CodeName(r) + " reading a stored message";
        return r;
    }
    return Send(frame);
}

long CQzBrokerSession::Send(CQzFrame& frame)
{
    DebugFrame("out", frame);
    m_channel.SetTimeout(QzGetInternalTimeout());
    long r = m_channel.SendFrame(frame);
    if (r != qzSuccess) {
        m_strEndReason = CodeName(r) + " sending a frame";
        return r;
    }
    CountFramesOut(1);
    return qzSuccess;
}

long CQzBrokerSession::SendReply(long nCode, const char* pszPeer, const std::vector<std::string>* pPeers)
{
    CQzFrame reply;
    long r = QzCatchCode([&]() -> long {
        reply.SetLong(SLOT_RESP, nCode);
        if (pszPeer)
            reply.SetString(SLOT_PEER, pszPeer);
        if (pPeers) {
            CQzArray names;
            for (const std::string& name : *pPeers)
                names.Add(name.c_str());
            reply.SetArray(QZ_ARRAY_OF_PEER_NAME, names);
        }
        return qzSuccess;
    });
    return r != qzSuccess ? r : Send(reply);
}

void CQzBrokerSession::DebugFrame(const char* pszWhat, CQzFrame& frame)
{
    if (!m_context.pSettings->bDebugFrames || !m_context.pLog->Enabled(QZ_LOG_DEBUG))
        return;
    CQzFrame shown;
    long r = QzCatchCode([&]() -> long {
        // A copy of the top level, so hiding the password leaves the frame itself alone.
        frame.CloneInto(shown);
        if (HasSlot(shown, SLOT_PASSWORD))
            shown.SetString(SLOT_PASSWORD, "***");
        return qzSuccess;
    });
    if (r != qzSuccess)
        return;
    m_context.pLog->Debug(Tag() + " frame " + pszWhat + " " + static_cast<const char*>(shown.Dump(FALSE)));
}

long CQzBrokerSession::StoreFor(const std::vector<std::string>& recipients, CQzFrame& data,
                                const std::string& messageId, bool bDurable)
{
    QzCommitTicket ticket = 0;
    long r = CQzBrokerRouter(m_context).StoreFor(recipients, m_strName, data, messageId, m_strScratch, bDurable,
                                                 &ticket);
    m_nLastTicket = std::max(m_nLastTicket, ticket);
    if (r != qzSuccess)
        Refused("message", r);
    return r;
}

// ---- login

long CQzBrokerSession::Refuse(long nCode, const char* pszWhat)
{
    m_context.pLog->Warn(Tag() + " login refused: " + pszWhat + ": " + CodeName(nCode));
    if (m_context.pMetrics)
        m_context.pMetrics->loginsRefused.Add(CodeName(nCode));
    SendReply(nCode);
    m_strEndReason = "login refused";
    return nCode;
}

long CQzBrokerSession::CheckPassword(const std::string& name, const std::string& password)
{
    if (!m_context.pCredentials)
        return qzSuccess;
    EQzPasswordCheck check = EQzPasswordCheck::BUSY;
    if (m_context.pPasswordChecks)
        check = m_context.pPasswordChecks->Verify(name, password, AddressOf(m_strOrigin));
    else if (m_context.pCredentials->Verify(name, password))
        check = EQzPasswordCheck::ACCEPTED;
    else
        check = EQzPasswordCheck::REFUSED;
    if (check == EQzPasswordCheck::BUSY)
        return Refuse(qzChannelBusy, "every password check is taken, and the queue is full");
    if (check == EQzPasswordCheck::REFUSED)
        return Refuse(qzInvalidPassword, ("password of " + name).c_str());
    return qzSuccess;
}

long CQzBrokerSession::CheckLogin(CQzFrame& login)
{
    std::string name;
    long nMode = 0;
    if (!GetText(login, "1*from", &name) || login.GetLong("1*mode", &nMode) != qzSuccess)
        return Refuse(qzBadLoginFrame, "no \"1*from\" or \"1*mode\"");
    if (nMode != 0 && nMode != 1)
        return Refuse(qzBadMode, "mode");
    if (QzCheckEndpointName(name) != qzSuccess)
        return Refuse(qzBadEndpointName, "endpoint name");
    std::string peer;
    if (nMode == 0 && (!GetText(login, SLOT_PEER, &peer) || QzCheckPeerName(peer, false) != qzSuccess))
        return Refuse(qzBadPeerName, "peer name");
    std::string password;
    GetText(login, SLOT_PASSWORD, &password);
    // A password that crossed another network in clear is not checked: the client learns
    // nothing of it, and the refusal tells to use TLS.
    if (!password.empty() && !QzPasswordAllowedFrom(m_strOrigin, m_context.pSettings->bAllowPlainPasswords))
        return Refuse(qzConnectionDenied, "a password over plain TCP from another host (use TLS)");
    if (m_bTls && m_context.pSettings->bTlsMapNames && !QzSubjectNameMatches(m_strTlsSubject, name))
        return Refuse(qzConnectionDenied, (name + " is not the CN of the client certificate " + m_strTlsSubject).c_str());
    long r = CheckPassword(name, password);
    if (r != qzSuccess)
        return r;
    m_info.strName = name;
    m_info.nMode = nMode;
    m_info.strPeer = peer;
    m_info.strChannel = m_strOrigin.substr(0, m_strOrigin.find(' '));
    m_info.nSinceMillis = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    if (m_context.pRegistry->Claim(name, nMode, &m_wake, &m_info) != qzSuccess)
        return Refuse(qzConnectionAlreadyExists, (name + " is already connected").c_str());
    m_strName = name;
    m_nMode = nMode;
    m_strPeer = peer;
    return qzSuccess;
}

void CQzBrokerSession::GivePendingPlace()
{
    if (m_bPendingPlace)
        m_context.pPendingLogins->Give();
    m_bPendingPlace = false;
}

long CQzBrokerSession::Login()
{
    if (m_context.pPendingLogins && !m_bPendingPlace) {
        m_context.pLog->Warn(Tag() + " connection refused: " + std::to_string(m_context.pPendingLogins->Max()) +
                             " connections have not logged in yet");
        m_strEndReason = "too many pending logins";
        if (m_context.pMetrics)
            m_context.pMetrics->loginsRefused.Add("too many pending logins");
        return qzChannelBusy;
    }
    long r = m_bTls ? AcceptTls() : qzSuccess;
    if (r == qzSuccess)
        r = ReceiveLogin();
    ReleaseDecoded();
    GivePendingPlace();
    return r;
}

// The handshake runs on the session's thread, so a client that stalls in it holds up no one
// else, and it shares the login's deadline.
long CQzBrokerSession::AcceptTls()
{
    std::shared_ptr<const CQzTlsServerContext> pContext = m_context.pTls ? m_context.pTls->Context() : nullptr;
    long r = pContext ? m_pChannel->AcceptTls(*pContext, LoginTimeLeft()) : qzInvalidProtocol;
    if (r != qzSuccess) {
        if (m_context.pMetrics)
            m_context.pMetrics->nTlsHandshakeFailures++;
        m_strEndReason = std::string("TLS handshake failed (") + m_channel.GetText() + ")";
        m_context.pLog->Warn(Tag() + " " + m_strEndReason);
        return r;
    }
    if (m_context.pMetrics)
        m_context.pMetrics->nTlsSessions++;
    m_strTlsSubject = m_pChannel->TlsPeerSubject();
    m_context.pLog->Info(Tag() + " TLS" + (m_strTlsSubject.empty() ? std::string() : " client " + m_strTlsSubject));
    return qzSuccess;
}

long CQzBrokerSession::LoginTimeLeft() const
{
    auto nSpent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_loginStart);
    long nLeft = m_context.pSettings->nLoginTimeout - static_cast<long>(nSpent.count());
    return nLeft > 0 ? nLeft : 1;
}

long CQzBrokerSession::RecvLoginFrame(CQzFrame& login)
{
    // Before the client is known, its frame is small and the whole of it has one deadline.
    m_pChannel->BeginLogin(QZ_MAX_LOGIN_FRAME_BYTES, LoginTimeLeft());
    // A real login frame has a few slots, one frame nested in it, and no text holding a zero
    // byte (a name read up to its first zero would not be the name sent).
    SQzStreamShape shape;
    long r = RecvScanned(login, LoginTimeLeft(), QZ_LOGIN_SHAPE, &shape);
    m_pChannel->EndLogin();
    if (r == qzInvalidSize || r == qzConvertFromBufferError || r == qzFrameError)
        return Refuse(qzBadLoginFrame, m_strEndReason.c_str());
    if (r != qzSuccess)
        return r;
    if (shape.bTextWithNul)
        return Refuse(qzBadLoginFrame, "a text holding a zero byte");
    return qzSuccess;
}

long CQzBrokerSession::ReceiveLogin()
{
    CQzFrame login;
    long r = RecvLoginFrame(login);
    if (r != qzSuccess)
        return r;
    // The frame is in: the place among the pending logins goes to the next connection. The
    // password check is bounded by its own pool.
    GivePendingPlace();
    r = CheckLogin(login);
    if (r != qzSuccess)
        return r;
    CQzFrame reply;
    reply.SetLong(SLOT_RESP, qzSuccess);
    reply.SetLong(SLOT_BUFFSIZE, m_context.pSettings->nBuffSize);
    r = Send(reply);
    if (r != qzSuccess) {
        m_context.pRegistry->Release(m_strName, &m_wake);
        return r;
    }
    m_channel.SetChunkSize(m_context.pSettings->nBuffSize);
    m_context.pLog->Info(Tag() + " login " + m_strName + " mode " + std::to_string(m_nMode) +
                         (m_nMode == 0 ? " peer " + m_strPeer : std::string()));
    return qzSuccess;
}

// ---- the session loop

long CQzBrokerSession::Serve()
{
    // The wait that has just ended saw no input: a push may start without asking again.
    bool bNoInputSeen = false;
    for (;;) {
        if (m_context.pStopping->load()) {
            m_strEndReason = "broker stopping";
            return qzCloseSession;
        }
        int nFd = m_pChannel->Descriptor();
        if (nFd < 0 || !m_channel.IsConnected())
            return qzNotConnected;
        // What the client sends comes first: a push started while the client is writing a
        // large frame of its own would leave both ends writing.
        SQzWaitOutcome outcome;
        // Bytes the channel has read ahead are not seen by a wait on the descriptor.
        outcome.bReadable = m_pChannel->HasWaitingInput();
        if (!outcome.bReadable && WantsPush()) {
            if (!bNoInputSeen && !QzWaitReadableOrWoken(nFd, m_wake, 0, &outcome))
                return qzGenericError;
            long r = outcome.bReadable ? qzSuccess : PushNext();
            ReleaseDecoded();
            CountBytes();
            if (r != qzSuccess && !ReadsOnAfterFailedPush())
                return r;
        }
        bNoInputSeen = false;
        if (!outcome.bReadable && !WaitForInputOrNews(nFd, &outcome, &bNoInputSeen))
            return qzGenericError;
        if (!outcome.bReadable)
            continue;
        int nMarker = -1;
        long r = ReadMarker(&nMarker);
        if (r == qzSuccess)
            r = OnMarker(nMarker);
        ReleaseDecoded();  // the exchange's frames are gone
        CountBytes();
        if (r != qzSuccess)
            return r;
        TrimIfDue();
    }
}

bool CQzBrokerSession::WaitForInputOrNews(int nFd, SQzWaitOutcome* pOutcome, bool* pbNoInputSeen)
{
    // News that came while the session was busy is taken without a wait (and cost its sender
    // no write); otherwise the wait sees both the client and the wake-up.
    if (m_wake.BeginWait()) {
        pOutcome->bWoken = true;
    } else {
        bool bWaited = QzWaitReadableOrWoken(nFd, m_wake, -1, pOutcome);
        m_wake.EndWait();
        if (!bWaited)
            return false;
        *pbNoInputSeen = !pOutcome->bReadable;
        if (pOutcome->bWoken)
            m_wake.Drain();
    }
    if (pOutcome->bWoken)
        m_bMayHaveMore = true;
    return true;
}

long CQzBrokerSession::ReadMarker(int* pnMarker)
{
    CQzBuffer marker;
    long nCount = 1;
    m_channel.SetTimeout(QzGetInternalTimeout());
    long r = m_channel.ReadBuff(marker, &nCount);
    if (r != qzSuccess) {
        if (!m_bPushFailed)  // the failed push told why the connection ended
            m_strEndReason = m_pChannel->ClosedByPeer(r) ? "closed by the client" : CodeName(r) + " reading a marker";
        return r;
    }
    *pnMarker = static_cast<unsigned char>(marker.GetData()[0]);
    return qzSuccess;
}

long CQzBrokerSession::OnMarker(int nMarker)
{
    if (nMarker == QZ_MARKER_SEND)
        return m_nMode == 0 ? ReceiveSyncFrame() : AsyncSend();
    if (nMarker == QZ_MARKER_RECEIVE && m_nMode == 1)
        return AsyncReceive();
    if (nMarker == QZ_MARKER_ACKNOWLEDGE && m_nMode == 0)
        return OnReceived();
    if (nMarker == QZ_MARKER_RECEIVE_TIMEOUT && m_nMode == 0)
        return qzSuccess;  // a pushed frame still outstanding stays so
    Refused(("marker " + std::to_string(nMarker) + " in mode " + std::to_string(m_nMode)).c_str(), qzUnknownRequest);
    m_strEndReason = "protocol error";
    return qzUnknownRequest;
}

// ---- synchronous mode

long CQzBrokerSession::ReceiveSyncFrame()
{
    // No reply exists in this mode, so nothing is promised to the sender and nothing waits for
    // the disk; a refusal is logged and the session goes on.
    long nStored = qzSuccess;
    return ReceiveAndStore({m_strPeer}, false, std::string(), &nStored);
}

long CQzBrokerSession::ReceiveAndStore(const std::vector<std::string>& targets, bool bDurable,
                                       const std::string& otherId, long* pnStored)
{
    std::string stream, body;
    // A durable send is the asynchronous one, whose sender hears back: a frame too large for
    // the broker is refused to it, and the session goes on.
    long r = RecvStream(&stream, QzGetInternalTimeout(), bDurable);
    if (r == qzInvalidSize && m_channel.IsConnected()) {
        Refused(m_channel.GetText(), r);
        m_strEndReason.clear();
        *pnStored = r;
        return qzSuccess;
    }
    if (r != qzSuccess)
        return r;
    // A frame that refers to no file is stored as the bytes it came in, only its identifier
    // read; one with files (or one to be logged) is decoded as before.
    SQzStreamShape shape;
    bool bRelay = !m_context.pSettings->bDebugFrames && QzUnwrapEnvelope(stream, &body);
    r = bRelay ? Scan(body, QZ_STORED_SHAPE, &shape) : Scan(stream, QZ_FRAME_SHAPE, &shape);
    if (r != qzSuccess)
        return r;
    if (bRelay && !shape.bFileRefs) {
        CountFramesIn(1);
        std::string messageId = QzMessageIdText(shape.strTopText);
        QzCommitTicket ticket = 0;
        *pnStored = CQzBrokerRouter(m_context).StoreStream(targets, m_strName, body,
                                                           messageId.empty() ? otherId : messageId, bDurable, &ticket);
        m_nLastTicket = std::max(m_nLastTicket, ticket);
        if (*pnStored != qzSuccess)
            Refused("message", *pnStored);
        return qzSuccess;
    }
    r = TakeDecodedShare(shape, stream.size());
    if (r != qzSuccess)
        return r;
    CQzFrame data;
    r = DecodeEnvelope(stream, data);
    if (r != qzSuccess)
        return r;
    std::string messageId = QzMessageIdOf(data);
    *pnStored = StoreFor(targets, data, messageId.empty() ? otherId : messageId, bDurable);
    return qzSuccess;
}

bool CQzBrokerSession::PushWindowHasRoom() const
{
    // The first frame always goes, however large; more only while what is on its way is small,
    // so that pushes never fill the socket buffers while the endpoint may be writing.
    return m_pushed.empty() ||
           (m_pushed.size() < QZ_PUSH_WINDOW_FRAMES && m_nPushedBytes < QZ_PUSH_WINDOW_BYTES);
}

bool CQzBrokerSession::WantsPush()
{
    return m_nMode == 0 && m_bMayHaveMore && !m_bPushFailed && PushWindowHasRoom();
}

bool CQzBrokerSession::ReadsOnAfterFailedPush()
{
    // A client that ended its connection right after sending (a reset, when pushed frames
    // were still unread) has its last frames waiting on the connection: they are read and
    // stored before the session ends, and nothing more is pushed.
    if (!m_pChannel->WriteFailedInputOpen())
        return false;
    m_bPushFailed = true;
    return true;
}

long CQzBrokerSession::PushNext()
{
    SQzWireBatch batch;
    while (m_nMode == 0 && PushWindowHasRoom()) {
        SQzStoredMessage message;
        bool bFileRefs = false;
        long r = CQzBrokerRouter(m_context).TakeOldestStream(m_strName, "*", m_pushed.empty() ? 0 : m_pushed.back().first,
                                                             &message, &bFileRefs);
        if (r == qzNoDataInQueue) {
            // Nothing more until the next wake-up: a message stored from now on signals it.
            m_bMayHaveMore = false;
            break;
        }
        if (r != qzSuccess) {
            m_strEndReason = CodeName(r) + " reading a stored message";
            return r;
        }
        // Frames relayed as bytes gather into one write; one with files goes on its own.
        r = RelaysAsBytes(bFileRefs) ? AppendWire(message.strBody, &batch) : Flush(&batch);
        if (r == qzSuccess && !RelaysAsBytes(bFileRefs))
            r = SendStored(message, bFileRefs);
        if (r != qzSuccess)
            return r;
        m_pushed.emplace_back(message.nId, message.strBody.size());
        m_nPushedBytes += message.strBody.size();
    }
    return Flush(&batch);
}

long CQzBrokerSession::OnReceived()
{
    if (m_pushed.empty())
        return qzSuccess;  // nothing outstanding: a late or repeated acknowledgement
    // Acknowledgements come in the order of the pushes: each one is for the oldest outstanding.
    int64_t nId = m_pushed.front().first;
    m_nPushedBytes -= m_pushed.front().second;
    m_pushed.pop_front();
    return RemoveDelivered(nId);
}

long CQzBrokerSession::RemoveDelivered(int64_t nId)
{
    QzCommitTicket ticket = 0;
    long r = m_context.pStore->Remove(nId, &ticket);
    m_nLastTicket = std::max(m_nLastTicket, ticket);
    if (r == qzNoDataInQueue)
        return qzSuccess;  // removed meanwhile by a remove request
    if (r != qzSuccess) {
        m_strEndReason = CodeName(r) + " removing a delivered message";
        return r;
    }
    m_context.pLog->Debug(Tag() + " " + m_strName + " acknowledged message " + std::to_string(nId) + ", removed");
    return qzSuccess;
}

// ---- asynchronous mode

long CQzBrokerSession::ReadRequest(CQzFrame& request, std::string* pPeer, bool* pbValid)
{
    long r = Recv(request, QzGetInternalTimeout());
    if (r != qzSuccess)
        return r;
    *pbValid = GetText(request, SLOT_PEER, pPeer) && QzCheckPeerName(*pPeer, true) == qzSuccess;
    if (!*pbValid)
        Refused("peer name", qzBadPeerName);
    return qzSuccess;
}

void CQzBrokerSession::Refused(const char* pszWhat, long nCode)
{
    m_context.pLog->Warn(Tag() + " " + m_strName + " request refused: " + pszWhat + ": " + CodeName(nCode));
    CountRefusedFrame(CodeName(nCode).c_str());
}

long CQzBrokerSession::AsyncSend()
{
    CQzFrame request;
    std::string peer, action;
    bool bValid = false;
    long r = ReadRequest(request, &peer, &bValid);
    if (r != qzSuccess || !bValid)
        return r != qzSuccess ? r : SendReply(qzBadPeerName);
    bool bHasAction = GetText(request, QZ_ASYNC_REQUEST, &action);
    if (bHasAction && action != REQUEST_PUT) {
        Refused("send request", qzUnknownRequest);
        return SendReply(qzUnknownRequest);
    }
    std::vector<std::string> targets;
    long nRefusal = qzSuccess;
    if (QzIsPeerPattern(peer)) {
        targets = m_context.pRegistry->Match(peer, m_strName);
        nRefusal = targets.empty() ? qzNoPeerNameMatching : qzSuccess;
    } else if (bHasAction || m_context.pRegistry->IsConnected(peer)) {
        targets.push_back(peer);
    } else {
        nRefusal = qzPeerIsDisconnected;
    }
    const std::vector<std::string>* pList = HasSlot(request, QZ_ARRAY_OF_PEER_NAME) ? &targets : nullptr;
    if (nRefusal != qzSuccess) {
        Refused("send", nRefusal);
        return SendReply(nRefusal, nullptr, pList);
    }
    r = SendReply(qzSuccess, nullptr, pList);
    if (r != qzSuccess)
        return r;
    long nStored = qzSuccess;
    r = ReceiveAndStore(targets, true, QzMessageIdOf(request), &nStored);
    return r != qzSuccess ? r : SendReply(nStored, nullptr, pList);
}

long CQzBrokerSession::AsyncReceive()
{
    CQzFrame request;
    std::string peer, action;
    bool bValid = false;
    long r = ReadRequest(request, &peer, &bValid);
    if (r != qzSuccess || !bValid)
        return r != qzSuccess ? r : SendReply(qzBadPeerName, "");
    if (!GetText(request, QZ_ASYNC_REQUEST, &action) || action == REQUEST_PUT)
        return Deliver(peer, GetFlag(request, QZ_LEAVE_MESSAGE));
    if (action == REQUEST_REMOVE)
        return RemoveStored(peer, request);
    Refused("receive request", qzUnknownRequest);
    return SendReply(qzUnknownRequest, peer.c_str());
}

long CQzBrokerSession::Deliver(const std::string& peer, bool bLeave)
{
    SQzStoredMessage message;
    bool bFileRefs = false;
    CQzBrokerRouter router(m_context);
    long r = router.TakeOldestStream(m_strName, peer, 0, &message, &bFileRefs);
    if (r == qzNoDataInQueue && router.AwaitKept(m_strName))
        r = router.TakeOldestStream(m_strName, peer, 0, &message, &bFileRefs);
    if (r != qzSuccess)
        return SendReply(r, peer.c_str());
    r = SendReply(qzSuccess, message.strSender.c_str());
    if (r == qzSuccess)
        r = SendStored(message, bFileRefs);
    CQzFrame ack;
    if (r == qzSuccess)
        r = Recv(ack, QzGetInternalTimeout());
    if (r != qzSuccess)
        return r;
    long nAck = qzGenericError;
    if (ack.GetLong(SLOT_RESP, &nAck) != qzSuccess || nAck != qzSuccess) {
        m_context.pLog->Warn(Tag() + " " + m_strName + " kept a message it did not take: " + CodeName(nAck));
        return qzSuccess;
    }
    if (!bLeave)
        return RemoveDelivered(message.nId);
    m_context.pLog->Debug(Tag() + " " + m_strName + " acknowledged message " + std::to_string(message.nId) +
                          ", left stored");
    return qzSuccess;
}

long CQzBrokerSession::RemoveStored(const std::string& peer, CQzFrame& request)
{
    std::string messageId;
    CQzFrame data;
    bool bText = GetText(request, QZ_ASYNC_REQUEST_DATA, &messageId);
    if (!bText && request.GetFrame(QZ_ASYNC_REQUEST_DATA, &data) == qzSuccess)
        messageId = QzMessageIdOf(data);
    long nRemoved = 0;
    CQzBrokerRouter(m_context).AwaitKept(m_strName);  // what the sender was told is kept can go
    long r = m_context.pStore->RemoveMatching(m_strName, peer, messageId, &nRemoved);
    if (r == qzSuccess && nRemoved == 0)
        r = qzNoDataInQueue;
    return SendReply(r, peer.c_str());
}
