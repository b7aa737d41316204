// qzcli: the broker from the command line, for tests and scripts. Sends frames, receives and
// prints them, asks a peer and waits for its answer, and looks at or removes stored messages.
#include <clocale>
#include <cstring>
#include <iostream>
#include <string>

#include "QzCliArguments.h"
#include "QzCliCommands.h"
#include "QzCliSession.h"
#include "qzjson/QzToolError.h"
#include "qzkernel/QzException.h"

namespace {

// Printed by main in two places. The defaults and exit codes listed here are plain text that
// nothing ties to the code, so a change to an option, a default or SQzCliArguments' meaning of one
// has to be repeated here.
const char kProgramHelp[] =
    "Usage: qzcli COMMAND [OPTIONS] [FRAME]\n"
    "Sends and receives frames through a broker.\n"
    "\n"
    "Commands:\n"
    "  send --to PEER [--as NAME] [--store] [--id ID] FRAME\n"
    "                   send one frame to a connected PEER; --store keeps it for PEER\n"
    "                   as a stored message, connected or not\n"
    "  receive --as NAME [--from PEER] [--count N] [--wait MS] [--json]\n"
    "                   take frames sent to NAME and print them\n"
    "  request --to PEER [--as NAME] [--wait MS] [--json] FRAME\n"
    "                   send to a connected PEER and print its answer\n"
    "  peek --as NAME [--from PEER] [--json]\n"
    "                   print the oldest message for NAME, leaving it stored\n"
    "  remove --as NAME [--from PEER] [--id ID]\n"
    "                   remove the messages for NAME (only message ID with --id)\n"
    "\n"
    "FRAME is a file the kit wrote, its typed JSON form (as \"qzframe json\" writes it), \"-\"\n"
    "for either on standard input, or given with --set path=value options, on top of a FRAME\n"
    "or alone: a String, or long:N, double:X, bool:true|false, date:YYYY-MM-DD[THH:MM:SS],\n"
    "string:TEXT.\n"
    "\n"
    "Broker (every command):\n"
    "  --broker HOST        broker address (127.0.0.1; \".\" or the host name for a pipe)\n"
    "  --port PORT          TCP port (23789), or the pipe name (Default^Broker^QZ)\n"
    "  --channel TYPE       tcp, pipe, http or smtp (tcp)\n"
    "  --password-file FILE the login password is the file's first line; else QZ_PASSWORD\n"
    "  --timeout MS         connect and transfer time-out (5000)\n"
    "  --tls                TLS on tcp, http and smtp; the broker's certificate is always checked\n"
    "  --tls-ca FILE        the CAs to trust (PEM); the system's when not given\n"
    "  --tls-server-name N  the name the certificate must carry (the broker address)\n"
    "  --tls-cert FILE, --tls-key FILE  a client certificate and its key\n"
    "  QZ_BROKER=host:port  the address and port when no option gives them (not for a pipe)\n"
    "\n"
    "Names: --as NAME is the endpoint's name (qzcli-<pid> when not given); PEER patterns hold\n"
    "'*' (--from defaults to \"*\", every sender). Received frames are the kit's dump text, or\n"
    "with --json one line of typed JSON each; the broker adds the sender as \"PeerName\".\n"
    "--wait is how long receive (0) and request (5000) wait for a frame.\n"
    "\n"
    "Exit status: 0 done, 1 internal error, 2 usage, 3 unreadable FRAME or password file,\n"
    "4 malformed FRAME or --set, 5 output not written, 6 no session (no broker, login refused),\n"
    "7 refused or broken exchange, 8 nothing arrived or nothing was there.\n";

// Writes to standard error, so that a script reading frames from standard output does not find the
// message among them. It hands nExitCode back so that main can report and return in one statement.
int Fail(const std::string& where, const std::string& text, int nExitCode)
{
    std::cerr << where << ": " << text << "\n";
    if (nExitCode == qzExitUsage)
        std::cerr << "Try \"qzcli --help\".\n";
    return nExitCode;
}

}  // namespace

// Failures of a command arrive here as exceptions, and each handler picks the exit code; coming
// past the try block means success. Only LC_CTYPE is taken from the environment, so the C
// library's number formatting keeps the decimal point of the "C" locale.
int main(int argc, char** argv)
{
    // Narrow texts are in the user's character set, as the kit converts them.
    std::setlocale(LC_CTYPE, "");
    // Help and version are answered before the parser runs, so they need no valid command line.
    // Only the first argument is looked at here; a help request that the parser finds comes back
    // as bHelp.
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::cout << kProgramHelp;
        return qzExitSuccess;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "qzcli " << QZ_TOOLS_VERSION << "\n";
        return qzExitSuccess;
    }
    // Built ahead of the try block because the handlers need it, for the parser's refusals too: a
    // failing send is told as "qzcli send: ...", and a call without arguments as "qzcli: ...".
    std::string where = argc >= 2 ? std::string("qzcli ") + argv[1] : "qzcli";
    try {
        SQzCliArguments args = QzParseCliArguments(argc, argv);
        if (args.bHelp) {
            std::cout << kProgramHelp;
            return qzExitSuccess;
        }
        QzRunCliCommand(args);
    } catch (const CQzToolError& e) {
        return Fail(e.GetExitCode() == qzExitUsage && argc < 2 ? "qzcli" : where, e.what(), e.GetExitCode());
    } catch (CQzException* e) {
        // This exception is thrown by pointer, so the handler has to release it. The text is put
        // together before Delete because the message and the code are read from the object; a null
        // message is passed on as an empty text.
        std::string text = QzDescribeFailure("internal error", e->GetMessage() ? e->GetMessage() : "", e->GetCode());
        e->Delete();
        return Fail(where, text, qzExitFailure);
    } catch (const std::exception& e) {
        // Catches what the standard library throws, such as a failed allocation, so that the tool
        // still ends with a message and an exit code instead of being terminated.
        return Fail(where, std::string("internal error: ") + e.what(), qzExitFailure);
    }
    return qzExitSuccess;
}
