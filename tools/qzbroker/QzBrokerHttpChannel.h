// The broker's end of the kit's HTTP transport, on the kit's own socket channel: each request
// is a POST whose path names the endpoint, its peer and its mode, and whose body is a serialized
// envelope; each response carries one envelope back. A direct request (path ".../E_P_M_0_I.html")
// sends its body in 512-byte pieces, whatever its "Content-Length: 100" says, so the body is read
// piece by piece and walked as it comes to find where the envelope ends, counting what decoding
// it will build and refusing it past that bound before anything is decoded; a request through a proxy
// (".../E_P_M_0_I_via_proxy.html", also as an absolute URL) has a true length and is read to
// exactly that length. Responses mirror the request: 512-byte pieces, or a "Content-Length: " line
// and the whole body.
#pragma once

#include <string>

#include "qzbroker/QzStreamScan.h"
#include "qzlink/QzChannelSocket.h"

struct SQzHttpRequest {
    std::string strEndpoint;
    std::string strPeer;
    long nMode = 0;
    bool bViaProxy = false;
    bool bKeepAlive = false;
};

class CQzHttpServerSocket : public CQzChannelSocket {
public:
    // The signature of the socket channel, so that the broker's server channel can wrap it.
    CQzHttpServerSocket(const char* pszHost, const char* pszService, long nUserType, long nChunkSize);

    // Largest body a request through a proxy may announce.
    void SetMaxBody(long nBytes) { m_nMaxBody = nBytes; }
    // The bounds a request's envelope is walked against (413 past them).
    void SetScanLimits(const SQzStreamLimits& limits) { m_limits = limits; }
    // When set, every request is refused (403) as soon as its head is read.
    void SetRefuseAll(const char* pszReason) { m_strRefuseAll = pszReason ? pszReason : ""; }

    // Reads and checks the request head; a request that is refused leaves its status in
    // RefusalStatus and returns qzHTTPError with the channel still open.
    long InitRecv() override;
    // Writes the head of a 200 response for the request just read.
    long InitSend() override;
    // One piece of the request body: 512 bytes, or through a proxy what is left of the body up
    // to 512 bytes; *pbLast once the envelope is complete.
    long GetBuff(CQzBuffer& buff, int* pbLast) override;

    // The envelope of the request just read, without the padding of its last piece; what
    // was walked of it is in Shape.
    std::string TakeEnvelope();
    const SQzStreamShape& Shape() const { return m_scan.Shape(); }

    const SQzHttpRequest& Request() const { return m_request; }
    // Bytes of the announced body not read (through a proxy).
    long BodyLeft() const { return m_nBodyLeft; }
    // The status to answer the last request with when it was refused while being read; 0 when
    // there is nothing to answer (the connection ended or stayed silent).
    int RefusalStatus() const { return m_nRefusal; }
    const std::string& RefusalReason() const { return m_strRefusal; }
    // Answers with an error status and closes the connection.
    void Refuse(int nStatus, const std::string& reason);

private:
    long Reject(int nStatus, const char* pszReason);
    long ParseHead(const std::string& method, const std::string& target, const std::string& version);
    long ParsePath(std::string path);
    long ParseLength();
    long Walk(const CQzBuffer& piece, int* pbLast);

    SQzHttpRequest m_request;
    long m_nMaxBody = 0;
    long m_nBodyLeft = 0;
    int m_nRefusal = 0;
    std::string m_strRefusal;
    std::string m_strRefuseAll;
    SQzStreamLimits m_limits;
    CQzStreamScanner m_scan{SQzStreamLimits()};
    std::string m_body;  // what has come of the envelope
};

// The value of a header line in an HTTP head (name without regard to case); FALSE when absent.
bool QzHttpHeaderValue(const char* pszHead, const char* pszName, std::string* pValue);
