/*
 * Reads one HTTP request piece by piece, finds where its envelope ends, and writes the head of the
 * answer. InitRecv clears what the last request left, reads the head and has method, path and,
 * through a proxy, length checked. GetBuff is then called until it sets *pbLast; Walk adds each
 * piece to m_body and resumes the scanner, and only then may TakeEnvelope follow. bViaProxy, taken
 * from the path, decides how the body is bounded and how InitSend answers. A refusal is recorded
 * by Reject and sent by Refuse.
 */
#include "qzbroker/QzBrokerHttpChannel.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "qzbroker/QzBrokerNames.h"
#include "qzkernel/QzReturnCode.h"

namespace {

const char kHtml[] = ".html";
const char kViaProxy[] = "_via_proxy";
const char kHttpScheme[] = "http://";
const char kEmptyBody[] = "Empty body";
// Fields of a path before the identity text: endpoint, peer, mode, and the "0" that follows.
const int kPathFields = 4;

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool EndsWith(const std::string& s, const char* pszEnd)
{
    size_t n = std::strlen(pszEnd);
    return s.size() >= n && s.compare(s.size() - n, n, pszEnd) == 0;
}

// A decimal count of at most nMax; -1 otherwise.
long ParseCount(const std::string& text, long nMax)
{
    // Ten digits at most keep the sum within a 64-bit long, so a huge number gives -1 instead of
    // wrapping round.
    if (text.empty() || text.size() > 10)
        return -1;
    long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n <= nMax ? n : -1;
}

}  // namespace

bool QzHttpHeaderValue(const char* pszHead, const char* pszName, std::string* pValue)
{
    std::string head = Lower(pszHead);
    // The leading line end ties the name to the start of a line, so "Length" does not match inside
    // "Content-Length". Lowering changes no length, so positions found in head hold in pszHead
    // too, and the value is cut from there with its case kept.
    std::string key = "\r\n" + Lower(pszName) + ":";
    size_t nAt = head.find(key);
    if (nAt == std::string::npos)
        return false;
    size_t nStart = head.find_first_not_of(" \t", nAt + key.size());
    size_t nEnd = head.find("\r\n", nAt + key.size());
    if (nStart == std::string::npos || nStart > nEnd)
        nStart = nEnd;
    std::string value(pszHead + nStart, nEnd - nStart);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
    *pValue = value;
    return true;
}

CQzHttpServerSocket::CQzHttpServerSocket(const char* pszHost, const char* pszService, long nUserType,
                                         long nChunkSize)
    : CQzChannelSocket(pszHost, pszService, nUserType, nChunkSize)
{
    SetTransport(QZ_TRANSPORT_HTTP);
    SetRaw(TRUE);
    SetMaxBlockSize(512);
}

long CQzHttpServerSocket::Reject(int nStatus, const char* pszReason)
{
    // Nothing is sent and the channel stays open. GetBuff and Walk call this just to record the
    // status, and return a code of their own.
    m_nRefusal = nStatus;
    m_strRefusal = pszReason;
    m_strText.Format("HTTP request refused: %d %s", nStatus, pszReason);
    return qzHTTPError;
}

long CQzHttpServerSocket::InitRecv()
{
    // A kept connection brings several requests through one object, so an old refusal, body or
    // scan must not reach the next. Rebuilding the scanner also puts limits set since then into
    // force.
    m_request = SQzHttpRequest();
    m_nRefusal = 0;
    m_strRefusal.clear();
    m_nBodyLeft = 0;
    m_scan = CQzStreamScanner(m_limits);
    m_body.clear();
    int nCount = 0;
    CQzString method, target, version;
    long r = ReadHttpHeader(m_pszHttpHeader, &nCount, method, target, version, m_nTimeout);
    if (r == qzHTTPError)
        return Reject(431, "Request head too large");
    if (r != qzSuccess)
        return r;
    r = ParseHead(static_cast<const char*>(method), static_cast<const char*>(target),
                  static_cast<const char*>(version));
    if (r != qzSuccess)
        return r;
    if (!m_strRefuseAll.empty())
        return Reject(403, m_strRefuseAll.c_str());
    // The body is always read piece by piece; GetBuff knows where it ends.
    m_bStreaming = TRUE;
    return qzSuccess;
}

long CQzHttpServerSocket::ParseHead(const std::string& method, const std::string& target, const std::string& version)
{
    if (version != "HTTP/1.0" && version != "HTTP/1.1")
        return Reject(400, "Bad request line");
    if (method != "POST")
        return Reject(405, "Method not allowed");
    long r = ParsePath(target);
    if (r != qzSuccess)
        return r;
    std::string connection;
    bool bHas = QzHttpHeaderValue(m_pszHttpHeader, "Connection", &connection);
    connection = Lower(connection);
    // HTTP/1.1 keeps the connection unless told "close", even without the header; HTTP/1.0 keeps
    // it only for "keep-alive".
    m_request.bKeepAlive = version == "HTTP/1.1" ? connection != "close" : bHas && connection == "keep-alive";
    if (m_request.bViaProxy)
        return ParseLength();
    // The direct form's length is not the body's, but a request that announces no body has
    // none: waiting for its pieces would leave the client without an answer.
    std::string value;
    bool bLength = QzHttpHeaderValue(m_pszHttpHeader, "Content-Length", &value);
    if ((!bLength && !QzHttpHeaderValue(m_pszHttpHeader, "Transfer-Encoding", &value)) || (bLength && value == "0"))
        return Reject(400, kEmptyBody);
    return qzSuccess;
}

long CQzHttpServerSocket::ParsePath(std::string path)
{
    if (path.compare(0, sizeof(kHttpScheme) - 1, kHttpScheme) == 0) {
        size_t nSlash = path.find('/', sizeof(kHttpScheme) - 1);
        path = nSlash == std::string::npos ? std::string() : path.substr(nSlash);
    }
    if (path.empty() || path[0] != '/' || !EndsWith(path, kHtml))
        return Reject(404, "Not a broker path");
    // The tests above ensure at least six characters, so the length stays positive:
    // "/A_B_1_0_x.html" has 15, and 15 - 1 - 5 leaves the nine of "A_B_1_0_x".
    path = path.substr(1, path.size() - 1 - (sizeof(kHtml) - 1));
    std::string fields[kPathFields];
    size_t nPos = 0;
    // Only the first four underscores separate; later ones stay in the identity, so
    // "A_B_1_0_x_via_proxy" leaves "x_via_proxy". An underscore inside a name would shift the
    // fields after it.
    for (std::string& field : fields) {
        size_t nSep = path.find('_', nPos);
        if (nSep == std::string::npos)
            return Reject(404, "Not a broker path");
        field = path.substr(nPos, nSep - nPos);
        nPos = nSep + 1;
    }
    std::string identity = path.substr(nPos);
    if (identity.empty())
        return Reject(404, "Not a broker path");
    m_request.bViaProxy = EndsWith(identity, kViaProxy);
    if (fields[2] != "0" && fields[2] != "1")
        return Reject(400, "Bad mode");
    m_request.nMode = fields[2] == "1" ? 1 : 0;
    if (QzCheckEndpointName(fields[0]) != qzSuccess)
        return Reject(400, "Bad endpoint name");
    if (QzCheckPeerName(fields[1], m_request.nMode == 1) != qzSuccess)
        return Reject(400, "Bad peer name");
    m_request.strEndpoint = fields[0];
    m_request.strPeer = fields[1];
    return qzSuccess;
}

long CQzHttpServerSocket::ParseLength()
{
    std::string value;
    if (QzHttpHeaderValue(m_pszHttpHeader, "Transfer-Encoding", &value))
        return Reject(411, "Length required");
    if (!QzHttpHeaderValue(m_pszHttpHeader, "Content-Length", &value))
        return Reject(411, "Length required");
    // Text that is not a number gives -1 as well and gets the same 413. While m_nMaxBody is 0, no
    // length passes.
    long n = ParseCount(value, m_nMaxBody);
    if (n < 0)
        return Reject(413, "Request body too large");
    if (n == 0)
        return Reject(400, kEmptyBody);
    m_nBodyLeft = n;
    return qzSuccess;
}

long CQzHttpServerSocket::GetBuff(CQzBuffer& buff, int* pbLast)
{
    if (pbLast)
        *pbLast = 0;
    // With blocks of 512, a proxied body of 1300 bytes is read as 512, 512 and 276, never past the
    // announced length.
    long n = m_request.bViaProxy ? std::min<long>(m_nMaxBlock, m_nBodyLeft) : m_nMaxBlock;
    // Through a proxy, this is where the announced length is used up while the scanner still wants
    // more.
    if (n <= 0) {
        Reject(400, "Body ended before its frame");
        return qzNotEnoughToRead;
    }
    if (buff.GetLength() != n) {
        CQzBuffer sized(nullptr, n);
        if (!sized.IsValid())
            return qzOutOfMemory;
        buff = sized;
    }
    long r = CQzChannel::GetBuff(buff, nullptr);
    if (r != qzSuccess)
        return r;
    if (m_request.bViaProxy)
        m_nBodyLeft -= n;
    return Walk(buff, pbLast);
}

long CQzHttpServerSocket::Walk(const CQzBuffer& piece, int* pbLast)
{
    m_body.append(piece.GetData(), static_cast<size_t>(piece.GetLength()));
    long r = m_scan.Resume(m_body);
    // Not a failure: *pbLast stays 0 and the caller reads the next piece.
    if (r == qzNotEnoughToRead)
        return qzSuccess;
    if (r == qzSuccess) {
        if (pbLast)
            *pbLast = 1;
        return qzSuccess;
    }
    m_body = std::string();
    if (r == qzInvalidSize) {
        Reject(413, "Frame larger decoded than allowed");
        return qzInvalidSize;
    }
    Reject(400, "Body is not a frame envelope");
    return qzConvertFromBufferError;
}

std::string CQzHttpServerSocket::TakeEnvelope()
{
    std::string envelope = std::move(m_body);
    m_body = std::string();
    // The last piece may run past the envelope: one of 700 bytes in two pieces of 512 leaves 1024
    // in the body, cut back to 700 here. The scanner is untouched, so Shape holds until the next
    // InitRecv.
    envelope.resize(m_scan.End());
    return envelope;
}

long CQzHttpServerSocket::InitSend()
{
    // The response has the form of the request: pieces, or a length line and the whole body.
    m_bStreaming = m_request.bViaProxy ? FALSE : TRUE;
    char szHead[256];
    // Through a proxy the head is left without its closing blank line, because the length line has
    // yet to follow; the direct form ends its head here.
    int n = std::snprintf(szHead, sizeof(szHead),
                          "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nPragma: no-cache\r\n"
                          "Connection: %s\r\n%s",
                          m_request.bKeepAlive ? "Keep-Alive" : "close", m_request.bViaProxy ? "" : "\r\n");
    return WriteText(szHead, n, QzGetInternalTimeout());
}

void CQzHttpServerSocket::Refuse(int nStatus, const std::string& reason)
{
    if (m_bConnected) {
        char szHead[256];
        int n = std::snprintf(szHead, sizeof(szHead), "HTTP/1.0 %d %s\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
                              nStatus, reason.c_str());
        // snprintf returns the length it needed, so a reason too long for the buffer sends nothing
        // rather than a cut head. The connection is closed either way, so no unread body can pass
        // for a new request.
        if (n > 0 && n < static_cast<int>(sizeof(szHead)))
            WriteText(szHead, n, QzGetInternalTimeout());
    }
    Close();
}
