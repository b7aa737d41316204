/*
 * Carries channel blocks as the bodies of HTTP/1.0 requests and responses. One exchange runs in a
 * fixed order: InitSend writes the request head, PutBuff the body, InitRecv reads the response
 * head and GetBuff its body. Through a proxy the request head is left open for PutBuff to finish,
 * and InitRecv stores the response's length in the channel, where GetBuff finds it. With
 * m_bStreaming set, bodies travel in blocks of m_nMaxBlock and no length is exchanged. Request and
 * response heads share the buffer m_pszHttpHeader.
 */
#include "qzlink/QzHttpTransport.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "qzkernel/QzException.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzChannelSocketClient.h"

namespace {

const char kDirectHead[] =
    "POST /%s_%s_%s_%s_%s.html HTTP/1.0\r\nPragma: no-cache\r\nConnection: Keep-Alive\r\n"
    "Content-Length: 100\r\n\r\n";
// Has no closing blank line: PutBuff adds Content-Length and the blank line once it knows the
// body's size.
const char kProxyHead[] =
    "POST http://%s:%s/%s_%s_%s_%s_%s_via_proxy.html HTTP/1.0\r\nPragma: no-cache\r\n"
    "Connection: Keep-Alive\r\n";

// The value of the header line pszName of an HTTP head, in lower case (header names and these
// values are case-insensitive); empty when the head has no such line.
std::string LowerHeaderValue(const char* pszHead, const char* pszName)
{
    // pszName must be in lower case, because only the head's characters are folded before the
    // comparison.
    size_t nName = std::strlen(pszName);
    // Starting at the first CR LF skips the status line, so a match can begin only at the start of
    // a header line.
    for (const char* p = std::strstr(pszHead, "\r\n"); p; p = std::strstr(p + 2, "\r\n")) {
        const char* pLine = p + 2;
        size_t i = 0;
        // The head's terminator differs from every character of the name, so the loop stops there
        // and does not read past the end.
        while (i < nName && std::tolower(static_cast<unsigned char>(pLine[i])) == pszName[i])
            ++i;
        if (i < nName || pLine[nName] != ':')
            continue;
        // Blanks after the colon stay in the value; callers search within it or skip them.
        std::string value(pLine + nName + 1, std::strcspn(pLine + nName + 1, "\r\n"));
        for (char& c : value)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return value;
    }
    return std::string();
}

}  // namespace

bool QzIsRequestLineText(const char* psz)
{
    // Unsigned bytes keep characters above 0x7F from comparing as negative, so they pass; an empty
    // text passes too.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(psz); *p; ++p) {
        if (*p <= ' ' || *p == 0x7F)
            return false;
    }
    return true;
}

long QzReadDecimal(const char* psz, long nMax)
{
    if (*psz < '0' || *psz > '9')
        return -1;
    long n = 0;
    // The limit is tested after each digit, so a long run of digits leaves before n can grow
    // further: with nMax 999, "1000" gives -1 at its fourth digit. Text after the digits is
    // ignored.
    for (; *psz >= '0' && *psz <= '9'; ++psz) {
        n = n * 10 + (*psz - '0');
        if (n > nMax)
            return -1;
    }
    return n;
}

void CQzHttpTransport::SetUrlParts(const char* pszEndpoint, const char* pszPeer, const char* pszMode)
{
    m_strUrlEndpoint = pszEndpoint;
    m_strUrlPeer = pszPeer;
    m_strUrlMode = pszMode;
}

long CQzHttpTransport::GetBuff(CQzChannelSocket& c, CQzBuffer& buff, int* pbLast)
{
    if (pbLast)
        *pbLast = 0;
    long nLength = c.m_bStreaming ? c.m_nMaxBlock : c.m_nExpectedLength;
    if (nLength < 0)
        return qzBuffError;
    // The buffer passed on has exactly the expected length; one that already fits is reused
    // without a new allocation.
    if (buff.GetLength() != nLength) {
        CQzBuffer sized(nullptr, nLength);
        if (!sized.IsValid())
            return qzOutOfMemory;
        buff = sized;
    }
    return c.CQzChannel::GetBuff(buff, nullptr);
}

long CQzHttpTransport::PutBuff(CQzChannelSocket& c, CQzBuffer& buff, int)
{
    long nLength = buff.GetLength();
    if (c.m_bStreaming) {
        // Every piece travels as exactly one largest block; a short one is padded.
        if (nLength <= 0 || nLength > c.m_nMaxBlock)
            return qzBuffError;
        // With a largest block of 1000, a piece of 1000 goes out as it is, one of 300 is padded to
        // 1000, and one of 1001 was refused above.
        if (nLength == c.m_nMaxBlock)
            return c.CQzChannel::PutBuff(buff, FALSE);
        return QzCatchCode([&]() {
            CQzBuffer padded = buff.Mid(0, c.m_nMaxBlock);
            return c.CQzChannel::PutBuff(padded, FALSE);
        });
    }
    if (nLength < 0)
        return qzBuffError;
    // Completes the head that InitSend left open, so it must go out before the body. The longest
    // line takes 16 characters, 19 digits and 4 for the line ends, well within 64.
    char szLine[64];
    int n = snprintf(szLine, sizeof(szLine), "Content-Length: %ld\r\n\r\n", nLength);
    long r = c.WriteText(szLine, n, QzGetInternalTimeout());
    if (r != qzSuccess)
        return r;
    return c.CQzChannel::PutBuff(buff, TRUE);
}

long CQzHttpTransport::InitSend(CQzChannelSocketClient& c)
{
    // Host and service are checked in both forms, although the direct head does not contain them.
    const char* texts[] = {m_strUrlEndpoint, m_strUrlPeer, m_strUrlMode, c.m_pszHost, c.m_pszService};
    for (const char* psz : texts) {
        if (!QzIsRequestLineText(psz))
            return qzHTTPError;
    }
    char* pszHead = c.m_pszHttpHeader;
    int n = c.UsesProxyForm() ? std::snprintf(pszHead, QZ_HTTP_HEADER_SIZE, kProxyHead, c.m_pszHost, c.m_pszService,
                                          static_cast<const char*>(m_strUrlEndpoint),
                                          static_cast<const char*>(m_strUrlPeer),
                                          static_cast<const char*>(m_strUrlMode), "0", QZ_CLIENT_IDENTITY)
                          : std::snprintf(pszHead, QZ_HTTP_HEADER_SIZE, kDirectHead,
                                          static_cast<const char*>(m_strUrlEndpoint),
                                          static_cast<const char*>(m_strUrlPeer),
                                          static_cast<const char*>(m_strUrlMode), "0", QZ_CLIENT_IDENTITY);
    // A head that does not fit its buffer is refused whole: nothing of it is sent.
    if (n < 0 || n >= QZ_HTTP_HEADER_SIZE) {
        pszHead[0] = '\0';
        return qzHTTPError;
    }
    // The connection is touched only after the head was composed, so a refused head leaves it as
    // it was.
    long r = c.ReconnectIfEnded();
    if (r != qzSuccess)
        return r;
    return c.WriteText(pszHead, n, QzGetInternalTimeout());
}

BOOL CQzHttpTransport::ResponseKeepsAlive(const CQzChannelSocketClient& c, const CQzString& strProtocol)
{
    // Without a Connection line the value is empty: HTTP/1.0 then yields FALSE and HTTP/1.1 TRUE.
    std::string connection = LowerHeaderValue(c.m_pszHttpHeader, "connection");
    // HTTP/1.0 keeps a connection only when asked to; later versions unless told otherwise.
    if (std::strcmp(strProtocol, "HTTP/1.0") == 0)
        return connection.find("keep-alive") != std::string::npos;
    return connection.find("close") == std::string::npos;
}

long CQzHttpTransport::InitRecv(CQzChannelSocketClient& c)
{
    int nCount = 0;
    CQzString strProtocol, strStatus, strReason;
    // The response head overwrites the request head in the same buffer; the header lookups below
    // rely on that.
    long r = c.ReadHttpHeader(c.m_pszHttpHeader, &nCount, strProtocol, strStatus, strReason, c.m_nTimeout);
    if (r != qzSuccess)
        return r;
    if (QzReadDecimal(strStatus, 999) != 200) {
        c.m_strText.Format("Error during HTTPInitRecv: HTTP error string=%s", static_cast<const char*>(strReason));
        return c.Break(qzHTTPError);
    }
    if (!c.UsesProxyForm())
        return qzSuccess;
    c.m_bKeptAlive = ResponseKeepsAlive(c, strProtocol);
    return ReadContentLength(c);
}

long CQzHttpTransport::ReadContentLength(CQzChannelSocketClient& c)
{
    // The header line by its name, whatever its case, and never a match inside another line.
    std::string value = LowerHeaderValue(c.m_pszHttpHeader, "content-length");
    // A missing line and one with only blanks both end here as qzHTTPError; " 512" is read from
    // its first digit.
    size_t nStart = value.find_first_not_of(" \t");
    if (nStart == std::string::npos)
        return qzHTTPError;
    // A negative, missing or absurd length is refused before anything is allocated for it.
    long n = QzReadDecimal(value.c_str() + nStart, QZ_HTTP_MAX_CONTENT_LENGTH);
    if (n < 0)
        return qzHTTPError;
    c.m_nExpectedLength = static_cast<int32_t>(n);
    return qzSuccess;
}
