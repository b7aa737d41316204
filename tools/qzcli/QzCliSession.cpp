/*
 * Opens one endpoint for a command and passes its sends and receives through, turning failing
 * return codes into a CQzToolError with the tool's exit code. The constructor works in a fixed
 * order: channel type and port, password, time-out, then Open, which is repeated for a while when
 * the name is still taken. Send and the receives then work on that endpoint with the caller's
 * frame and a parameter frame. An empty queue or a time-out is a result and not an error, and
 * ReceiveWithin builds its waiting on that.
 */
#include "QzCliSession.h"

#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

#include "qzjson/QzToolError.h"
#include "qzkernel/QzReturnCode.h"

namespace {

// How often a receive asks again while it waits, and a login whose name is still taken.
const long kPollMilliseconds = 50;
// Counts only the pauses between login attempts, not the time Open itself takes: 1000 / 50 allows
// at most 20 more attempts after the first.
const long kNameReleaseMilliseconds = 1000;

const char* DefaultAddress(long nChannelType)
{
    return nChannelType == QZ_CHANNEL_PIPE ? "." : "127.0.0.1";
}

// An empty port or TLS text is left out of the frame instead of being stored as an empty value,
// while an empty address or name gets a default. A null pszPeer leaves the peer name out.
CQzFrame OpenParams(const SQzCliArguments& args, long nMode, const char* pszPeer)
{
    const SQzCliBroker& broker = args.broker;
    CQzFrame params;
    params.SetLong(QZ_PARAM_CHANNEL_TYPE, broker.nChannelType);
    params.SetString(QZ_PARAM_BROKER_ADDRESS,
                     broker.strAddress.empty() ? DefaultAddress(broker.nChannelType) : broker.strAddress.c_str());
    if (!broker.strPort.empty())
        params.SetString(QZ_PARAM_BROKER_PORT, broker.strPort.c_str());
    params.SetLong(QZ_PARAM_TIMEOUT, broker.nTimeout);
    params.SetLong(QZ_PARAM_TLS, broker.bTls ? 1 : 0);
    const std::pair<const char*, const std::string*> tls[] = {{QZ_PARAM_TLS_CA_FILE, &broker.strTlsCaFile},
                                                              {QZ_PARAM_TLS_SERVER_NAME, &broker.strTlsServerName},
                                                              {QZ_PARAM_TLS_CERT_FILE, &broker.strTlsCertFile},
                                                              {QZ_PARAM_TLS_KEY_FILE, &broker.strTlsKeyFile}};
    for (const auto& t : tls) {
        if (!t.second->empty())
            params.SetString(t.first, t.second->c_str());
    }
    params.SetLong(QZ_PARAM_COMMUNICATION_MODE, nMode);
    // The process id keeps two unnamed runs on one machine apart: process 4321 logs in as
    // "qzcli-4321".
    std::string name = args.strAs.empty() ? "qzcli-" + std::to_string(getpid()) : args.strAs;
    params.SetString(QZ_PARAM_ENDPOINT_NAME, name.c_str());
    if (pszPeer)
        params.SetString(QZ_PARAM_PEER_NAME, pszPeer);
    return params;
}

}  // namespace

CQzFrame QzCliPeerParams(const std::string& peer)
{
    CQzFrame params;
    params.SetString(QZ_PARAM_PEER_NAME, peer.c_str());
    return params;
}

// The channel type is given to the constructor (its port defaults depend on it); Open then
// takes the rest, so that its refusals are told with their reasons.
CQzCliSession::CQzCliSession(const SQzCliArguments& args, long nMode, const char* pszPeer)
{
    const SQzCliBroker& broker = args.broker;
    CQzFrame type;
    type.SetLong(QZ_PARAM_CHANNEL_TYPE, broker.nChannelType);
    // Mail and HTTP have no port of their own: "0" stands for their standard one.
    bool bStandardPort = broker.nChannelType == QZ_CHANNEL_SMTP || broker.nChannelType == QZ_CHANNEL_HTTP;
    if (!broker.strPort.empty() || bStandardPort)
        type.SetString(QZ_PARAM_BROKER_PORT, broker.strPort.empty() ? "0" : broker.strPort.c_str());
    m_pEndpoint = std::make_unique<CQzCppEndpoint>(type);
    m_pEndpoint->SetPassword(QzCliPassword(broker).c_str());
    m_pEndpoint->SetTimeout(broker.nTimeout);
    CQzFrame params = OpenParams(args, nMode, pszPeer);
    long nCode = m_pEndpoint->Open(params);
    // The session of an earlier run under the same name may not have ended at the broker yet.
    for (long nWaited = 0; nCode == qzConnectionAlreadyExists && nWaited < kNameReleaseMilliseconds;
         nWaited += kPollMilliseconds) {
        // Only a name still in use is worth waiting for; another code ends the loop at once, so
        // other failures are told without delay.
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMilliseconds));
        nCode = m_pEndpoint->Open(params);
    }
    if (nCode != qzSuccess)
        Fail(qzExitNoSession, "cannot open the session", nCode);
}

// Prefers the endpoint's own text and describes nCode only when there is none. Call it straight
// after the failing call, before further use of the endpoint can change its last error text.
void CQzCliSession::Fail(int nExitCode, const std::string& what, long nCode)
{
    std::string text = m_pEndpoint->GetLastErrorText();
    if (text.empty())
        text = QzDescribeFailure(what, "failed", nCode);
    else
        text = what + ": " + text;
    throw CQzToolError(nExitCode, text);
}

void CQzCliSession::Send(CQzFrame& frame, const CQzFrame& params)
{
    long nCode = m_pEndpoint->Send(frame, params);
    if (nCode != qzSuccess)
        Fail(qzExitRefused, "send", nCode);
}

long CQzCliSession::ReceiveOnce(CQzFrame& frame, const CQzFrame& params)
{
    long nCode = m_pEndpoint->Receive(frame, params);
    if (nCode != qzSuccess && nCode != qzNoDataInQueue && nCode != qzTimeout)
        Fail(qzExitRefused, "receive", nCode);
    return nCode;
}

// Tries first and looks at the clock afterwards, so an nWait of 0 still makes one attempt. The
// last pause is cut to the time left and one more attempt follows it: with 120 ms and quick calls
// the pauses are about 50, 50 and 20 ms, between four attempts.
bool CQzCliSession::ReceiveWithin(CQzFrame& frame, const CQzFrame& params, long nWait)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nWait);
    for (;;) {
        if (ReceiveOnce(frame, params) == qzSuccess)
            return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long>(kPollMilliseconds, left.count())));
    }
}
