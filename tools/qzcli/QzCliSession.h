// One session of qzcli with the broker: the endpoint opened for a command, its failures turned
// into the tool's exit codes with the endpoint's text, and the receive that waits.
#pragma once

#include <memory>
#include <string>

#include "QzCliArguments.h"
#include "qzkernel/QzFrame.h"
#include "qzlink/QzCppEndpoint.h"

// The exit codes of qzcli beyond those every tool shares.
enum QzCliExitCode {
    qzExitNoSession = 6,  // the session could not be opened: no broker, login refused
    qzExitRefused = 7,    // the broker or the channel refused or broke the exchange
    qzExitNothing = 8,    // nothing arrived within the wait, or nothing was there
};

class CQzCliSession {
public:
    // Opens the session in nMode under the command's name (--as, else "qzcli-<pid>"); pszPeer
    // is the peer of a synchronous login. Throws CQzToolError (qzExitNoSession).
    CQzCliSession(const SQzCliArguments& args, long nMode, const char* pszPeer);
    CQzCliSession(const CQzCliSession&) = delete;
    CQzCliSession& operator=(const CQzCliSession&) = delete;

    // Send that throws CQzToolError (qzExitRefused) when it fails.
    void Send(CQzFrame& frame, const CQzFrame& params);
    // One Receive: qzSuccess, or qzNoDataInQueue / qzTimeout when nothing is there; other
    // failures throw CQzToolError (qzExitRefused).
    long ReceiveOnce(CQzFrame& frame, const CQzFrame& params);
    // Asks again while nothing is there, until nWait milliseconds have passed: TRUE when a
    // frame arrived.
    bool ReceiveWithin(CQzFrame& frame, const CQzFrame& params, long nWait);

private:
    [[noreturn]] void Fail(int nExitCode, const std::string& what, long nCode);

    std::unique_ptr<CQzCppEndpoint> m_pEndpoint;
};

// The parameter frame that names the peer of one call.
CQzFrame QzCliPeerParams(const std::string& peer);
