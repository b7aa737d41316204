// Asynchronous endpoints and stored messages: the endpoint "warehouse" leaves messages for the
// endpoint "shop" while the shop is away; the shop connects later, looks at the oldest message
// without taking it, collects them all, and has one withdrawn by its identifier.
//
//     async_messages BROKER_ADDRESS BROKER_PORT       e.g. async_messages 127.0.0.1 23789
//
// In the asynchronous mode an endpoint is bound to no peer: every Send and Receive names its
// peer (per call with "qz_peer_name_param", or the endpoint's own peer name), and may carry a
// request for the broker in "AsyncRequest": "PutAMessage" stores a message for a peer that is
// not connected, "RemoveAMessage" withdraws stored messages.
#include <cstdio>

#include "example_endpoints.h"

namespace {

// Leaves one stock notice for the shop, stored by the broker until the shop takes it.
bool LeaveNotice(CQzCppEndpoint& warehouse, const char* pszId, const char* pszItem, long nCount)
{
    CQzFrame notice, params;
    notice.SetString("stock.item", pszItem);
    notice.SetLong("stock.count", nCount);
    notice.SetString(QZ_ARRAY_OF_PEER_NAME, "");  // asks which peers the message reached
    params.SetString(QZ_PARAM_PEER_NAME, "shop");
    params.SetString(QZ_PARAM_MESSAGE_ID, pszId);
    params.SetString(QZ_ASYNC_REQUEST, QZ_REQUEST_PUT_MESSAGE);
    if (!ExampleCheck("leave", warehouse.Send(notice, params), warehouse))
        return false;
    CQzString reached;
    notice.GetString("ArrayOfPeerName.0", &reached);
    std::printf("warehouse left %s for %s: %ld %s\n", pszId, static_cast<const char*>(reached), nCount, pszItem);
    return true;
}

// Receives the oldest message from any warehouse endpoint ("ware*"); bLeave keeps it stored.
long TakeNotice(CQzCppEndpoint& shop, BOOL bLeave)
{
    CQzFrame notice, params;
    params.SetString(QZ_PARAM_PEER_NAME, "ware*");
    if (bLeave)
        params.SetBool(QZ_LEAVE_MESSAGE, TRUE);
    long r = shop.Receive(notice, params);
    if (r != qzSuccess)
        return r;
    CQzString from, id, item;
    long nCount = 0;
    notice.GetString(QZ_PEER_NAME, &from);  // the sender, added by Receive
    notice.GetString(QZ_PARAM_MESSAGE_ID, &id);
    notice.GetString("stock.item", &item);
    notice.GetLong("stock.count", &nCount);
    std::printf("shop %s %s from %s: %ld %s\n", bLeave ? "looked at" : "took", static_cast<const char*>(id),
                static_cast<const char*>(from), nCount, static_cast<const char*>(item));
    return qzSuccess;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!ExampleArguments(argc, argv))
        return 2;
    const char* pszSecond = ExampleSecondPort(argc, argv);
    CQzFrame none;
    CQzCppEndpoint warehouse(ExampleParameters(QZ_CHANNEL_TCP, argv[1], argv[2], "warehouse"));
    if (!ExampleCheck("warehouse open", warehouse.Open(none), warehouse))
        return 1;

    // A plain send reaches only connected peers; the shop is not there yet.
    CQzFrame hello, toShop;
    toShop.SetString(QZ_PARAM_PEER_NAME, "shop");
    std::printf("plain send to the absent shop: %s\n", ExampleCodeName(warehouse.Send(hello, toShop)));

    if (!LeaveNotice(warehouse, "notice-1", "bolts", 500) || !LeaveNotice(warehouse, "notice-2", "nuts", 80) ||
        !LeaveNotice(warehouse, "notice-3", "washers", 10))
        return 1;

    CQzCppEndpoint shop(ExampleParameters(QZ_CHANNEL_TCP, argv[1], pszSecond, "shop"));
    if (!ExampleCheck("shop open", shop.Open(none), shop))
        return 1;

    // The third notice is withdrawn by its identifier before the shop collects the rest.
    CQzFrame removal, removeParams;
    removeParams.SetString(QZ_PARAM_PEER_NAME, "warehouse");
    removeParams.SetString(QZ_ASYNC_REQUEST, QZ_REQUEST_REMOVE_MESSAGE);
    removeParams.SetString(QZ_ASYNC_REQUEST_DATA, "notice-3");
    std::printf("shop removes notice-3: %s\n", ExampleCodeName(shop.Receive(removal, removeParams)));

    if (!ExampleCheck("look", TakeNotice(shop, TRUE), shop))
        return 1;
    long r;
    while ((r = TakeNotice(shop, FALSE)) == qzSuccess) {
    }
    // An empty queue is the broker's answer, not a broken session.
    std::printf("no more notices: %s, still connected: %s\n", ExampleCodeName(r), shop.IsConnected(FALSE) ? "yes" : "no");
    return r == qzNoDataInQueue ? 0 : 1;
}
