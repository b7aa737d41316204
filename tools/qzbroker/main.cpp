// qzbroker: runs the broker, or adds a user to a credentials file ("passwd").
#include <string>
#include <vector>

#include "qzbroker/QzBrokerConfig.h"
#include "qzbroker/QzBrokerLog.h"
#include "qzbroker/QzBrokerServer.h"
#include "qzbroker/QzCredentials.h"
#include "qzbroker/platform/QzSignals.h"
#include "qzbroker/platform/QzTextFile.h"
#include "qzbroker/platform/QzWakeEvent.h"

namespace {

int Passwd(const std::vector<std::string>& args)
{
    std::string path, user, error;
    int nIterations = QZ_DEFAULT_PASSWORD_ITERATIONS;
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--credentials")
            path = args[i + 1];
        else if (args[i] == "--user")
            user = args[i + 1];
        else if (args[i] == "--iterations")
            nIterations = std::atoi(args[i + 1].c_str());
        else
            path.clear(), i = args.size();
    }
    if (path.empty() || user.empty() || args.size() % 2 != 0) {
        QzWriteStderr(CQzBrokerConfig::Usage());
        return 1;
    }
    // From standard input, so that it never shows in a process listing or a shell history.
    std::string password;
    if (!QzReadStdinLine(&password)) {
        QzWriteStderr("qzbroker passwd: no password on standard input\n");
        return 1;
    }
    if (!CQzCredentials::AddUser(path, user, password, nIterations, &error)) {
        QzWriteStderr("qzbroker passwd: " + error + "\n");
        return 1;
    }
    QzWriteStdout("qzbroker passwd: user " + user + " stored in " + path + "\n");
    return 0;
}

// Runs until SIGINT or SIGTERM; the listening lines on standard output tell a script (or a
// test that asked for port 0) where to connect.
int RunBroker(const SQzBrokerSettings& settings)
{
    CQzBrokerLog log(settings.nLogLevel, settings.strLogFile);
    CQzWakeEvent stop;
    QzInstallStopSignals(&stop);
    CQzBrokerServer server(settings, log);
    std::string error;
    int nStatus = server.Start(&error);
    if (nStatus != 0) {
        log.Error(error);
        return nStatus;
    }
    log.Info("started");
    if (settings.bTcp)
        QzWriteStdout("qzbroker: listening on tcp " + settings.strListen + ":" + std::to_string(server.TcpPort()) +
                      "\n");
    if (settings.bPipe)
        QzWriteStdout("qzbroker: listening on pipe " + settings.strPipe + "\n");
    if (settings.bHttp)
        QzWriteStdout("qzbroker: listening on http " + settings.strListen + ":" + std::to_string(server.HttpPort()) + "\n");
    if (settings.bMail)
        QzWriteStdout("qzbroker: listening on mail " + settings.strListen + ":" + std::to_string(server.MailPort()) + "\n");
    while (!QzStopRequested())
        stop.Wait(-1);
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
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        QzWriteStdout(CQzBrokerConfig::Usage());
        return 0;
    }
    CQzBrokerConfig config;
    std::string error;
    if (!config.ParseArgs(args, &error)) {
        QzWriteStderr("qzbroker: " + error + "\n" + CQzBrokerConfig::Usage());
        return 1;
    }
    return RunBroker(config.Settings());
}
