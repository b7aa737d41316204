/*
 * Turns argv into an SQzCliArguments and finds the login password. The first word must be a known
 * command; after it, each word that begins with '-' is looked up in kOptions, which tells whether
 * the command takes it and whether it uses up the next word, and Apply stores it. The one word
 * left over becomes the frame. Completeness is checked after the loop, and QZ_BROKER is read last,
 * so that it fills only what the options left empty. Bad usage leaves as a CQzToolError with
 * qzExitUsage.
 */
#include "QzCliArguments.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "qzjson/QzToolError.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzCallingEndpoint.h"

namespace {

const char* const kCommands[] = {"send", "receive", "request", "peek", "remove"};

// Which options a command takes.
struct SOption {
    const char* pszName;
    const char* pszCommands;  // the commands, blank-separated; null: every command
    bool bValue;
};
// An option needs a row here and a branch in Apply or ApplyTls. With a row alone it would be
// accepted and have no effect, since ApplyTls passes over names it does not know.
const SOption kOptions[] = {
    {"--broker", nullptr, true},          {"--port", nullptr, true},
    {"--channel", nullptr, true},         {"--password-file", nullptr, true},
    {"--timeout", nullptr, true},         {"--as", nullptr, true},
    {"--to", "send request", true},       {"--from", "receive peek remove", true},
    {"--id", "send remove", true},        {"--store", "send", false},
    {"--json", "receive request peek", false}, {"--count", "receive", true},
    {"--wait", "receive request", true},  {"--set", "send request", true},
    {"--tls", nullptr, false},            {"--tls-ca", nullptr, true},
    {"--tls-server-name", nullptr, true}, {"--tls-cert", nullptr, true},
    {"--tls-key", nullptr, true},
};

[[noreturn]] void UsageFault(const std::string& text)
{
    throw CQzToolError(qzExitUsage, text);
}

bool Takes(const SOption& option, const std::string& command)
{
    if (!option.pszCommands)
        return true;
    // The blanks around both the list and the command make this a whole-word match: " send " is
    // found in " send request ", while a mere part of a name is not.
    std::string list = std::string(" ") + option.pszCommands + " ";
    return list.find(" " + command + " ") != std::string::npos;
}

long ParseNumber(const std::string& option, const std::string& text, long nMin, long nMax)
{
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // otherwise look like a bad number.
    errno = 0;
    char* pszEnd = nullptr;
    long long n = std::strtoll(text.c_str(), &pszEnd, 10);
    // strtoll stops at the first character it cannot use: "12x" leaves pszEnd at 'x' and is
    // refused. Empty text would pass that test with the value 0, so it is refused on its own.
    if (text.empty() || *pszEnd != '\0' || errno != 0 || n < nMin || n > nMax)
        UsageFault(option + ": expected a number from " + std::to_string(nMin) + " to " + std::to_string(nMax) +
                   ", got \"" + text + "\"");
    return static_cast<long>(n);
}

long ParseChannel(const std::string& text)
{
    struct SChannel {
        const char* pszName;
        long nType;
    };
    const SChannel channels[] = {
        {"tcp", QZ_CHANNEL_TCP}, {"pipe", QZ_CHANNEL_PIPE}, {"http", QZ_CHANNEL_HTTP}, {"smtp", QZ_CHANNEL_SMTP}};
    for (const SChannel& c : channels) {
        if (text == c.pszName)
            return c.nType;
    }
    UsageFault("--channel: expected tcp, pipe, http or smtp, got \"" + text + "\"");
}

// "host:port" (the port after the last ':'), for what the options leave open. A pipe is
// named in other terms, so the variable does not apply to it.
void ApplyBrokerVariable(SQzCliBroker& broker)
{
    const char* psz = std::getenv("QZ_BROKER");
    if (!psz || !*psz || broker.nChannelType == QZ_CHANNEL_PIPE)
        return;
    std::string text = psz;
    size_t n = text.rfind(':');
    // Tested even when --broker and --port leave nothing open, so a malformed variable still stops
    // the command. "a:b:4000" splits into "a:b" and "4000"; ":4000" and "host:" are refused.
    if (n == std::string::npos || n == 0 || n + 1 == text.size())
        UsageFault("QZ_BROKER: expected host:port, got \"" + text + "\"");
    if (broker.strAddress.empty())
        broker.strAddress = text.substr(0, n);
    if (broker.strPort.empty())
        broker.strPort = text.substr(n + 1);
}

const SOption* FindOption(const std::string& name)
{
    for (const SOption& option : kOptions) {
        if (name == option.pszName)
            return &option;
    }
    return nullptr;
}

void ApplyTls(SQzCliBroker& broker, const std::string& name, const std::string& value)
{
    if (name == "--tls")
        broker.bTls = true;
    else if (name == "--tls-ca")
        broker.strTlsCaFile = value;
    else if (name == "--tls-server-name")
        broker.strTlsServerName = value;
    else if (name == "--tls-cert")
        broker.strTlsCertFile = value;
    else if (name == "--tls-key")
        broker.strTlsKeyFile = value;
}

// Stores one option that the table has already accepted for the command. A repeated option
// replaces its earlier value, while --set values gather in the order given. Numbers and channel
// names are checked here, so their faults are reported before any missing option.
void Apply(SQzCliArguments& args, const std::string& name, const std::string& value)
{
    if (name == "--broker")
        args.broker.strAddress = value;
    else if (name == "--port")
        args.broker.strPort = value;
    else if (name == "--channel")
        args.broker.nChannelType = ParseChannel(value);
    else if (name == "--password-file")
        args.broker.strPasswordFile = value;
    else if (name == "--timeout")
        args.broker.nTimeout = ParseNumber(name, value, 1, 3600000);
    else if (name == "--as")
        args.strAs = value;
    else if (name == "--to")
        args.strTo = value;
    else if (name == "--from")
        args.strFrom = value;
    else if (name == "--id")
        args.strId = value;
    else if (name == "--store")
        args.bStore = true;
    else if (name == "--json")
        args.bJson = true;
    else if (name == "--count")
        args.nCount = ParseNumber(name, value, 1, 1000000);
    else if (name == "--wait")
        args.nWait = ParseNumber(name, value, 0, 86400000);
    else if (name == "--set")
        args.sets.push_back(value);
    else
        ApplyTls(args.broker, name, value);
}

// Tests the stored strings, not which options were seen, so --to with an empty value fails like a
// missing --to. For send and request a FRAME or one --set is enough, and both may be given.
void CheckComplete(const SQzCliArguments& args)
{
    const std::string& command = args.strCommand;
    if ((command == "send" || command == "request") && args.strTo.empty())
        UsageFault(command + ": --to PEER is needed");
    if ((command == "receive" || command == "peek" || command == "remove") && args.strAs.empty())
        UsageFault(command + ": --as NAME is needed");
    if ((command == "send" || command == "request") && args.strFrame.empty() && args.sets.empty())
        UsageFault(command + ": give a FRAME (a file, \"-\" for standard input) or --set path=value");
    if (command != "send" && command != "request" && !args.strFrame.empty())
        UsageFault(command + ": takes no FRAME, got \"" + args.strFrame + "\"");
}

}  // namespace

SQzCliArguments QzParseCliArguments(int argc, char** argv)
{
    SQzCliArguments args;
    if (argc < 2)
        UsageFault("no command given");
    args.strCommand = argv[1];
    bool bKnown = false;
    for (const char* pszCommand : kCommands)
        bKnown = bKnown || args.strCommand == pszCommand;
    if (!bKnown)
        UsageFault("unknown command \"" + args.strCommand + "\"");
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        // Returns before CheckComplete and ApplyBrokerVariable, so "send --help" works without
        // --to and with a malformed QZ_BROKER. Faults in the words before it are still reported.
        if (arg == "--help" || arg == "-h") {
            args.bHelp = true;
            return args;
        }
        if (arg == "--password")
            UsageFault("--password: a password is never given on the command line; use --password-file FILE "
                       "or the environment variable QZ_PASSWORD");
        // A lone "-" has size 1 and so is no option: it falls through and becomes the frame,
        // meaning standard input.
        if (arg.size() > 1 && arg[0] == '-') {
            const SOption* pOption = FindOption(arg);
            if (!pOption || !Takes(*pOption, args.strCommand))
                UsageFault(args.strCommand + ": unknown option \"" + arg + "\"");
            if (pOption->bValue && i + 1 >= argc)
                UsageFault(arg + " needs a value");
            // The next word is taken as the value whatever it looks like: "--as --json" names the
            // endpoint "--json", and the loop goes on after it.
            Apply(args, arg, pOption->bValue ? argv[++i] : "");
            continue;
        }
        if (!args.strFrame.empty())
            UsageFault(args.strCommand + ": one FRAME only, got \"" + args.strFrame + "\" and \"" + arg + "\"");
        args.strFrame = arg;
    }
    CheckComplete(args);
    ApplyBrokerVariable(args.broker);
    return args;
}

std::string QzCliPassword(const SQzCliBroker& broker)
{
    if (broker.strPasswordFile.empty()) {
        const char* psz = std::getenv("QZ_PASSWORD");
        return psz ? psz : "";
    }
    CQzBuffer bytes;
    long nCode = bytes.LoadFromFile(broker.strPasswordFile.c_str());
    if (nCode != qzSuccess)
        throw CQzToolError(qzExitUnreadable, QzDescribeFailure(broker.strPasswordFile, "cannot read", nCode));
    // A std::string must not be built from a null pointer, so a buffer without data is read as
    // empty text.
    std::string text(bytes.GetData() ? bytes.GetData() : "", static_cast<size_t>(bytes.GetLength()));
    // Cuts at the first CR or LF, so "abc\r\n" gives "abc". Without a line end find_first_of
    // returns npos and the whole text is kept; blanks count as part of the password.
    return text.substr(0, text.find_first_of("\r\n"));
}
