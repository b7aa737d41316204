// Two endpoints on the local pipe instead of TCP: the broker address is "." (or this host's
// name) and the port field holds the pipe's name, "Default^Broker^QZ" unless the broker was
// given another with --pipe. The pipe is a Unix-domain socket in $QZ_PIPE_DIR (else
// /tmp/qz-pipes); the broker and its clients must see the same folder.
//
//     pipe_exchange [PIPE_NAME]
//
// Both endpoints, "north" and "south", run in this one process.
#include <cstdio>

#include "example_endpoints.h"

int main(int argc, char** argv)
{
    if (argc > 2) {
        std::fprintf(stderr, "usage: %s [PIPE_NAME]\n", argv[0]);
        return 2;
    }
    const char* pszPipe = argc == 2 ? argv[1] : "Default^Broker^QZ";
    CQzCppEndpoint north(ExampleParameters(QZ_CHANNEL_PIPE, ".", pszPipe, "north"));
    CQzCppEndpoint south(ExampleParameters(QZ_CHANNEL_PIPE, ".", pszPipe, "south"));
    if (!ExampleCheck("north open", north.Open(CQzFrame()), north) ||
        !ExampleCheck("south open", south.Open(CQzFrame()), south))
        return 1;
    CQzString channel;
    std::printf("north and south are connected over the %s channel \"%s\"\n",
                static_cast<const char*>(north.GetChannelName(channel)), pszPipe);

    CQzFrame note;
    note.SetString("text", "over the pipe");
    if (!ExampleCheck("north send", north.Send(note, ExamplePeer("south")), north))
        return 1;
    std::printf("north sent \"over the pipe\" to south\n");
    CQzFrame got;
    if (!ExampleCheck("south receive", south.Receive(got, ExamplePeer("north")), south))
        return 1;
    std::printf("south received \"%s\" from %s\n", static_cast<const char*>(ExampleText(got, "text")),
                static_cast<const char*>(ExampleText(got, QZ_PEER_NAME)));
    return 0;
}
