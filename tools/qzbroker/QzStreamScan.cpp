#include "qzbroker/QzStreamScan.h"

#include <climits>
#include <cstdint>

#include <cstdint>
#include <cstring>

#include "qzkernel/QzByteOrder.h"
#include "qzkernel/QzReturnCode.h"

namespace {

const size_t QZ_STREAM_HEADER_BYTES = 64;
const char QZ_STREAM_SIGNATURE[] = "$QZBUFFER$";
const size_t QZ_FILES_FLAG_AT = 10;

class CStreamWalk {
public:
    CStreamWalk(const std::string& stream, const SQzStreamLimits& limits, SQzStreamShape* pShape)
        : m_p(reinterpret_cast<const unsigned char*>(stream.data())), m_nLeft(stream.size()), m_limits(limits),
          m_shape(*pShape)
    {
    }

    long Run()
    {
        if (m_nLeft < QZ_STREAM_HEADER_BYTES + 1 ||
            std::memcmp(m_p, QZ_STREAM_SIGNATURE, sizeof(QZ_STREAM_SIGNATURE) - 1) != 0)
            return qzConvertFromBufferError;
        m_bFilesEmbedded = m_p[QZ_FILES_FLAG_AT] == 1;
        Skip(QZ_STREAM_HEADER_BYTES);
        unsigned char nKind = 0;
        if (!Byte(&nKind) || (nKind != 1 && nKind != 2))
            return qzConvertFromBufferError;
        return Collection(nKind == 1, 1);
    }

private:
    bool Skip(size_t n)
    {
        if (n > m_nLeft)
            return false;
        m_p += n;
        m_nLeft -= n;
        return true;
    }

    bool Byte(unsigned char* pn)
    {
        if (m_nLeft < 1)
            return false;
        *pn = *m_p;
        return Skip(1);
    }

    // A signed 32-bit count or length, little-endian; FALSE when negative or past the end.
    bool Length(size_t* pn)
    {
        if (m_nLeft < 4)
            return false;
        uint32_t u = QzGetLE32(m_p);
        Skip(4);
        if (u > INT32_MAX)
            return false;
        *pn = u;
        return true;
    }

    // Form, length, text and terminator; notes a zero before the terminator. *pNarrow, when
    // given, gets a narrow text without its terminator.
    bool Text(std::string* pNarrow = nullptr)
    {
        unsigned char nForm = 0;
        size_t n = 0;
        if (!Byte(&nForm) || (nForm != 0 && nForm != 1) || !Length(&n) || n > m_nLeft)
            return false;
        if (pNarrow && nForm == 1)
            pNarrow->assign(reinterpret_cast<const char*>(m_p), n > 0 ? n - 1 : 0);
        size_t nUnit = nForm == 1 ? 1 : 2;
        for (size_t i = 0; i + nUnit < n; i += nUnit) {
            if (m_p[i] == 0 && (nUnit == 1 || m_p[i + 1] == 0)) {
                m_shape.bTextWithNul = true;
                break;
            }
        }
        return Skip(n);
    }

    bool Sized()
    {
        size_t n = 0;
        return Length(&n) && Skip(n);
    }

    long Value(unsigned char nType, int nDepth)
    {
        static const int FIXED[] = {-1, -1, 1, 2, 4, 4, 4, 8, 12};
        if (nType >= 2 && nType <= 8)
            return Skip(static_cast<size_t>(FIXED[nType])) ? qzSuccess : qzConvertFromBufferError;
        switch (nType) {
        case 0:
            return Text() ? qzSuccess : qzConvertFromBufferError;
        case 9:
            return Sized() ? qzSuccess : qzConvertFromBufferError;
        case 10:
        case 11:
            if (++m_shape.nCollections > m_limits.nMaxCollections)
                return qzInvalidSize;
            return Collection(nType == 10, nDepth + 1);
        case 12:
        case 15:
            return Skip(1) ? qzSuccess : qzConvertFromBufferError;
        case 14:
            m_shape.bFileRefs = true;
            if (m_bFilesEmbedded)
                return Text() && Sized() ? qzSuccess : qzConvertFromBufferError;
            return Text() && Text() && Skip(2) ? qzSuccess : qzConvertFromBufferError;
        default:
            return qzConvertFromBufferError;
        }
    }

    long TopText()
    {
        if (!Text(&m_shape.strTopText))
            return qzConvertFromBufferError;
        m_shape.bTopTextFound = true;
        return qzSuccess;
    }

    long Collection(bool bNamed, int nDepth)
    {
        if (nDepth > m_limits.nMaxDepth)
            return qzInvalidSize;
        if (nDepth > m_shape.nDepth)
            m_shape.nDepth = nDepth;
        size_t nCount = 0;
        if (!Length(&nCount))
            return qzConvertFromBufferError;
        for (size_t i = 0; i < nCount; ++i) {
            if (++m_shape.nElements > m_limits.nMaxElements)
                return qzInvalidSize;
            unsigned char nType = 0;
            std::string name;
            if ((bNamed && !Text(&name)) || !Byte(&nType))
                return qzConvertFromBufferError;
            bool bWanted = nDepth == 1 && nType == 0 && m_limits.pszTopText && name == m_limits.pszTopText;
            long r = bWanted ? TopText() : Value(nType, nDepth);
            if (r != qzSuccess)
                return r;
        }
        return qzSuccess;
    }

    const unsigned char* m_p;
    size_t m_nLeft;
    const SQzStreamLimits& m_limits;
    SQzStreamShape& m_shape;
    bool m_bFilesEmbedded = false;
};

}  // namespace

long QzScanStream(const std::string& stream, const SQzStreamLimits& limits, SQzStreamShape* pShape)
{
    *pShape = SQzStreamShape();
    return CStreamWalk(stream, limits, pShape).Run();
}

namespace {

// What precedes the wrapped frame's body in an envelope, after the header: a frame of one
// element, the Frame slot "1*a$sendfra".
std::string EnvelopeLead()
{
    static const char LEAD[] = "\x01"                  // the top collection is a frame
                               "\x01\x00\x00\x00"   // of one element
                               "\x01\x0c\x00\x00\x00" "1*a$sendfra" "\x00"  // named so
                               "\x0a";                 // a Frame
    return std::string(LEAD, sizeof(LEAD) - 1);
}

}  // namespace

bool QzUnwrapEnvelope(const std::string& envelope, std::string* pFrame)
{
    std::string lead = EnvelopeLead();
    if (envelope.size() < QZ_STREAM_HEADER_BYTES + lead.size() ||
        envelope.compare(QZ_STREAM_HEADER_BYTES, lead.size(), lead) != 0)
        return false;
    // The same header (files flag included), then a frame whose body is the wrapped one's.
    *pFrame = envelope.substr(0, QZ_STREAM_HEADER_BYTES) + '\x01' + envelope.substr(QZ_STREAM_HEADER_BYTES + lead.size());
    return true;
}

std::string QzWrapEnvelope(const std::string& frame)
{
    if (frame.size() < QZ_STREAM_HEADER_BYTES + 1 || frame[QZ_STREAM_HEADER_BYTES] != '\x01')
        return std::string();
    return frame.substr(0, QZ_STREAM_HEADER_BYTES) + EnvelopeLead() + frame.substr(QZ_STREAM_HEADER_BYTES + 1);
}

long QzDecodedCost(const SQzStreamShape& shape, size_t nStreamBytes)
{
    const long kSlotBytes = 128;
    const long kCollectionBytes = 512;
    int64_t n = 2 * static_cast<int64_t>(nStreamBytes) + int64_t{kSlotBytes} * shape.nElements +
                int64_t{kCollectionBytes} * shape.nCollections;
    return n > LONG_MAX ? LONG_MAX : static_cast<long>(n);
}
