// A request and its reply: the endpoint "buyer" asks the service "pricing" for a price, the
// service answers the sender that Receive names in "PeerName", under the request's message
// identifier, and the buyer takes the answer from "pricing" alone.
//
//     request_reply BROKER_ADDRESS BROKER_PORT
//
// Both endpoints run in this one process, one step after the other; as two programs the
// buyer would ask again (or wait) until the answer is there, as Receive returns
// qzNoDataInQueue at once when nothing waits.
#include <cstdio>

#include "example_endpoints.h"

namespace {

// The service's side: one request in, one answer out to whoever sent it.
bool Answer(CQzCppEndpoint& pricing)
{
    CQzFrame request;
    if (!ExampleCheck("pricing receive", pricing.Receive(request, ExamplePeer("*")), pricing))
        return false;
    CQzString buyer = ExampleText(request, QZ_PEER_NAME);
    long nQty = 0;
    request.GetLong("qty", &nQty);
    std::printf("pricing received request %s from %s: %ld %s\n",
                static_cast<const char*>(ExampleText(request, QZ_PARAM_MESSAGE_ID)), static_cast<const char*>(buyer),
                nQty, static_cast<const char*>(ExampleText(request, "item")));
    CQzFrame answer, to = ExamplePeer(buyer);
    answer.SetDouble("price", 0.35 * static_cast<double>(nQty));
    to.SetString(QZ_PARAM_MESSAGE_ID, ExampleText(request, QZ_PARAM_MESSAGE_ID));
    if (!ExampleCheck("pricing send", pricing.Send(answer, to), pricing))
        return false;
    std::printf("pricing answered %s: price %.2f\n", static_cast<const char*>(buyer), 0.35 * static_cast<double>(nQty));
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!ExampleArguments(argc, argv))
        return 2;
    const char* pszSecond = ExampleSecondPort(argc, argv);
    CQzCppEndpoint pricing(ExampleParameters(QZ_CHANNEL_TCP, argv[1], argv[2], "pricing"));
    CQzCppEndpoint buyer(ExampleParameters(QZ_CHANNEL_TCP, argv[1], pszSecond, "buyer"));
    if (!ExampleCheck("pricing open", pricing.Open(CQzFrame()), pricing) ||
        !ExampleCheck("buyer open", buyer.Open(CQzFrame()), buyer))
        return 1;

    CQzFrame request, to = ExamplePeer("pricing");
    request.SetString("item", "bolts");
    request.SetLong("qty", 12);
    to.SetString(QZ_PARAM_MESSAGE_ID, "quote-1");
    if (!ExampleCheck("buyer send", buyer.Send(request, to), buyer))
        return 1;
    std::printf("buyer asked pricing (quote-1): 12 bolts\n");
    if (!Answer(pricing))
        return 1;

    CQzFrame answer;
    if (!ExampleCheck("buyer receive", buyer.Receive(answer, ExamplePeer("pricing")), buyer))
        return 1;
    double dPrice = 0;
    answer.GetDouble("price", &dPrice);
    std::printf("buyer received the answer to %s from %s: price %.2f\n",
                static_cast<const char*>(ExampleText(answer, QZ_PARAM_MESSAGE_ID)),
                static_cast<const char*>(ExampleText(answer, QZ_PEER_NAME)), dPrice);
    return 0;
}
