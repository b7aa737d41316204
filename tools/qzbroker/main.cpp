// qzbroker: runs the broker, adds a user to a credentials file ("passwd"), or reads a
// database offline ("queues", "set-aside").
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "qzbroker/QzBrokerConfig.h"
#include "qzbroker/QzBrokerLog.h"
#include "qzbroker/QzBrokerServer.h"
#include "qzbroker/QzCredentials.h"
#include "qzbroker/QzStoreReport.h"
#include "qzbroker/platform/QzSignals.h"
#include "qzbroker/platform/QzTextFile.h"
#include "qzbroker/platform/QzWakeEvent.h"

namespace {

const char* const PASSWD_USAGE =
    "usage: qzbroker passwd --credentials FILE --user NAME [--iterations N]\n"
    "Adds NAME to the credentials file, or replaces its entry, with the password read from the\n"
    "first line of standard input.\n"
    "  --credentials FILE  the credentials file the broker reads\n"
    "  --user NAME         the endpoint name the password is for\n"
    "  --iterations N      hash rounds (600000)\n";

const char* const QUEUES_USAGE =
    "usage: qzbroker queues --db FILE\n"
    "Lists the queues of a broker's database, read only: name, depth, arrival of the oldest (UTC).\n";

const char* const SET_ASIDE_USAGE =
    "usage: qzbroker set-aside --db FILE [--export DIR]\n"
    "Lists the messages set aside in a broker's database, read only: number, recipient, sender,\n"
    "message identifier, arrival (UTC), bytes. With --export each frame is also written to the\n"
    "existing folder DIR as set-aside-NUMBER.qzb, which qzframe reads.\n";

// A usage error: one line saying what was wrong, one pointing to the help.
int UsageError(const std::string& program, const std::string& error)
{
    QzWriteStderr(program + ": " + error + "\nTry \"" + program + " --help\" for the options.\n");
    return 1;
}

struct SPasswdArgs {
    std::string strPath;
    std::string strUser;
    int nIterations = QZ_DEFAULT_PASSWORD_ITERATIONS;
};

bool ParseIterations(const std::string& text, int* pn)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *pn = std::atoi(text.c_str());
    return true;
}

// Reads "--option value" pairs of the known options into *pValues: "" when they are well formed,
// else what was wrong with them.
std::string ParseOptions(const std::vector<std::string>& args, const std::vector<std::string>& known,
                         std::map<std::string, std::string>* pValues)
{
    for (size_t i = 0; i < args.size(); i += 2) {
        const std::string& option = args[i];
        if (std::find(known.begin(), known.end(), option) == known.end())
            return "unknown option " + option;
        if (i + 1 >= args.size())
            return "option " + option + " needs a value";
        (*pValues)[option] = args[i + 1];
    }
    return std::string();
}

// "" when the arguments are complete, else what was wrong with them.
std::string ParsePasswdArgs(const std::vector<std::string>& args, SPasswdArgs* p)
{
    std::map<std::string, std::string> values;
    std::string error = ParseOptions(args, {"--credentials", "--user", "--iterations"}, &values);
    if (!error.empty())
        return error;
    p->strPath = values["--credentials"];
    p->strUser = values["--user"];
    if (values.count("--iterations") > 0 && !ParseIterations(values["--iterations"], &p->nIterations))
        return "bad value \"" + values["--iterations"] + "\" for --iterations";
    if (p->strPath.empty())
        return "--credentials FILE is missing";
    if (p->strUser.empty())
        return "--user NAME is missing";
    return std::string();
}

// "qzbroker queues --db FILE" and "qzbroker set-aside --db FILE [--export DIR]": the store read
// offline.
int StoreReport(const std::string& command, const std::vector<std::string>& args)
{
    const std::string program = "qzbroker " + command;
    const bool bSetAside = command == "set-aside";
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        QzWriteStdout(bSetAside ? SET_ASIDE_USAGE : QUEUES_USAGE);
        return 0;
    }
    std::map<std::string, std::string> values;
    std::vector<std::string> known = {"--db"};
    if (bSetAside)
        known.push_back("--export");
    std::string error = ParseOptions(args, known, &values);
    if (error.empty() && values["--db"].empty())
        error = "--db FILE is missing";
    if (!error.empty())
        return UsageError(program, error);
    std::string out;
    int r = bSetAside ? QzReportSetAside(values["--db"], values["--export"], &out, &error)
                      : QzReportQueues(values["--db"], &out, &error);
    QzWriteStdout(out);
    if (r != 0)
        QzWriteStderr(program + ": " + error + "\n");
    return r;
}

int Passwd(const std::vector<std::string>& args)
{
    const std::string program = "qzbroker passwd";
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        QzWriteStdout(PASSWD_USAGE);
        return 0;
    }
    SPasswdArgs parsed;
    std::string error = ParsePasswdArgs(args, &parsed);
    if (!error.empty())
        return UsageError(program, error);
    // From standard input, so that it never shows in a process listing or a shell history.
    std::string password;
    if (!QzReadStdinLine(&password)) {
        QzWriteStderr(program + ": no password on standard input\n");
        return 1;
    }
    if (password.empty()) {
        QzWriteStderr(program + ": the password is empty\n");
        return 1;
    }
    if (!CQzCredentials::AddUser(parsed.strPath, parsed.strUser, password, parsed.nIterations, &error)) {
        QzWriteStderr(program + ": " + error + "\n");
        return 1;
    }
    QzWriteStdout(program + ": user " + parsed.strUser + " stored in " + parsed.strPath + "\n");
    return 0;
}

// The log file is opened for each line, so a rotated file is followed at once; SIGHUP tells
// whether the new one can be written.
void ReopenLog(CQzBrokerLog& log)
{
    std::string error;
    if (log.CheckDestination(&error))
        log.Info("log file reopened (SIGHUP)");
    else
        QzWriteStderr("qzbroker: " + error + "\n");
}

// Runs until SIGINT or SIGTERM; the listening lines on standard output tell a script (or a
// test that asked for port 0) where to connect.
int RunBroker(const SQzBrokerSettings& settings)
{
    CQzBrokerLog log(settings.nLogLevel, settings.strLogFile);
    std::string error;
    if (!log.CheckDestination(&error)) {
        QzWriteStderr("qzbroker: " + error + "\n");
        return 2;
    }
    CQzWakeEvent stop;
    QzInstallStopSignals(&stop);
    CQzBrokerServer server(settings, log);
    int nStatus = server.Start(&error);
    if (nStatus != 0) {
        log.Error(error);
        // Whoever started it sees why, even when the log goes to a file.
        if (!settings.strLogFile.empty())
            QzWriteStderr("qzbroker: " + error + "\n");
        return nStatus;
    }
    log.Info("started");
    if (settings.bMonitor)
        QzWriteStdout("qzbroker: listening on monitor " + settings.strMonitorListen + ":" +
                      std::to_string(server.MonitorPort()) + "\n");
    if (settings.bTcp)
        QzWriteStdout("qzbroker: listening on tcp " + settings.strListen + ":" + std::to_string(server.TcpPort()) +
                      "\n");
    if (settings.bTls)
        QzWriteStdout("qzbroker: listening on tls " + settings.strListen + ":" + std::to_string(server.TlsPort()) + "\n");
    if (settings.bPipe)
        QzWriteStdout("qzbroker: listening on pipe " + settings.strPipe + "\n");
    if (settings.bHttp)
        QzWriteStdout("qzbroker: listening on http " + settings.strListen + ":" + std::to_string(server.HttpPort()) + "\n");
    if (settings.bMail)
        QzWriteStdout("qzbroker: listening on mail " + settings.strListen + ":" + std::to_string(server.MailPort()) + "\n");
    while (!QzStopRequested()) {
        stop.Wait(-1);
        stop.Drain();
        if (QzTakeReopenRequest()) {
            ReopenLog(log);
            server.ReloadTls();
        }
    }
    log.Info("stopping on a signal");
    server.Stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "passwd")
        return Passwd(std::vector<std::string>(args.begin() + 1, args.end()));
    if (!args.empty() && (args[0] == "queues" || args[0] == "set-aside"))
        return StoreReport(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        QzWriteStdout(CQzBrokerConfig::Usage());
        return 0;
    }
    if (!args.empty() && args[0] == "--version") {
        QzWriteStdout(std::string("qzbroker ") + QZ_TOOLS_VERSION + "\n");
        return 0;
    }
    CQzBrokerConfig config;
    std::string error;
    if (!config.ParseArgs(args, &error))
        return UsageError("qzbroker", error);
    return RunBroker(config.Settings());
}
