/*
 * Runs make_certs.sh through the shell on the first request for a certificate and keeps the
 * resulting folder and any error in one static object. Later requests, from whatever thread, reuse
 * that result, including a failure. The folder is removed when the object is destroyed at program
 * end.
 */
#include "QzTlsTestCertificates.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

namespace {

// Single quotes protect everything but the quote itself, which is closed, escaped and reopened:
// it's becomes 'it'\''s'.
std::string Quote(const std::string& s)
{
    std::string quoted = "'";
    for (char c : s)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A scratch folder of its own, removed with everything in it at the end of the program.
struct SCertificates {
    SCertificates()
    {
        const char* pszTemp = std::getenv("TMPDIR");
        std::string pattern = std::string(pszTemp && *pszTemp ? pszTemp : "/tmp") + "/qz-tls-XXXXXX";
        if (mkdtemp(&pattern[0]))
            path = pattern;
    }
    ~SCertificates()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    std::string path;
    std::string error;
};

SCertificates& Made()
{
    static std::once_flag once;
    static std::unique_ptr<SCertificates> pMade;
    // Threads that ask at the same time wait here until the first has finished the script.
    std::call_once(once, [] {
        pMade = std::make_unique<SCertificates>();
        const char* pszSource = std::getenv("QZ_TLS_TEST_SCRIPTS");
        std::string script = std::string(pszSource ? pszSource : QZ_TLS_TEST_SCRIPTS) + "/make_certs.sh";
        std::string command = "/bin/bash " + Quote(script) + " " + Quote(pMade->path) + " 2>&1";
        if (pMade->path.empty())
            pMade->error = "no scratch folder for the certificates";
        else if (std::system(command.c_str()) != 0)
            pMade->error = "make_certs.sh failed (is the openssl command installed?)";
    });
    return *pMade;
}

}  // namespace

std::string QzTlsCertificateFolder(std::string* pError)
{
    SCertificates& made = Made();
    if (pError)
        *pError = made.error;
    return made.error.empty() ? made.path : "";
}

std::string QzTlsCertificate(const std::string& name)
{
    // Does not report a failure, so callers check QzTlsCertificateFolder first.
    return Made().path + "/" + name;
}
