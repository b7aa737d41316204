/*
 * Turns command-line options and config files into the broker's settings. Both sources end in
 * Apply, which looks the key up in one table and runs that entry's function to check the text and
 * store it. ParseArgs first collects the options, then reads the config files, then applies the
 * remaining options, so the command line wins wherever it stands. The bool functions report
 * failure by returning false, and the public ones also fill an error text. Settings applied before
 * a failure stay applied, so the object should not be used after one.
 */
#include "qzbroker/QzBrokerConfig.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "qzbroker/platform/QzTextFile.h"

namespace {

// Caps numeric settings at 2147483647, so the accepted range is the same where long has 32 bits
// and where it has 64.
const long QZ_MAX_LONG_SETTING = INT32_MAX;

// Accepts a whole decimal number from nMin to QZ_MAX_LONG_SETTING and leaves *pn untouched on
// failure. With nMin 4096, "4096" passes, while "4095" and "4096k" fail.
bool ParseNumber(const std::string& value, long nMin, long* pn)
{
    // Without this test strtol would turn empty text into 0 with nothing left over, which would
    // pass where nMin is 0.
    if (value.empty())
        return false;
    char* pEnd = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise look like a bad number.
    errno = 0;
    long n = std::strtol(value.c_str(), &pEnd, 10);
    if (errno != 0 || *pEnd != '\0' || n < nMin || n > QZ_MAX_LONG_SETTING)
        return false;
    *pn = n;
    return true;
}

// The words are case-sensitive, so "True" is refused, and *pb keeps its value when no word
// matches.
bool ParseFlag(const std::string& value, bool* pb)
{
    if (value == "true" || value == "1" || value == "yes" || value == "on") {
        *pb = true;
        return true;
    }
    if (value == "false" || value == "0" || value == "no" || value == "off") {
        *pb = false;
        return true;
    }
    return false;
}

bool ParseLevel(const std::string& value, QzLogLevel* pLevel)
{
    // The position becomes the enum value, "error" giving 0 and "debug" 3, so this order must
    // follow that of QzLogLevel, and the loop bound must follow the number of names.
    static const char* const names[] = {"error", "warn", "info", "debug"};
    for (int i = 0; i < 4; ++i) {
        if (value == names[i]) {
            *pLevel = static_cast<QzLogLevel>(i);
            return true;
        }
    }
    return false;
}

// "off" switches a listener off; anything else is its value.
bool ParseSwitchable(const std::string& value, bool* pbOn)
{
    *pbOn = value != "off";
    // Empty text is refused, though by then *pbOn has been set to true.
    return !value.empty();
}

// Strips blanks, tabs and the carriage return that a CRLF file leaves before each line feed. For "
// a b \r" the first kept position is 2 and the last 4, so three characters, "a b", remain.
std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r");
    // Text made of blanks only ends here; substr would throw if given npos as its start.
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool ParsePort(const std::string& value, uint16_t* pnPort)
{
    long n = 0;
    // The range is checked before the cast to 16 bits, which would turn 65536 into 0. Port 0
    // itself is accepted.
    if (!ParseNumber(value, 0, &n) || n > 65535)
        return false;
    *pnPort = static_cast<uint16_t>(n);
    return true;
}

// For settings that must not be empty. Entries where empty text is meaningful assign the string
// themselves and return true.
bool SetText(const std::string& value, std::string* pstr)
{
    *pstr = value;
    return !value.empty();
}

// One setting: its key, whether it is a flag (an option without a value means "true"), and
// what applies its value.
struct SQzSettingKey {
    const char* pszKey;
    bool bFlag;
    // A plain function pointer, so the lambdas in the table cannot capture anything; they reach
    // the settings through s. False means the value was refused.
    bool (*pfnApply)(SQzBrokerSettings& s, const std::string& value);
};

// Adding a setting takes an entry here and a line in Usage. Keys carry no leading dashes and must
// be unique, since FindKey stops at the first match. "config" is absent on purpose: ParseArgs and
// ReadFile handle that word themselves.
const SQzSettingKey g_settingKeys[] = {
    {"listen", false, [](SQzBrokerSettings& s, const std::string& v) { return SetText(v, &s.strListen); }},
    {"port", false,
     [](SQzBrokerSettings& s, const std::string& v) {
         // "off" clears bTcp and skips ParsePort, which would refuse the word, so nPort keeps its
         // earlier value. "0" leaves the listener on with port 0.
         return ParseSwitchable(v, &s.bTcp) && (!s.bTcp || ParsePort(v, &s.nPort));
     }},
    {"pipe", false,
     [](SQzBrokerSettings& s, const std::string& v) {
         bool bOk = ParseSwitchable(v, &s.bPipe);
         // The name is stored only when the pipe is on, so "off" never becomes a pipe name and the
         // previous name survives.
         if (bOk && s.bPipe)
             s.strPipe = v;
         return bOk;
     }},
    {"monitor-port", false,
     [](SQzBrokerSettings& s, const std::string& v) {
         return ParseSwitchable(v, &s.bMonitor) && (!s.bMonitor || ParsePort(v, &s.nMonitorPort));
     }},
    {"monitor-listen", false, [](SQzBrokerSettings& s, const std::string& v) { return SetText(v, &s.strMonitorListen); }},
    {"db", false, [](SQzBrokerSettings& s, const std::string& v) { return SetText(v, &s.strDatabase); }},
    {"credentials", false,
     [](SQzBrokerSettings& s, const std::string& v) {
         // Empty text is allowed, so a command line can undo a file named in a config file with
         // "--credentials=".
         s.strCredentials = v;
         return true;
     }},
    {"buffsize", false,
     [](SQzBrokerSettings& s, const std::string& v) { return ParseNumber(v, QZ_BROKER_MIN_BUFFSIZE, &s.nBuffSize); }},
    {"queue-limit", false, [](SQzBrokerSettings& s, const std::string& v) { return ParseNumber(v, 1, &s.nQueueLimit); }},
    {"store-reserve-bytes", false,
     [](SQzBrokerSettings& s, const std::string& v) { return ParseNumber(v, 4096, &s.nStoreReserveBytes); }},
    {"max-sessions", false, [](SQzBrokerSettings& s, const std::string& v) { return ParseNumber(v, 1, &s.nMaxSessions); }},
    {"max-frame-bytes", false,
     [](SQzBrokerSettings& s, const std::string& v) { return ParseNumber(v, 4096, &s.nMaxFrameBytes); }},
    {"max-total-frame-bytes", false,
     [](SQzBrokerSettings& s, const std::string& v) { return ParseNumber(v, 4096, &s.nMaxTotalFrameBytes); }},
    {"max-total-decoded-bytes", false,
     [](SQzBrokerSettings& s, const std::string& v) { return ParseNumber(v, 4096, &s.nMaxTotalDecodedBytes); }},
    {"max-pending-logins", false,
     [](SQzBrokerSettings& s, const std::string& v) { return ParseNumber(v, 1, &s.nMaxPendingLogins); }},
    {"password-threads", false,
     [](SQzBrokerSettings& s, const std::string& v) { return ParseNumber(v, 1, &s.nPasswordThreads); }},
    {"password-queue", false,
     [](SQzBrokerSettings& s, const std::string& v) { return ParseNumber(v, 0, &s.nPasswordQueue); }},
    {"login-timeout", false, [](SQzBrokerSettings& s, const std::string& v) { return ParseNumber(v, 1, &s.nLoginTimeout); }},
    {"log-level", false, [](SQzBrokerSettings& s, const std::string& v) { return ParseLevel(v, &s.nLogLevel); }},
    {"log-file", false,
     [](SQzBrokerSettings& s, const std::string& v) {
         s.strLogFile = v;
         return true;
     }},
    {"debug-frames", true, [](SQzBrokerSettings& s, const std::string& v) { return ParseFlag(v, &s.bDebugFrames); }},
    {"http", true, [](SQzBrokerSettings& s, const std::string& v) { return ParseFlag(v, &s.bHttp); }},
    {"http-port", false, [](SQzBrokerSettings& s, const std::string& v) { return ParsePort(v, &s.nHttpPort); }},
    {"mail", true, [](SQzBrokerSettings& s, const std::string& v) { return ParseFlag(v, &s.bMail); }},
    {"mail-port", false, [](SQzBrokerSettings& s, const std::string& v) { return ParsePort(v, &s.nMailPort); }},
    {"tls-port", false,
     [](SQzBrokerSettings& s, const std::string& v) {
         return ParseSwitchable(v, &s.bTls) && (!s.bTls || ParsePort(v, &s.nTlsPort));
     }},
    {"tls-cert", false, [](SQzBrokerSettings& s, const std::string& v) { return SetText(v, &s.strTlsCert); }},
    {"tls-key", false, [](SQzBrokerSettings& s, const std::string& v) { return SetText(v, &s.strTlsKey); }},
    {"tls-client-ca", false,
     [](SQzBrokerSettings& s, const std::string& v) {
         s.strTlsClientCa = v;
         return true;
     }},
    {"tls-map-names", true, [](SQzBrokerSettings& s, const std::string& v) { return ParseFlag(v, &s.bTlsMapNames); }},
    {"allow-plain-passwords", true,
     [](SQzBrokerSettings& s, const std::string& v) { return ParseFlag(v, &s.bAllowPlainPasswords); }},
    {"cluster", false, [](SQzBrokerSettings& s, const std::string& v) { return SetText(v, &s.strCluster); }},
    {"node", false, [](SQzBrokerSettings& s, const std::string& v) { return SetText(v, &s.strNode); }},
    {"cluster-replicas", false,
     [](SQzBrokerSettings& s, const std::string& v) { return ParseNumber(v, 1, &s.nClusterReplicas) && s.nClusterReplicas <= 5; }},
    {"cluster-name-ttl", false,
     [](SQzBrokerSettings& s, const std::string& v) { return ParseNumber(v, 2, &s.nClusterNameTtl); }},
    {"cluster-start-wait", false,
     [](SQzBrokerSettings& s, const std::string& v) { return ParseNumber(v, 1, &s.nClusterStartWait); }},
};

const SQzSettingKey* FindKey(const std::string& key)
{
    for (const SQzSettingKey& k : g_settingKeys) {
        if (key == k.pszKey)
            return &k;
    }
    // A null result means an unknown key; callers test it before using the entry.
    return nullptr;
}

}  // namespace

// Expects the key without dashes, as both callers pass it. *pstrError is written only on failure,
// which ReadFile relies on to tell success from an error.
bool CQzBrokerConfig::Apply(const std::string& key, const std::string& value, std::string* pstrError)
{
    const SQzSettingKey* pKey = FindKey(key);
    if (!pKey) {
        *pstrError = "unknown setting \"" + key + "\"";
        return false;
    }
    if (pKey->pfnApply(m_settings, value))
        return true;
    *pstrError = "bad value \"" + value + "\" for " + key;
    return false;
}

// Reads key=value lines until the first bad one, which is reported as path:line: reason. A later
// line overrides an earlier one with the same key, and an empty file is valid.
bool CQzBrokerConfig::ReadFile(const std::string& path, std::string* pstrError)
{
    std::string text;
    if (!QzReadTextFile(path, &text)) {
        *pstrError = path + ": cannot be read";
        return false;
    }
    size_t nPos = 0;
    // nLine also counts blank and comment lines, so the number in a message matches what an editor
    // shows.
    for (int nLine = 1; nPos < text.size(); ++nLine) {
        size_t nEnd = text.find('\n', nPos);
        if (nEnd == std::string::npos)
            nEnd = text.size();
        std::string line = Trim(text.substr(nPos, nEnd - nPos));
        // Moves on before the continue below, which would otherwise repeat the same line forever.
        // After a last line without a line feed, nPos is one past the size and the loop ends.
        nPos = nEnd + 1;
        // A # starts a comment only at the beginning of a line. In "port=1 # x" the value is "1 #
        // x", which is refused as a port.
        if (line.empty() || line[0] == '#')
            continue;
        // The line is split at its first =, so "pipe=a=b" gives the value "a=b".
        size_t nEq = line.find('=');
        std::string error;
        if (nEq == std::string::npos)
            error = "expected key=value";
        else if (Trim(line.substr(0, nEq)) == "config")
            error = "a config file cannot name another";
        else
            Apply(Trim(line.substr(0, nEq)), Trim(line.substr(nEq + 1)), &error);
        if (!error.empty()) {
            *pstrError = path + ":" + std::to_string(nLine) + ": " + error;
            return false;
        }
    }
    return true;
}

// The arguments must not include the program name, which would be refused as unexpected. Both
// "--key=value" and "--key value" are understood. Syntax and option names are checked for the
// whole list before any setting changes.
bool CQzBrokerConfig::ParseArgs(const std::vector<std::string>& args, std::string* pstrError)
{
    // Options as (key, value) pairs, in order.
    std::vector<std::pair<std::string, std::string>> options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.compare(0, 2, "--") != 0 || arg.size() == 2) {
            *pstrError = "unexpected argument \"" + arg + "\"";
            return false;
        }
        std::string key = arg.substr(2);
        std::string value;
        size_t nEq = key.find('=');
        bool bHasValue = nEq != std::string::npos;
        if (bHasValue) {
            // The value must be copied out before erase cuts the key at the = sign.
            value = key.substr(nEq + 1);
            key.erase(nEq);
        }
        const SQzSettingKey* pKey = FindKey(key);
        if (!pKey && key != "config") {
            *pstrError = "unknown option --" + key;
            return false;
        }
        // A flag never takes the next argument: "--http false" turns http on and then fails on the
        // stray "false", while "--http=false" turns it off.
        if (!bHasValue && pKey && pKey->bFlag) {
            value = "true";
        } else if (!bHasValue) {
            if (i + 1 >= args.size()) {
                *pstrError = "option --" + key + " needs a value";
                return false;
            }
            // The following argument is taken whatever it looks like, so "--port --http" tries
            // "--http" as the port. Advancing i keeps it from being read again as an option.
            value = args[++i];
        }
        options.emplace_back(key, value);
    }
    // Files are read in the order given, so a later file overrides an earlier one.
    for (const auto& option : options) {
        if (option.first == "config" && !ReadFile(option.second, pstrError))
            return false;
    }
    // With "--port 1 --config f", this second pass makes port 1 win over a port set in f. Among
    // repeated options the last one counts.
    for (const auto& option : options) {
        if (option.first != "config" && !Apply(option.first, option.second, pstrError))
            return false;
    }
    return true;
}

std::string CQzBrokerConfig::Usage()
{
    // The defaults in parentheses are plain text, not taken from the settings, so they must be
    // edited along with them. The passwd, queues and set-aside forms, --help and --version are not
    // known to ParseArgs, so a caller has to handle them before calling it.
    return "usage: qzbroker [options]\n"
           "       qzbroker passwd --credentials FILE --user NAME [--iterations N]  (password on stdin)\n"
           "       qzbroker queues --db FILE | qzbroker set-aside --db FILE [--export DIR]\n"
           "       qzbroker --help | --version\n"
           "options (also keys of a config file):\n"
           "  --config FILE          key=value settings, overridden by the command line\n"
           "  --listen ADDR          TCP address (127.0.0.1)\n"
           "  --port N|off           TCP port (23789; 0 picks a free one)\n"
           "  --pipe NAME|off        local pipe name (Default^Broker^QZ)\n"
           "  --db FILE              stored messages (qzbroker.db)\n"
           "  --credentials FILE     user names and password hashes (none: any password)\n"
           "  --buffsize N           transfer unit announced at login (4096, at least 4096)\n"
           "  --queue-limit N        most messages stored for one endpoint (10000)\n"
           "  --store-reserve-bytes N  disk space held for removals when the disk fills (4194304)\n"
           "  --max-sessions N       most sessions at once (4096)\n"
           "  --max-frame-bytes N    largest frame accepted (4194304)\n"
           "  --max-total-frame-bytes N  all frames being received at once (268435456)\n"
           "  --max-total-decoded-bytes N  all frames decoded at once, as they cost decoded (1073741824)\n"
           "  --login-timeout MS     time to deliver the whole login frame (10000)\n"
           "  --max-pending-logins N  connections not logged in yet, at once (256)\n"
           "  --password-threads N   password checks at once (4)\n"
           "  --password-queue N     password checks waiting for a thread (64)\n"
           "  --log-level L          error, warn, info or debug (info)\n"
           "  --log-file FILE        log destination (standard error)\n"
           "  --debug-frames         log frame contents (passwords hidden)\n"
           "  --http                 serve the kit's HTTP transport (off)\n"
           "  --http-port N          its port (8080; 0 picks a free one)\n"
           "  --mail                 serve the kit's SMTP transport (off)\n"
           "  --mail-port N          its port (2525; 0 picks a free one)\n"
           "  --monitor-port N|off   HTTP monitoring: /healthz, /metrics, /sessions, /queues (off)\n"
           "  --monitor-listen ADDR  its address (127.0.0.1)\n"
           "  --tls-port N|off       TLS listener of the framed sessions (off; 0 picks a free one)\n"
           "  --tls-cert FILE        its certificate chain (PEM), read at start and on SIGHUP\n"
           "  --tls-key FILE         its private key (PEM), readable by its owner only\n"
           "  --tls-client-ca FILE   clients must present a certificate signed by this CA (none)\n"
           "  --tls-map-names        the login name must be the client certificate's CN (off)\n"
           "  --allow-plain-passwords  accept passwords over plain TCP from other hosts (off)\n"
           "  --cluster URL[,URL...]  one node of a cluster through these NATS servers (off)\n"
           "  --node NAME            this node's name in the cluster (host name and TCP port)\n"
           "  --cluster-replicas N   copies of kept messages and names in the cluster (3)\n"
           "  --cluster-name-ttl S   seconds until a dead node's names are free (15)\n"
           "  --cluster-start-wait S  seconds to wait for the cluster at start (20)\n";
}
