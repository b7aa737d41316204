/*
 * Plays an endpoint against the broker over a TCP or pipe channel that the object owns. Open
 * connects and logs in, which must come before any exchange because the login reply sets the
 * channel's chunk size. An exchange then combines single marker bytes with frames: 0 starts a
 * send, 1 an asynchronous receive, and 2 or 3 reports how a synchronous receive ended. Results are
 * either the channel's own error or the code the broker put in its reply.
 */
#include "QzTestEndpoint.h"

#include "qzkernel/QzArray.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzChannelPipeClient.h"
#include "qzlink/QzChannelSocketClient.h"

namespace {

const long EXCHANGE_TIMEOUT = 10000;

bool HasSlot(CQzFrame& frame, const char* pszPath)
{
    CQzSlot* pSlot = nullptr;
    return frame.Lookup(pszPath, &pSlot) == qzSuccess && pSlot;
}

// The frame's "qz_message_id_param", or "<Undefined>" as the requests carry it.
CQzString MessageIdOrUndefined(CQzFrame& frame)
{
    CQzString id;
    if (frame.GetString("qz_message_id_param", &id) != qzSuccess)
        id = "<Undefined>";
    return id;
}

}  // namespace

CQzFrame QzTextFrame(const std::string& text, const std::string& messageId)
{
    CQzFrame frame;
    frame.SetString("text", text.c_str());
    // Without an id the slot is left out, and AsyncSend then puts "<Undefined>" in its request.
    if (!messageId.empty())
        frame.SetString("qz_message_id_param", messageId.c_str());
    return frame;
}

std::string QzFrameText(CQzFrame& frame, const char* pszPath)
{
    CQzString s;
    if (frame.GetString(pszPath, &s) != qzSuccess)
        return "<none>";
    return static_cast<const char*>(s);
}

std::unique_ptr<QzTestEndpoint> QzTestEndpoint::Tcp(const std::string& port)
{
    return std::make_unique<QzTestEndpoint>(new CQzChannelSocketClient("127.0.0.1", port.c_str()));
}

std::unique_ptr<QzTestEndpoint> QzTestEndpoint::Pipe(const std::string& name)
{
    return std::make_unique<QzTestEndpoint>(new CQzChannelPipeClient(".", name.c_str()));
}

QzTestEndpoint::QzTestEndpoint(CQzChannel* pChannel) : m_pChannel(pChannel)
{
    m_pChannel->SetTimeout(EXCHANGE_TIMEOUT);
}

long QzTestEndpoint::Connect()
{
    return m_pChannel->Open(0, EXCHANGE_TIMEOUT);
}

long QzTestEndpoint::Login(const SQzLogin& login, long* pnBuffSize)
{
    CQzFrame frame;
    frame.SetString("1*from", login.strName.c_str());
    frame.SetLong("1*mode", login.nMode);
    frame.SetLong("**VERS", 0);
    frame.SetString("**EVER", "2.1.0.2236");
    frame.SetString("1*fpwd", login.strPassword.c_str());
    frame.SetLong("1*pver", 3);
    frame.SetString("1*edpip", "127.0.0.1");
    frame.SetString("1*eddns", "localhost");
    frame.SetString("1*pltinfo.1*plt", "Linux");
    frame.SetLong("1*edchc", 1);
    // Only logins in a mode other than 1 name their peer here; in mode 1 each asynchronous request
    // names its own.
    if (login.nMode != 1) {
        frame.SetString("1*peer", login.strPeer.c_str());
        frame.SetLong("1*timo", EXCHANGE_TIMEOUT);
    }
    long r = m_pChannel->SendFrame(frame);
    CQzFrame reply;
    if (r == qzSuccess)
        r = m_pChannel->RecvFrame(reply);
    if (r != qzSuccess)
        return r;
    long nCode = qzGenericError, nBuff = 0;
    // Both fields are required for success. A reply with a refusal code but no buffer size still
    // returns that code, while success without a size, or no code at all, becomes qzGenericError.
    if (reply.GetLong("1*a$resp", &nCode) != qzSuccess || reply.GetLong("1*a$buffsize", &nBuff) != qzSuccess)
        return nCode == qzSuccess || nCode == qzGenericError ? qzGenericError : nCode;
    if (pnBuffSize)
        *pnBuffSize = nBuff;
    // The channel takes the broker's size only after an accepted login, so the login frames
    // themselves travel with the earlier setting.
    if (nCode == qzSuccess && m_pChannel->SetChunkSize(nBuff) != qzSuccess)
        return qzGenericError;
    return nCode;
}

long QzTestEndpoint::Open(const SQzLogin& login)
{
    long r = Connect();
    return r != qzSuccess ? r : Login(login);
}

long QzTestEndpoint::WriteMarker(int nMarker)
{
    char b = static_cast<char>(nMarker);
    CQzBuffer marker(&b, 1);
    return m_pChannel->WriteBuff(marker, nullptr);
}

long QzTestEndpoint::SyncSend(CQzFrame& frame)
{
    long r = WriteMarker(0);
    return r != qzSuccess ? r : m_pChannel->SendFrame(frame);
}

long QzTestEndpoint::SyncReceive(CQzFrame& frame, long nTimeout)
{
    // The caller's timeout applies to this one receive; the previous value is put back before the
    // marker is written.
    long nPrevious = m_pChannel->SetTimeout(nTimeout);
    long r = m_pChannel->RecvFrame(frame);
    m_pChannel->SetTimeout(nPrevious);
    // The broker is told 2 for a frame received and 3 for none in time. Other errors send no
    // marker. A failed marker write replaces the result, but after a written 3 the caller still
    // gets qzTimeout.
    if (r == qzSuccess || r == qzTimeout) {
        long w = WriteMarker(r == qzSuccess ? 2 : 3);
        if (w != qzSuccess)
            return w;
    }
    return r;
}

long QzTestEndpoint::AsyncSend(CQzFrame& frame, const std::string& peer, const SQzAsyncOptions& options)
{
    if (options.bWantPeers)
        frame.SetBool("ArrayOfPeerName", TRUE);
    CQzFrame request;
    request.SetString("qz_message_id_param", MessageIdOrUndefined(frame));
    request.SetString("1*peer", peer.c_str());
    // Looks at the frame rather than the option, so a slot the caller set beforehand also asks for
    // the peer list.
    if (HasSlot(frame, "ArrayOfPeerName"))
        request.SetBool("ArrayOfPeerName", TRUE);
    if (!options.strRequest.empty())
        request.SetString("AsyncRequest", options.strRequest.c_str());
    if (!options.strRequestData.empty())
        request.SetString("AsyncRequestData", options.strRequestData.c_str());
    // Requests other than "PutAMessage" end with the first reply, and the data frame is never
    // sent.
    bool bDataFollows = options.strRequest.empty() || options.strRequest == "PutAMessage";

    long r = WriteMarker(0);
    CQzFrame reply;
    // Step 0 sends the request and step 1 the data frame, each answered by a reply. A refusal at
    // step 0 returns at once, so the data goes out only after the broker has accepted the request.
    for (int nStep = 0; r == qzSuccess; ++nStep) {
        r = m_pChannel->SendFrame(nStep == 0 ? request : frame);
        if (r == qzSuccess)
            r = m_pChannel->RecvFrame(reply);
        if (r != qzSuccess)
            return r;
        long nCode = 0;
        if (reply.GetLong("1*a$resp", &nCode) != qzSuccess)
            return qzFrameError;
        CQzArray peers;
        // A list from either reply goes into the caller's frame, where QzPeerNames finds it. One
        // that comes at step 0 is therefore already in the data frame when step 1 sends it.
        if (reply.GetArray("ArrayOfPeerName", &peers) == qzSuccess)
            frame.SetArray("ArrayOfPeerName", peers);
        if (nCode != qzSuccess || nStep == 1 || !bDataFollows)
            return nCode;
    }
    // Reached only when the marker could not be written; the loop otherwise returns from inside.
    return r;
}

long QzTestEndpoint::AsyncReceive(CQzFrame& frame, const std::string& peer, const SQzAsyncOptions& options)
{
    CQzFrame request;
    request.SetString("1*peer", peer.c_str());
    if (!options.strRequest.empty())
        request.SetString("AsyncRequest", options.strRequest.c_str());
    if (!options.strRequestData.empty())
        request.SetString("AsyncRequestData", options.strRequestData.c_str());
    if (options.bLeave)
        request.SetBool("LeaveMessage", TRUE);
    long r = WriteMarker(1);
    if (r == qzSuccess)
        r = m_pChannel->SendFrame(request);
    CQzFrame reply;
    if (r == qzSuccess)
        r = m_pChannel->RecvFrame(reply);
    if (r != qzSuccess)
        return r;
    long nCode = 0;
    CQzString from;
    if (reply.GetLong("1*a$resp", &nCode) != qzSuccess || reply.GetString("1*peer", &from) != qzSuccess)
        return qzFrameError;
    // No message frame follows a refusal or a removal, so reading on would wait for something that
    // is not coming.
    if (nCode != qzSuccess || options.strRequest == "RemoveAMessage")
        return nCode;
    r = m_pChannel->RecvFrame(frame);
    if (r != qzSuccess)
        return r;
    // The acknowledgement repeats the received message's id, or "<Undefined>" when it has none.
    CQzFrame ack;
    ack.SetLong("1*a$resp", 0);
    ack.SetString("qz_message_id_param", MessageIdOrUndefined(frame));
    r = m_pChannel->SendFrame(ack);
    if (r != qzSuccess)
        return r;
    // The sender's name comes from the first reply, not the message, and is added only once the
    // acknowledgement is sent.
    return frame.SetString("PeerName", from);
}

void QzTestEndpoint::Close()
{
    if (m_pChannel->IsConnected()) {
        m_pChannel->Abort();
        m_pChannel->Close();
    }
}

std::vector<std::string> QzPeerNames(CQzFrame& frame)
{
    std::vector<std::string> names;
    CQzArray peers;
    if (frame.GetArray("ArrayOfPeerName", &peers) != qzSuccess)
        return names;
    for (long i = 0; i < peers.GetCount(); ++i) {
        CQzString name;
        peers.GetAt(i, &name);
        names.push_back(static_cast<const char*>(name));
    }
    return names;
}
