// Real servers from Debian that the broker's services are tested with, each started by the test
// on a free loopback port and stopped by its process id: an HTTP proxy (tinyproxy) and a mail
// server (aiosmtpd, through the kit's sink script).
#pragma once

#include <sys/types.h>

#include <string>

class QzRealServer {
public:
    QzRealServer() = default;
    ~QzRealServer();
    QzRealServer(const QzRealServer&) = delete;
    QzRealServer& operator=(const QzRealServer&) = delete;

    // tinyproxy in the foreground, with its config and log in folder. "" on success, else why not.
    std::string StartTinyproxy(const std::string& folder);
    // The aiosmtpd sink: every message it accepts lands in folder as mail-N.eml.
    std::string StartMailSink(const std::string& folder);

    int Port() const { return m_nPort; }
    std::string PortText() const { return std::to_string(m_nPort); }

private:
    std::string Spawn(char* const argv[]);

    pid_t m_pid = -1;
    int m_nPort = 0;
};

// The folder of the kit's mail scripts (smtp_sink.py, read_mail.py).
std::string QzMailScriptFolder();
// Runs read_mail.py on a delivered message: its JSON text; the attachment's bytes go to
// *pAttachment. "" when it failed.
std::string QzReadMail(const std::string& message, const std::string& attachmentFile, std::string* pAttachment);
