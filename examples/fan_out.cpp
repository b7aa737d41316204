// One frame to many peers: in the asynchronous mode a peer name may be a pattern in which
// '*' matches any run of characters. "hq" sends a price list to "sales*", which reaches the
// connected endpoints "sales-east" and "sales-west" but not "support", then a notice to "*",
// which reaches every connected endpoint but the sender. A frame holding "ArrayOfPeerName"
// gets back the names it reached.
//
//     fan_out BROKER_ADDRESS BROKER_PORT
//
// The four endpoints run in this one process.
#include <cstdio>
#include <string>

#include "example_endpoints.h"

namespace {

// Sends to the pattern and prints whom the frame reached.
bool SendTo(CQzCppEndpoint& hq, const char* pszPattern, const char* pszText)
{
    CQzFrame frame;
    frame.SetString("text", pszText);
    frame.SetString(QZ_ARRAY_OF_PEER_NAME, "");  // asks for the names reached
    if (!ExampleCheck("hq send", hq.Send(frame, ExamplePeer(pszPattern)), hq))
        return false;
    CQzArray reached;
    frame.GetArray(QZ_ARRAY_OF_PEER_NAME, &reached);
    std::printf("hq sent \"%s\" to \"%s\", which reached %ld endpoint(s)\n", pszText, pszPattern,
                reached.GetCount());
    return true;
}

// Prints every frame waiting for the endpoint, and how many there were.
int TakeAll(CQzCppEndpoint& endpoint, const char* pszName)
{
    int nFrames = 0;
    CQzFrame frame;
    while (endpoint.Receive(frame, ExamplePeer("hq")) == qzSuccess) {
        std::printf("%s received \"%s\" from %s\n", pszName, static_cast<const char*>(ExampleText(frame, "text")),
                    static_cast<const char*>(ExampleText(frame, QZ_PEER_NAME)));
        ++nFrames;
        frame = CQzFrame();
    }
    return nFrames;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!ExampleArguments(argc, argv))
        return 2;
    const char* pszSecond = ExampleSecondPort(argc, argv);
    const char* const names[] = {"hq", "sales-east", "sales-west", "support"};
    CQzCppEndpoint hq(ExampleParameters(QZ_CHANNEL_TCP, argv[1], argv[2], names[0]));
    CQzCppEndpoint east(ExampleParameters(QZ_CHANNEL_TCP, argv[1], pszSecond, names[1]));
    CQzCppEndpoint west(ExampleParameters(QZ_CHANNEL_TCP, argv[1], argv[2], names[2]));
    CQzCppEndpoint support(ExampleParameters(QZ_CHANNEL_TCP, argv[1], pszSecond, names[3]));
    CQzCppEndpoint* endpoints[] = {&hq, &east, &west, &support};
    for (int i = 0; i < 4; ++i) {
        if (!ExampleCheck(names[i], endpoints[i]->Open(CQzFrame()), *endpoints[i]))
            return 1;
    }
    if (!SendTo(hq, "sales*", "price list") || !SendTo(hq, "*", "office closed on Friday"))
        return 1;
    CQzFrame none;
    long r = hq.Send(none, ExamplePeer("warehouse*"));
    std::printf("hq sent to \"warehouse*\": %s\n", ExampleCodeName(r));
    // Each sales endpoint got both frames, support only the notice to everyone.
    bool bAll = TakeAll(east, names[1]) == 2;
    bAll = TakeAll(west, names[2]) == 2 && bAll;
    bAll = TakeAll(support, names[3]) == 1 && bAll;
    return bAll && r == qzNoPeerNameMatching ? 0 : 1;
}
