// A synchronous sender and receiver: the endpoint "till" sends an order to its fixed peer
// "clerk", the clerk receives it and answers with a receipt, and the till receives that.
//
//     sync_exchange BROKER_ADDRESS BROKER_PORT        e.g. sync_exchange 127.0.0.1 23789
//
// In the synchronous mode the peer is fixed at login: every Send goes to it, and Receive
// waits (up to the endpoint's time-out) for whatever the broker pushes to this endpoint. Both
// endpoints live in one process here to keep the example short; in practice they are two
// programs, each with one endpoint.
#include <cstdio>

#include "example_endpoints.h"
#include "qzlink/QzLink.h"

namespace {

// Prints a failed step with the name of its code and the channel's text, if any.
bool Check(const char* pszStep, long nCode, CQzEndpoint& endpoint)
{
    if (nCode == qzSuccess)
        return true;
    std::printf("%s failed: %s (%ld) %s\n", pszStep, static_cast<const char*>(QzGetReturnCodeName(nCode)), nCode,
                endpoint.GetLastErrorText());
    return false;
}

// The parameter frame of a synchronous endpoint on TCP.
CQzFrame Parameters(const char* pszAddress, const char* pszPort, const char* pszName, const char* pszPeer)
{
    CQzFrame params;
    params.SetLong(QZ_PARAM_CHANNEL_TYPE, QZ_CHANNEL_TCP);
    params.SetString(QZ_PARAM_BROKER_ADDRESS, pszAddress);
    params.SetString(QZ_PARAM_BROKER_PORT, pszPort);
    params.SetLong(QZ_PARAM_COMMUNICATION_MODE, QZ_MODE_SYNC);
    params.SetString(QZ_PARAM_ENDPOINT_NAME, pszName);
    params.SetString(QZ_PARAM_PEER_NAME, pszPeer);
    params.SetLong(QZ_PARAM_TIMEOUT, 5000);  // connect time-out, and the wait of Receive
    return params;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!ExampleArguments(argc, argv))
        return 2;
    const char* pszSecond = ExampleSecondPort(argc, argv);
    // Construction never throws: a bad parameter shows in the error code.
    CQzCppEndpoint till(Parameters(argv[1], argv[2], "till", "clerk"));
    CQzCppEndpoint clerk(Parameters(argv[1], pszSecond, "clerk", "till"));
    if (!Check("till", till.GetError(), till) || !Check("clerk", clerk.GetError(), clerk))
        return 1;
    CQzFrame none;  // Open, Send and Receive take per-call parameters; none are needed here
    if (!Check("till open", till.Open(none), till) || !Check("clerk open", clerk.Open(none), clerk))
        return 1;

    // The order: nested slots set by path; arrays are addressed by index.
    CQzFrame order;
    order.SetString("order.customer", "Jones");
    order.SetLong("order.lines.0.qty", 12);
    order.SetString("order.lines.0.item", "bolts");
    order.SetDouble("order.lines.0.price", 0.35);
    CQzFrame sendParams;
    sendParams.SetString(QZ_PARAM_MESSAGE_ID, "order-1");  // also written into the frame
    if (!Check("till send", till.Send(order, sendParams), till))
        return 1;
    std::printf("till sent order-1 to clerk: 12 bolts for Jones\n");

    // The broker pushes the order to the clerk; Receive confirms it to the broker.
    CQzFrame received;
    if (!Check("clerk receive", clerk.Receive(received, none), clerk))
        return 1;
    CQzString customer, item;
    long nQty = 0;
    received.GetString("order.customer", &customer);
    received.GetString("order.lines.0.item", &item);
    received.GetLong("order.lines.0.qty", &nQty);
    std::printf("clerk received an order from %s: %ld %s\n", static_cast<const char*>(customer), nQty,
                static_cast<const char*>(item));

    CQzFrame receipt;
    receipt.SetString("receipt.for", "order-1");
    receipt.SetDouble("receipt.total", 12 * 0.35);
    if (!Check("clerk send", clerk.Send(receipt, none), clerk))
        return 1;
    std::printf("clerk sent the receipt for order-1 to till: total %.2f\n", 12 * 0.35);
    CQzFrame answer;
    if (!Check("till receive", till.Receive(answer, none), till))
        return 1;
    double dTotal = 0;
    answer.GetDouble("receipt.total", &dTotal);
    std::printf("till received the receipt: total %.2f\n", dTotal);

    // A wait that ends empty is qzTimeout; the session stays open.
    till.SetTimeout(500);
    long r = till.Receive(answer, none);
    std::printf("till waits again: %s, still connected: %s\n", static_cast<const char*>(QzGetReturnCodeName(r)),
                till.IsConnected(FALSE) ? "yes" : "no");

    // Close is also done by the destructors.
    till.Close();
    clerk.Close();
    return 0;
}
