/*
 * Keeps one loaded TLS server context that handshakes share, and answers two login questions from
 * a client's origin text and certificate subject. Load checks the settings and remembers the file
 * paths, and Read turns those files into a context. Reload runs Read again on the same paths, so
 * Load has to come first. Handshakes take the current context through Context, under the same lock
 * that Read uses to replace it.
 */
#include "qzbroker/QzBrokerTls.h"

#include <cctype>
#include <vector>

#include "qzbroker/platform/QzTextFile.h"

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The attribute=value parts of an RFC 2253 name, values unescaped ("\," "\\" "\4C").
std::vector<std::pair<std::string, std::string>> SubjectParts(const std::string& subject)
{
    std::vector<std::pair<std::string, std::string>> parts(1);
    bool bInValue = false;
    for (size_t i = 0; i < subject.size(); ++i) {
        char c = subject[i];
        std::string& out = bInValue ? parts.back().second : parts.back().first;
        // An escape is tried as two hex digits first: "\4C" gives 4 * 16 + 12 = 76, the letter L.
        // Otherwise the next character is taken literally, so an escaped comma does not end the
        // part.
        if (c == '\\' && i + 1 < subject.size()) {
            int nHigh = HexDigit(subject[i + 1]);
            int nLow = i + 2 < subject.size() ? HexDigit(subject[i + 2]) : -1;
            if (nHigh >= 0 && nLow >= 0) {
                out += static_cast<char>(nHigh * 16 + nLow);
                i += 2;
            } else {
                out += subject[++i];
            }
        } else if (c == ',' || c == '+') {
            parts.emplace_back();
            bInValue = false;
        } else if (c == '=' && !bInValue) {
            // Only the first "=" of a part separates; later ones fall through and stay in the
            // value.
            bInValue = true;
        } else {
            out += c;
        }
    }
    return parts;
}

bool IsLoopback(const std::string& address)
{
    return address.compare(0, 4, "127.") == 0;
}

}  // namespace

bool CQzBrokerTls::Load(const SQzBrokerSettings& settings, std::string* pstrError)
{
    if (settings.strTlsCert.empty() || settings.strTlsKey.empty()) {
        *pstrError = "--tls-port needs --tls-cert FILE and --tls-key FILE";
        return false;
    }
    if (settings.bTlsMapNames && settings.strTlsClientCa.empty()) {
        *pstrError = "--tls-map-names needs --tls-client-ca FILE: names are mapped from client certificates";
        return false;
    }
    m_files = SQzTlsServerSettings{settings.strTlsCert, settings.strTlsKey, settings.strTlsClientCa};
    return Read(pstrError);
}

bool CQzBrokerTls::Reload(std::string* pstrError)
{
    return Read(pstrError);
}

bool CQzBrokerTls::Read(std::string* pstrError)
{
    bool bOpen = false;
    std::string reason;
    if (!QzFileReadableByOthers(m_files.strKeyFile, &bOpen, &reason)) {
        *pstrError = "TLS key " + m_files.strKeyFile + ": " + reason;
        return false;
    }
    if (bOpen) {
        *pstrError = "TLS key " + m_files.strKeyFile +
                     ": readable by its group or others; make it readable by its owner only (chmod 600)";
        return false;
    }
    // The new context is built apart and without the lock, so handshakes are not held up by file
    // reading and a failure leaves m_pContext untouched.
    auto pContext = std::make_shared<CQzTlsServerContext>();
    if (pContext->Load(m_files) != QZ_TLS_OK) {
        *pstrError = "TLS: " + pContext->ErrorText();
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_pContext = std::move(pContext);
    return true;
}

std::shared_ptr<const CQzTlsServerContext> CQzBrokerTls::Context() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Null until a Read has succeeded. The returned copy keeps its context alive after a reload
    // replaces the member.
    return m_pContext;
}

bool QzPasswordAllowedFrom(const std::string& origin, bool bAllowPlain)
{
    const std::string plain = "tcp ";
    if (bAllowPlain || origin.compare(0, plain.size(), plain) != 0)
        return true;
    std::string address = origin.substr(plain.size());
    return IsLoopback(address.substr(0, address.rfind(':')));
}

bool QzSubjectNameMatches(const std::string& subject, const std::string& name)
{
    int nFound = 0;
    bool bMatch = false;
    for (const auto& part : SubjectParts(subject)) {
        if (part.first != "CN")
            continue;
        ++nFound;
        bMatch = part.second == name;
    }
    // bMatch reflects the last CN seen, so it counts only when there was exactly one.
    return nFound == 1 && bMatch && !name.empty();
}
