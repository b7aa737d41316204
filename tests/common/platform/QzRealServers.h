// Real servers from Debian that the channel and broker tests talk to: an HTTP proxy
// (tinyproxy) and a mail server (aiosmtpd, through tests/qzlink/smtp/smtp_sink.py). On POSIX
// the test starts each on a free loopback port and stops it by its process id. A Windows test
// program under Wine cannot start Linux programs: tests/windows/linux_peers.py starts them
// beside it and hands over their ports and the mail folder through the environment.
#pragma once

#include <string>

class QzRealServer {
public:
    QzRealServer() = default;
    ~QzRealServer();
    QzRealServer(const QzRealServer&) = delete;
    QzRealServer& operator=(const QzRealServer&) = delete;

    // tinyproxy in the foreground, with its config and log in folder (POSIX; under Wine the one
    // started beside the program). "" on success, else why not.
    std::string StartTinyproxy(const std::string& folder);
    // The mail sink: every message it accepts lands in Folder() (folder itself on POSIX) as
    // mail-N.eml, with the files that QzReadMail reads. "" on success, else why not.
    std::string StartMailSink(const std::string& folder);

    int Port() const { return m_nPort; }
    std::string PortText() const { return std::to_string(m_nPort); }
    const std::string& Folder() const { return m_folder; }

private:
    long m_nProcess = -1;
    int m_nPort = 0;
    std::string m_folder;
};

// True when a start failed because the server is not there to start (not installed, or not
// started beside the program): the test skips, saying so. Any other failure fails the test.
bool QzRealServerIsAbsent(const std::string& error);

// What the mail sink read in its message mail-N.eml (path given): the JSON text of its headers
// and parts as Python's email package sees them; the first attachment's bytes go to
// *pAttachment. "" when the message is not there.
std::string QzReadMail(const std::string& message, std::string* pAttachment);
// The number the mail sink gives the next message it accepts in folder.
int QzNextMailNumber(const std::string& folder);
