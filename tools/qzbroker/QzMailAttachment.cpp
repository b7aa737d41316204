/*
 * Finds the Base64 part of a MIME message, decodes it and opens the envelope inside.
 * QzMailAttachmentBytes splits head from body, takes the boundary from Content-Type and tries the
 * parts in order, or treats the whole message as one part when there is no boundary. QzMailFrame
 * then scans the bytes, takes their cost from the share and only then decodes, so a frame over the
 * bounds is refused before it is built.
 */
#include "qzbroker/QzMailAttachment.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzBase64.h"
#include "qzlink/QzChannel.h"

namespace {

const char kCrLf[] = "\r\n";

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// A head and the body after its blank line.
struct SPart {
    std::string strHead;
    std::string strBody;
};

SPart SplitPart(const std::string& text)
{
    size_t nEnd = text.find("\r\n\r\n");
    if (nEnd == std::string::npos)
        return SPart{text, std::string()};
    // The head keeps the CR LF of its last field and the body starts after the blank line: in "A:
    // b\r\n\r\nxyz" the match is at 4, so the head is the first 6 characters and the body starts
    // at 8.
    return SPart{text.substr(0, nEnd + 2), text.substr(nEnd + 4)};
}

// The value of a header field (name without regard to case, continuation lines joined), "" when
// absent.
std::string HeaderField(const std::string& head, const std::string& name)
{
    // The CR LF put in front lets the first field match like the others. Lower changes no lengths,
    // so positions found here also hold in the original text, from which the value is cut.
    std::string lower = Lower(kCrLf + head);
    std::string key = kCrLf + Lower(name) + ":";
    size_t nAt = lower.find(key);
    if (nAt == std::string::npos)
        return std::string();
    std::string value;
    size_t nPos = nAt + key.size();
    for (;;) {
        size_t nEnd = lower.find(kCrLf, nPos);
        if (nEnd == std::string::npos)
            nEnd = lower.size();
        value += (kCrLf + head).substr(nPos, nEnd - nPos);
        if (nEnd + 2 >= lower.size() || (lower[nEnd + 2] != ' ' && lower[nEnd + 2] != '\t'))
            break;
        nPos = nEnd + 2;
    }
    size_t nStart = value.find_first_not_of(" \t");
    return nStart == std::string::npos ? std::string() : value.substr(nStart);
}

// The boundary parameter of a multipart content type; "" when there is none.
std::string Boundary(const std::string& contentType)
{
    size_t nAt = Lower(contentType).find("boundary=");
    if (nAt == std::string::npos)
        return std::string();
    // Cut from the original text, not the lowered copy, because a boundary is matched with regard
    // to case; 9 is the length of "boundary=".
    std::string value = contentType.substr(nAt + 9);
    if (!value.empty() && value[0] == '"')
        return value.substr(1, value.find('"', 1) - 1);
    size_t nEnd = value.find_first_of("; \t");
    return value.substr(0, nEnd);
}

bool IsBase64(const SPart& part)
{
    std::string encoding = Lower(HeaderField(part.strHead, "Content-Transfer-Encoding"));
    return encoding.compare(0, 6, "base64") == 0;
}

// The parts between the delimiter lines of a multipart body.
std::vector<SPart> Parts(const std::string& body, const std::string& boundary)
{
    std::vector<SPart> parts;
    std::string delimiter = "--" + boundary;
    std::string text = kCrLf + body;
    size_t nPos = text.find(kCrLf + delimiter);
    while (nPos != std::string::npos) {
        size_t nStart = nPos + 2 + delimiter.size();
        if (text.compare(nStart, 2, "--") == 0)
            break;
        nStart = text.find(kCrLf, nStart);
        if (nStart == std::string::npos)
            break;
        nStart += 2;
        // The CR LF before a delimiter belongs to it, not to the part. When no further delimiter
        // follows, the part runs to the end of the text and the loop ends.
        size_t nNext = text.find(kCrLf + delimiter, nStart);
        parts.push_back(SplitPart(text.substr(nStart, (nNext == std::string::npos ? text.size() : nNext) - nStart)));
        nPos = nNext;
    }
    return parts;
}

long Decode(const std::string& text, std::string* pBytes)
{
    // Six bits per character of the alphabet is an upper bound (pads end groups early); the
    // zeros left after the decoded bytes are never read, the envelope ends by its own structure.
    size_t nDigits = static_cast<size_t>(std::count_if(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '/';
    }));
    // Four groups "QQ==" hold 8 digits, so 6 bytes are set aside for the 4 they decode to.
    pBytes->assign(nDigits * 6 / 8, '\0');
    if (pBytes->empty())
        return qzFrameError;
    CQzBase64 codec;
    if (codec.Decode(text.data(), static_cast<int>(text.size()), &(*pBytes)[0], static_cast<int>(pBytes->size())) !=
        qzSuccess)
        return qzFrameError;
    return qzSuccess;
}

}  // namespace

long QzMailAttachmentBytes(const std::string& message, std::string* pBytes)
{
    SPart top = SplitPart(message);
    std::string boundary = Boundary(HeaderField(top.strHead, "Content-Type"));
    if (boundary.empty())
        return IsBase64(top) ? Decode(top.strBody, pBytes) : qzFrameError;
    for (const SPart& part : Parts(top.strBody, boundary)) {
        // The first Base64 part decides: when it does not decode, later ones are not tried.
        if (IsBase64(part))
            return Decode(part.strBody, pBytes);
    }
    return qzFrameError;
}

long QzMailFrame(const std::string& message, const std::string& folder, const SQzStreamLimits& limits,
                 CQzDecodedShare* pShare, CQzFrame* pFrame)
{
    std::string bytes;
    if (QzMailAttachmentBytes(message, &bytes) != qzSuccess)
        return qzFrameError;
    SQzStreamShape shape;
    long r = QzScanStream(bytes, limits, &shape);
    if (r == qzConvertFromBufferError)
        return qzFrameError;
    // What is taken here stays with the share even when decoding fails below, until the share is
    // released.
    if (r == qzSuccess)
        r = pShare->Take(shape, bytes.size());
    if (r != qzSuccess)
        return r;
    return QzDecodeEnvelope(bytes, folder, pFrame) == qzSuccess ? qzSuccess : qzFrameError;
}
