#include "qzbroker/QzStreamScan.h"

#include <cstdint>
#include <cstring>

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
        uint32_t u = static_cast<uint32_t>(m_p[0]) | static_cast<uint32_t>(m_p[1]) << 8 |
                     static_cast<uint32_t>(m_p[2]) << 16 | static_cast<uint32_t>(m_p[3]) << 24;
        Skip(4);
        if (u > INT32_MAX)
            return false;
        *pn = u;
        return true;
    }

    // Form, length, text and terminator; notes a zero before the terminator.
    bool Text()
    {
        unsigned char nForm = 0;
        size_t n = 0;
        if (!Byte(&nForm) || (nForm != 0 && nForm != 1) || !Length(&n) || n > m_nLeft)
            return false;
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
            if (m_bFilesEmbedded)
                return Text() && Sized() ? qzSuccess : qzConvertFromBufferError;
            return Text() && Text() && Skip(2) ? qzSuccess : qzConvertFromBufferError;
        default:
            return qzConvertFromBufferError;
        }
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
            if ((bNamed && !Text()) || !Byte(&nType))
                return qzConvertFromBufferError;
            long r = Value(nType, nDepth);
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
