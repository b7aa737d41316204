#include "common/platform/QzRealServers.h"

#include <cstdlib>

namespace {

const char kStartedBeside[] = " (tests/windows/linux_peers.py starts it beside the test program)";

// The port in the variable, or "" with why not.
std::string PortFrom(const char* pszVariable, const char* pszServer, int* pnPort)
{
    const char* pszPort = std::getenv(pszVariable);
    *pnPort = pszPort ? std::atoi(pszPort) : 0;
    if (*pnPort <= 0)
        return std::string("no ") + pszServer + " on the Linux side: " + pszVariable + " is not set" + kStartedBeside;
    return std::string();
}

}  // namespace

// The servers belong to the wrapper that started them; nothing to stop here.
QzRealServer::~QzRealServer() = default;

std::string QzRealServer::StartTinyproxy(const std::string& folder)
{
    m_folder = folder;
    return PortFrom("QZ_TEST_PROXY_PORT", "tinyproxy", &m_nPort);
}

std::string QzRealServer::StartMailSink(const std::string&)
{
    const char* pszFolder = std::getenv("QZ_TEST_MAIL_DIR");
    m_folder = pszFolder ? pszFolder : "";
    std::string error = PortFrom("QZ_TEST_MAIL_PORT", "mail server", &m_nPort);
    if (error.empty() && m_folder.empty())
        error = std::string("no mail folder: QZ_TEST_MAIL_DIR is not set") + kStartedBeside;
    return error;
}
