// Two applications talking through the bundled broker: a shop that sends an order to a
// warehouse that is not connected yet (the broker keeps it), the warehouse that picks it up
// and answers, and a synchronous pair with a fixed peer. Run it with `make demo`, which starts
// qzbroker first, or by hand: qzbroker --port 0, then broker_tour PORT.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "qzkernel/QzKernel.h"
#include "qzlink/QzLink.h"

namespace {

// Both scenarios get their endpoints from OpenEndpoint and hold them in unique_ptr locals, so an
// endpoint lives only as long as its scenario. Within a scenario one return code, r, passes from
// step to step, and a step runs only if the earlier ones succeeded. main turns the two results
// into the exit status.
const char* CodeName(long nCode)
{
    // Static so that the returned pointer outlives the call. The next call overwrites the text, so
    // use at most one CodeName result per printf.
    static CQzString s_name;
    s_name = QzGetReturnCodeName(nCode);
    return s_name;
}

// An endpoint opened on the broker at 127.0.0.1:port, or null after printing why not.
std::unique_ptr<CQzCppEndpoint> OpenEndpoint(const char* pszPort, const char* pszName, long nMode, const char* pszPeer)
{
    CQzFrame params;
    params.SetString("qz_broker_address_param", "127.0.0.1");
    params.SetString("qz_broker_port_param", pszPort);
    params.SetLong("qz_communication_mode_param", nMode);
    params.SetString("qz_endpoint_name_param", pszName);
    params.SetString("qz_peer_name_param", pszPeer);
    auto p = std::make_unique<CQzCppEndpoint>(params);
    // A constructor error is reported as it is, and Open is tried only on an endpoint that was
    // built without one.
    long r = p->GetError() != qzSuccess ? p->GetError() : p->Open(CQzFrame());
    if (r != qzSuccess) {
        std::printf("%-10s cannot log in: %s %s\n", pszName, CodeName(r), p->GetLastErrorText());
        return nullptr;
    }
    std::printf("%-10s logged in (%s mode)\n", pszName, nMode == 0 ? "synchronous" : "asynchronous");
    return p;
}

const char* Text(CQzFrame& frame, const char* pszPath)
{
    static CQzString s_text;
    if (frame.GetString(pszPath, &s_text) != qzSuccess)
        s_text = "?";
    return s_text;
}

// The order of steps matters: the shop must send before the warehouse endpoint is opened, or the
// message would not have to be stored.
bool StoredOrder(const char* pszPort)
{
    auto shop = OpenEndpoint(pszPort, "shop", 1, "warehouse");
    if (!shop)
        return false;
    CQzFrame order;
    order.SetString("order.customer", "Ada Lovelace");
    order.SetString("order.lines.0.item", "difference engine");
    order.SetLong("order.lines.0.qty", 2);
    CQzFrame put;
    // Asks the broker to store the message; a plain send reaches only connected peers.
    put.SetString("AsyncRequest", "PutAMessage");
    put.SetString("qz_message_id_param", "order-1001");
    long r = shop->Send(order, put);
    std::printf("shop       sends order-1001 to warehouse (not connected): %s\n", CodeName(r));
    if (r != qzSuccess)
        return false;

    auto warehouse = OpenEndpoint(pszPort, "warehouse", 1, "shop");
    if (!warehouse)
        return false;
    CQzFrame received;
    r = warehouse->Receive(received, CQzFrame());
    if (r != qzSuccess) {
        std::printf("warehouse  receive: %s\n", CodeName(r));
        return false;
    }
    long nQty = 0;
    received.GetLong("order.lines.0.qty", &nQty);
    std::printf("warehouse  got %s from %s: %ld x %s for %s\n", Text(received, "qz_message_id_param"),
                Text(received, "PeerName"), nQty, Text(received, "order.lines.0.item"),
                Text(received, "order.customer"));
    CQzFrame answer;
    answer.SetString("status", "shipped");
    // The empty parameters name no peer, so the answer goes to the endpoint's own peer, the "shop"
    // given to OpenEndpoint.
    r = warehouse->Send(answer, CQzFrame());
    CQzFrame reply;
    if (r == qzSuccess)
        r = shop->Receive(reply, CQzFrame());
    std::printf("shop       hears back: %s (%s)\n", r == qzSuccess ? Text(reply, "status") : "nothing", CodeName(r));
    return r == qzSuccess;
}

// Each endpoint names the other as its peer, and both are opened before the check, so a failure of
// either is printed.
bool FixedPeers(const char* pszPort)
{
    auto clock = OpenEndpoint(pszPort, "clock", 0, "display");
    auto display = OpenEndpoint(pszPort, "display", 0, "clock");
    if (!clock || !display)
        return false;
    CQzFrame tick;
    tick.SetDate("time", CQzDateTime());
    long r = clock->Send(tick, CQzFrame());
    CQzFrame shown;
    display->SetTimeout(5000);
    if (r == qzSuccess)
        r = display->Receive(shown, CQzFrame());
    CQzDateTime t;
    shown.GetDate("time", &t);
    std::printf("display    shows the clock's time %s: %s\n", static_cast<const char*>(t.Format()), CodeName(r));
    // Only one tick was sent, so this second Receive has nothing to take and runs into the
    // shortened timeout.
    display->SetTimeout(200);
    long nEmpty = display->Receive(shown, CQzFrame());
    std::printf("display    waits 200 ms for more: %s, still connected: %s\n", CodeName(nEmpty),
                display->IsConnected(FALSE) ? "yes" : "no");
    // The timeout is the expected outcome here; any other code, even a second frame, fails the
    // scenario.
    return r == qzSuccess && nEmpty == qzTimeout;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: broker_tour PORT\n");
        return 2;
    }
    // FixedPeers is skipped when StoredOrder fails.
    bool bOk = StoredOrder(argv[1]) && FixedPeers(argv[1]);
    std::printf(bOk ? "broker tour done\n" : "broker tour FAILED\n");
    return bOk ? 0 : 1;
}
