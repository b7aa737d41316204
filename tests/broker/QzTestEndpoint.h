// The endpoint side of the broker protocol, written on the kit's client channels for the
// broker tests: login, the request markers, and the asynchronous request and reply exchanges
// with their acknowledgement, step by step as an endpoint runs them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qzkernel/QzFrame.h"
#include "qzlink/QzChannel.h"

struct SQzLogin {
    std::string strName;
    long nMode = 1;
    std::string strPeer;      // mode 0 only
    std::string strPassword;
};

// What an asynchronous exchange asks for beyond the peer.
struct SQzAsyncOptions {
    std::string strRequest;      // "AsyncRequest"; empty: none
    std::string strRequestData;  // "AsyncRequestData" as a String; empty: none
    bool bLeave = false;         // "LeaveMessage" TRUE
    bool bWantPeers = false;     // "ArrayOfPeerName" in the data frame
};

class QzTestEndpoint {
public:
    // TCP to 127.0.0.1:port.
    static std::unique_ptr<QzTestEndpoint> Tcp(const std::string& port);
    // The local pipe of that name (the pipe folder comes from QZ_PIPE_DIR).
    static std::unique_ptr<QzTestEndpoint> Pipe(const std::string& name);

    explicit QzTestEndpoint(CQzChannel* pChannel);
    long Connect();
    // Sends the login frame and reads the reply: "1*a$resp", and *pnBuffSize when given.
    long Login(const SQzLogin& login, long* pnBuffSize = nullptr);
    // Connect and Login, qzSuccess when both succeed.
    long Open(const SQzLogin& login);

    long WriteMarker(int nMarker);
    // Synchronous: byte 0 and the frame.
    long SyncSend(CQzFrame& frame);
    // Synchronous: waits up to nTimeout for a pushed frame, then writes byte 2 or 3.
    long SyncReceive(CQzFrame& frame, long nTimeout);
    // Asynchronous send as an endpoint runs it; the broker's "1*a$resp" or a transfer failure.
    long AsyncSend(CQzFrame& frame, const std::string& peer, const SQzAsyncOptions& options = SQzAsyncOptions());
    // Asynchronous receive with the acknowledgement; frame gets "PeerName".
    long AsyncReceive(CQzFrame& frame, const std::string& peer, const SQzAsyncOptions& options = SQzAsyncOptions());

    CQzChannel& Channel() { return *m_pChannel; }
    void Close();

private:
    std::unique_ptr<CQzChannel> m_pChannel;
};

// A frame with one String "text".
CQzFrame QzTextFrame(const std::string& text, const std::string& messageId = std::string());
std::string QzFrameText(CQzFrame& frame, const char* pszPath = "text");
// The names the broker listed in the frame's "ArrayOfPeerName", in order.
std::vector<std::string> QzPeerNames(CQzFrame& frame);
