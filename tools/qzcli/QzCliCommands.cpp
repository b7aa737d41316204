#include "QzCliCommands.h"

#include <iostream>
#include <string>

#include "QzCliFrameInput.h"
#include "QzCliSession.h"
#include "qzjson/QzFrameJson.h"
#include "qzjson/QzToolError.h"
#include "qzkernel/QzReturnCode.h"

namespace {

// Waits when the command line names none: receive takes what is there, request gives the
// peer five seconds to answer.
const long kReceiveWait = 0;
const long kRequestWait = 5000;

long WaitOf(const SQzCliArguments& args, long nDefault)
{
    return args.nWait >= 0 ? args.nWait : nDefault;
}

std::string FromOf(const SQzCliArguments& args)
{
    return args.strFrom.empty() ? "*" : args.strFrom;
}

// Nothing was there: what the broker answers then.
[[noreturn]] void Nothing(const std::string& text)
{
    throw CQzToolError(qzExitNothing,
                       text + " (" + static_cast<const char*>(QzGetReturnCodeName(qzNoDataInQueue)) + ")");
}

std::string Within(long nWait)
{
    return nWait > 0 ? " within " + std::to_string(nWait) + " ms" : "";
}

bool IsFramed(long nChannelType)
{
    return nChannelType == QZ_CHANNEL_TCP || nChannelType == QZ_CHANNEL_PIPE;
}

void NeedFramed(const SQzCliArguments& args)
{
    if (!IsFramed(args.broker.nChannelType))
        throw CQzToolError(qzExitUsage, args.strCommand + ": needs a session with the broker (--channel tcp or pipe)");
}

// The HTTP service answers every request with a frame: the oldest one waiting for this
// name, or one whose "1*a$resp" tells why there is none.
bool TakeHttpAnswer(CQzCliSession& session, bool bJson)
{
    CQzFrame answer;
    if (session.ReceiveOnce(answer, CQzFrame()) != qzSuccess)
        return false;
    long nCode = qzSuccess;
    if (answer.GetLong(QZ_RESPONSE_SLOT, &nCode) != qzSuccess) {
        QzCliPrintFrame(answer, bJson);
        return true;
    }
    if (nCode == qzNoDataInQueue)
        return false;
    throw CQzToolError(qzExitRefused, QzDescribeFailure("send", "the broker refused the frame", nCode));
}

void SendByHttp(const SQzCliArguments& args, CQzFrame& frame, const CQzFrame& params)
{
    CQzCliSession session(args, QZ_MODE_SYNC, args.strTo.c_str());
    session.Send(frame, params);
    TakeHttpAnswer(session, args.bJson);
}

// The mail goes from --as (or the endpoint's name) to --to; mail addresses are no endpoint
// names, so they travel as the mail parameters.
void SendByMail(const SQzCliArguments& args, CQzFrame& frame, CQzFrame& params)
{
    SQzCliArguments named = args;
    named.strAs = "qzcli";
    params.SetString(QZ_PARAM_SMTP_TO, args.strTo.c_str());
    if (!args.strAs.empty())
        params.SetString(QZ_PARAM_SMTP_FROM, args.strAs.c_str());
    CQzCliSession session(named, QZ_MODE_ASYNC, nullptr);
    session.Send(frame, params);
}

void RunSend(const SQzCliArguments& args)
{
    CQzCliFrameInput input(args.strFrame, args.sets);
    CQzFrame params;
    if (!args.strId.empty())
        params.SetString(QZ_PARAM_MESSAGE_ID, args.strId.c_str());
    long nType = args.broker.nChannelType;
    if (args.bStore && !IsFramed(nType))
        throw CQzToolError(qzExitUsage, "send: --store needs --channel tcp or pipe");
    if (nType == QZ_CHANNEL_HTTP)
        return SendByHttp(args, input.GetFrame(), params);
    if (nType == QZ_CHANNEL_SMTP)
        return SendByMail(args, input.GetFrame(), params);
    // The asynchronous mode, whose broker answers every send: a synchronous send has no answer,
    // and one that closes while the broker pushes frames waiting for NAME can be lost unseen.
    params.SetString(QZ_PARAM_PEER_NAME, args.strTo.c_str());
    if (args.bStore)
        params.SetString(QZ_ASYNC_REQUEST, QZ_REQUEST_PUT_MESSAGE);
    CQzCliSession session(args, QZ_MODE_ASYNC, nullptr);
    session.Send(input.GetFrame(), params);
}

// Each request is an empty frame, which delivers nothing and asks for the oldest frame
// waiting for NAME, from any sender: the synchronous form, whose peer the request names only.
void RunReceiveByHttp(const SQzCliArguments& args)
{
    if (!args.strFrom.empty())
        throw CQzToolError(qzExitUsage, "receive: --from needs --channel tcp or pipe");
    CQzCliSession session(args, QZ_MODE_SYNC, args.strAs.c_str());
    for (long i = 0; i < args.nCount; ++i) {
        CQzFrame empty;
        session.Send(empty, CQzFrame());
        if (!TakeHttpAnswer(session, args.bJson))
            Nothing("receive: nothing waits for \"" + args.strAs + "\"");
    }
}

void RunReceive(const SQzCliArguments& args)
{
    if (args.broker.nChannelType == QZ_CHANNEL_HTTP)
        return RunReceiveByHttp(args);
    NeedFramed(args);
    long nWait = WaitOf(args, kReceiveWait);
    CQzCliSession session(args, QZ_MODE_ASYNC, nullptr);
    CQzFrame params = QzCliPeerParams(FromOf(args));
    for (long i = 0; i < args.nCount; ++i) {
        CQzFrame frame;
        if (!session.ReceiveWithin(frame, params, nWait))
            Nothing("receive: " + std::to_string(i) + " of " + std::to_string(args.nCount) + " frame(s) from \"" +
                    FromOf(args) + "\" arrived" + Within(nWait));
        QzCliPrintFrame(frame, args.bJson);
    }
}

// Sends to a connected peer and waits for its answer from the same peer.
void RunRequest(const SQzCliArguments& args)
{
    NeedFramed(args);
    CQzCliFrameInput input(args.strFrame, args.sets);
    CQzCliSession session(args, QZ_MODE_ASYNC, nullptr);
    CQzFrame params = QzCliPeerParams(args.strTo);
    session.Send(input.GetFrame(), params);
    long nWait = WaitOf(args, kRequestWait);
    CQzFrame reply;
    if (!session.ReceiveWithin(reply, params, nWait))
        Nothing("request: no answer from \"" + args.strTo + "\"" + Within(nWait));
    QzCliPrintFrame(reply, args.bJson);
}

// One receive of a stored message for NAME, for peek and remove; FALSE when none was there.
bool ReceiveStored(const SQzCliArguments& args, CQzFrame& params, CQzFrame& frame)
{
    NeedFramed(args);
    CQzCliSession session(args, QZ_MODE_ASYNC, nullptr);
    return session.ReceiveOnce(frame, params) == qzSuccess;
}

void RunPeek(const SQzCliArguments& args)
{
    CQzFrame params = QzCliPeerParams(FromOf(args));
    params.SetBool(QZ_LEAVE_MESSAGE, TRUE);
    CQzFrame frame;
    if (!ReceiveStored(args, params, frame))
        Nothing("peek: no message from \"" + FromOf(args) + "\" waits for \"" + args.strAs + "\"");
    QzCliPrintFrame(frame, args.bJson);
}

void RunRemove(const SQzCliArguments& args)
{
    CQzFrame params = QzCliPeerParams(FromOf(args));
    params.SetString(QZ_ASYNC_REQUEST, QZ_REQUEST_REMOVE_MESSAGE);
    if (!args.strId.empty())
        params.SetString(QZ_ASYNC_REQUEST_DATA, args.strId.c_str());
    CQzFrame frame;
    if (!ReceiveStored(args, params, frame))
        Nothing("remove: no message" + (args.strId.empty() ? std::string() : " \"" + args.strId + "\"") +
                " from \"" + FromOf(args) + "\" waits for \"" + args.strAs + "\"");
}

}  // namespace

void QzCliPrintFrame(CQzFrame& frame, bool bJson)
{
    std::string text;
    if (bJson) {
        CQzBuffer stream;
        long nCode = frame.ConvertToBuffer(stream);
        if (nCode != qzSuccess)
            throw CQzToolError(qzExitFailure, QzDescribeFailure("received frame", "cannot be encoded", nCode));
        text = QzBufferToJson(stream).dump() + "\n";
    } else {
        CQzString strDump;
        frame.Dump(strDump);
        text = static_cast<const char*>(strDump);
    }
    std::cout << text;
    std::cout.flush();
    if (!std::cout)
        throw CQzToolError(qzExitUnwritable, "standard output: write failed");
}

void QzRunCliCommand(const SQzCliArguments& args)
{
    const std::string& command = args.strCommand;
    if (command == "send")
        RunSend(args);
    else if (command == "receive")
        RunReceive(args);
    else if (command == "request")
        RunRequest(args);
    else if (command == "peek")
        RunPeek(args);
    else
        RunRemove(args);
}
