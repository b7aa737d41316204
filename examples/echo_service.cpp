// A service that answers every frame it receives with the same frame and the Long "echoes",
// the number of frames it has answered so far; it ends after COUNT answers.
//
//     echo_service BROKER_ADDRESS BROKER_PORT NAME sync PEER COUNT
//     echo_service BROKER_ADDRESS BROKER_PORT NAME async PEER_PATTERN COUNT
//
// sync: the endpoint NAME has the fixed peer PEER; every frame the broker pushes is sent back to
// PEER. async: the endpoint takes the stored messages of any sender that matches PEER_PATTERN
// (for example "*") and leaves each answer stored for its sender ("PeerName"), so the sender
// may collect it later. Any other language's endpoint on the same broker is a peer like any
// other: the Python module's tests talk to this program.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "qzlink/QzLink.h"

namespace {

// How long the service waits for its next frame before it gives up.
const auto kIdleLimit = std::chrono::seconds(30);

bool Check(const char* pszStep, long nCode, CQzEndpoint& endpoint)
{
    if (nCode == qzSuccess)
        return true;
    std::printf("echo_service: %s failed: %s (%ld) %s\n", pszStep, static_cast<const char*>(QzGetReturnCodeName(nCode)),
                nCode, endpoint.GetLastErrorText());
    return false;
}

CQzFrame Parameters(char** argv, long nMode)
{
    CQzFrame params;
    params.SetLong(QZ_PARAM_CHANNEL_TYPE, QZ_CHANNEL_TCP);
    params.SetString(QZ_PARAM_BROKER_ADDRESS, argv[1]);
    params.SetString(QZ_PARAM_BROKER_PORT, argv[2]);
    params.SetString(QZ_PARAM_ENDPOINT_NAME, argv[3]);
    params.SetLong(QZ_PARAM_COMMUNICATION_MODE, nMode);
    if (nMode == QZ_MODE_SYNC)
        params.SetString(QZ_PARAM_PEER_NAME, argv[5]);
    params.SetLong(QZ_PARAM_TIMEOUT, 1000);  // the wait of one synchronous Receive
    return params;
}

// The next frame: a synchronous wait, or the oldest stored message of a matching sender. A
// quiet moment (qzTimeout, qzNoDataInQueue) is retried until the idle limit.
long NextFrame(CQzCppEndpoint& endpoint, const char* pszPeers, CQzFrame& frame)
{
    CQzFrame params;
    if (endpoint.GetMode() == QZ_MODE_ASYNC)
        params.SetString(QZ_PARAM_PEER_NAME, pszPeers);
    auto deadline = std::chrono::steady_clock::now() + kIdleLimit;
    for (;;) {
        long r = endpoint.Receive(frame, params);
        if ((r != qzTimeout && r != qzNoDataInQueue) || std::chrono::steady_clock::now() > deadline)
            return r;
        if (r == qzNoDataInQueue)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Sends the frame back: to the fixed peer, or stored for the sender it came from.
long Answer(CQzCppEndpoint& endpoint, CQzFrame& frame)
{
    CQzFrame params;
    if (endpoint.GetMode() == QZ_MODE_ASYNC) {
        CQzString sender;
        long r = frame.GetString(QZ_PEER_NAME, &sender);
        if (r != qzSuccess)
            return r;
        frame.Remove(QZ_PEER_NAME);
        params.SetString(QZ_PARAM_PEER_NAME, sender);
        params.SetString(QZ_ASYNC_REQUEST, QZ_REQUEST_PUT_MESSAGE);
    }
    return endpoint.Send(frame, params);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 7 || (std::strcmp(argv[4], "sync") != 0 && std::strcmp(argv[4], "async") != 0)) {
        std::fprintf(stderr, "usage: %s BROKER_ADDRESS BROKER_PORT NAME sync|async PEER COUNT\n", argv[0]);
        return 2;
    }
    long nMode = std::strcmp(argv[4], "async") == 0 ? QZ_MODE_ASYNC : QZ_MODE_SYNC;
    long nCount = std::strtol(argv[6], nullptr, 10);
    CQzCppEndpoint endpoint(Parameters(argv, nMode));
    if (!Check("construction", endpoint.GetError(), endpoint) || !Check("open", endpoint.Open(CQzFrame()), endpoint))
        return 1;
    std::printf("echo_service: ready\n");
    std::fflush(stdout);
    for (long n = 1; n <= nCount; ++n) {
        CQzFrame frame;
        if (!Check("receive", NextFrame(endpoint, argv[5], frame), endpoint))
            return 1;
        frame.SetLong("echoes", n);
        if (!Check("answer", Answer(endpoint, frame), endpoint))
            return 1;
        std::printf("echo_service: answered %ld\n", n);
        std::fflush(stdout);
    }
    endpoint.Close();
    return 0;
}
