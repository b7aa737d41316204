// The command line of qzcli: the command, the broker to reach (options, else QZ_BROKER and
// QZ_PASSWORD from the environment), and what the command sends or receives.
#pragma once

#include <string>
#include <vector>

// Where the broker is and how to log in.
struct SQzCliBroker {
    std::string strAddress;  // empty: 127.0.0.1 (".", the local host, for a pipe)
    std::string strPort;     // empty: the channel's default (23789, or the pipe "Default^Broker^QZ")
    long nChannelType = 0;
    std::string strPasswordFile;
    long nTimeout = 5000;  // connect and transfer time-out, milliseconds
    bool bTls = false;            // TLS on tcp, http and smtp
    std::string strTlsCaFile;     // empty: the system's trusted CAs
    std::string strTlsServerName; // empty: the broker address
    std::string strTlsCertFile;   // a client certificate, with its key
    std::string strTlsKeyFile;
};

struct SQzCliArguments {
    std::string strCommand;
    SQzCliBroker broker;
    std::string strTo;    // send, request: the peer
    std::string strAs;    // the endpoint's own name; empty: "qzcli-<pid>"
    std::string strFrom;  // receive, peek, remove: the peers taken from (a pattern); empty: "*"
    std::string strId;    // send: the message identifier; remove: only this message
    bool bStore = false;
    bool bJson = false;
    long nCount = 1;
    long nWait = -1;  // milliseconds; -1: the command's default
    std::vector<std::string> sets;  // "path=value"
    std::string strFrame;           // FRAME: a file, "-" for standard input; empty: none
    bool bHelp = false;
};

// Parses argv[1..]; throws CQzToolError (qzExitUsage) naming the fault. QZ_BROKER
// ("host:port") gives the address and the port that no option gives, on every channel but the
// pipe.
SQzCliArguments QzParseCliArguments(int argc, char** argv);

// The password of the login: the first line of --password-file, else QZ_PASSWORD, else empty.
// Throws CQzToolError (qzExitUnreadable) when the file cannot be read.
std::string QzCliPassword(const SQzCliBroker& broker);
