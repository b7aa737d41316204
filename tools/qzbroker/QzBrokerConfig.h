// The broker's settings: defaults, a key=value config file, and command-line options that take
// the same keys ("--port 0" or "--port=0"); the command line wins over the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum QzLogLevel { QZ_LOG_ERROR = 0, QZ_LOG_WARN = 1, QZ_LOG_INFO = 2, QZ_LOG_DEBUG = 3 };

struct SQzBrokerSettings {
    std::string strListen = "127.0.0.1";
    bool bTcp = true;
    uint16_t nPort = 23789;
    bool bPipe = true;
    std::string strPipe = "Default^Broker^QZ";
    std::string strDatabase = "qzbroker.db";
    std::string strCredentials;  // empty: every password is accepted
    long nBuffSize = 4096;
    long nQueueLimit = 10000;
    long nStoreReserveBytes = 4L * 1024 * 1024;  // held beside the database for a full disk
    long nMaxSessions = 4096;
    long nMaxFrameBytes = 4L * 1024 * 1024;
    long nMaxTotalFrameBytes = 256L * 1024 * 1024;  // all frames being received at once
    long nMaxTotalDecodedBytes = 1024L * 1024 * 1024;  // all frames decoded at once, as they cost decoded
    long nLoginTimeout = 10000;
    long nMaxPendingLogins = 256;  // connections that have not logged in yet, at once
    long nPasswordThreads = 4;     // password checks running at once
    long nPasswordQueue = 64;      // password checks waiting for a thread, at most
    QzLogLevel nLogLevel = QZ_LOG_INFO;
    std::string strLogFile;  // empty: standard error
    bool bDebugFrames = false;
    // The HTTP and mail services, off unless asked for; they bind to strListen too.
    bool bHttp = false;
    uint16_t nHttpPort = 8080;
    bool bMail = false;
    uint16_t nMailPort = 2525;
    // The monitoring over HTTP, off unless a port is given; on the loopback unless told.
    bool bMonitor = false;
    uint16_t nMonitorPort = 0;
    std::string strMonitorListen = "127.0.0.1";
    // The TLS listener of the framed sessions, off unless a port is given; on strListen too.
    bool bTls = false;
    uint16_t nTlsPort = 0;
    std::string strTlsCert;
    std::string strTlsKey;
    std::string strTlsClientCa;  // empty: no client certificate asked for
    bool bTlsMapNames = false;   // the login name must be the client certificate's CN
    // A password over a plain TCP connection from another host is refused unless this is set.
    bool bAllowPlainPasswords = false;
    // One node of a cluster of brokers joined through NATS with JetStream; off when empty.
    std::string strCluster;        // the servers' URLs, comma-separated
    std::string strNode;           // this node's name; empty: the host's name and the TCP port
    long nClusterReplicas = 3;     // copies of every kept message and name in the cluster
    long nClusterNameTtl = 15;     // seconds until the names of a node that died are free
    long nClusterStartWait = 20;   // seconds Start waits for JetStream to answer
};

// The smallest transfer unit the broker may announce.
const long QZ_BROKER_MIN_BUFFSIZE = 4096;

class CQzBrokerConfig {
public:
    const SQzBrokerSettings& Settings() const { return m_settings; }
    SQzBrokerSettings& Settings() { return m_settings; }

    // Applies one setting; FALSE with *pstrError for an unknown key or a bad value.
    bool Apply(const std::string& key, const std::string& value, std::string* pstrError);
    // Reads a config file; errors name the file and the line.
    bool ReadFile(const std::string& path, std::string* pstrError);
    // Reads the options (argv[0] and a sub-command are the caller's): the file of "--config"
    // first, then every other option in order.
    bool ParseArgs(const std::vector<std::string>& args, std::string* pstrError);

    // The option lines of the usage text.
    static std::string Usage();

private:
    SQzBrokerSettings m_settings;
};
