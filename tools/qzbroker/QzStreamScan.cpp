#include "qzbroker/QzStreamScan.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "qzkernel/QzByteOrder.h"
#include "qzkernel/QzReturnCode.h"

namespace {

const size_t QZ_STREAM_HEADER_BYTES = 64;
const char QZ_STREAM_SIGNATURE[] = "$QZBUFFER$";
const size_t QZ_SIGNATURE_BYTES = sizeof(QZ_STREAM_SIGNATURE) - 1;
const size_t QZ_FILES_FLAG_AT = 10;

}  // namespace

// Reads over the bytes that have come; a read that finds too few marks the cursor short, so
// that a malformed stream is told from one that has not arrived whole.
class CQzStreamScanner::CCursor {
public:
    CCursor(const unsigned char* p, size_t nLeft, SQzStreamShape& shape) : m_p(p), m_nLeft(nLeft), m_shape(shape) {}

    bool Short() const { return m_bShort; }
    size_t Used() const { return m_nUsed; }
    size_t Left() const { return m_nLeft; }
    const unsigned char* At() const { return m_p; }

    bool Skip(size_t n)
    {
        if (n > m_nLeft) {
            m_bShort = true;
            return false;
        }
        m_p += n;
        m_nLeft -= n;
        m_nUsed += n;
        return true;
    }

    bool Byte(unsigned char* pn)
    {
        if (m_nLeft < 1)
            return Skip(1);
        *pn = *m_p;
        return Skip(1);
    }

    // A signed 32-bit count or length, little-endian; FALSE when negative or not there yet.
    bool Length(size_t* pn)
    {
        if (m_nLeft < 4)
            return Skip(4);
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
        if (!Byte(&nForm) || (nForm != 0 && nForm != 1) || !Length(&n))
            return false;
        if (n > m_nLeft)
            return Skip(n);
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

private:
    const unsigned char* m_p;
    size_t m_nLeft;
    size_t m_nUsed = 0;
    bool m_bShort = false;
    SQzStreamShape& m_shape;
};

long CQzStreamScanner::Resume(const std::string& stream)
{
    while (m_nResult == qzNotEnoughToRead) {
        if (m_bStarted && m_levels.empty()) {
            m_nResult = qzSuccess;
            break;
        }
        if (m_bStarted && m_levels.back().nLeft == 0) {
            m_levels.pop_back();
            continue;
        }
        CCursor cursor(reinterpret_cast<const unsigned char*>(stream.data()) + m_nAt, stream.size() - m_nAt, m_shape);
        long r = m_bStarted ? Element(cursor) : Start(cursor);
        if (r == qzSuccess) {
            m_nAt += cursor.Used();
            m_bElementCounted = m_bCollectionCounted = false;
            if (CostPassed())
                m_nResult = qzInvalidSize;
            continue;
        }
        if (r == qzConvertFromBufferError && cursor.Short())
            return qzNotEnoughToRead;  // the same element again once more has come
        m_nResult = r;
    }
    return m_nResult;
}

bool CQzStreamScanner::CostPassed() const
{
    return m_limits.nMaxCost > 0 && QzDecodedCost(m_shape, m_nAt) > m_limits.nMaxCost;
}

// The header and the top collection's kind and count.
long CQzStreamScanner::Start(CCursor& cursor)
{
    // What has come of the signature must match already, so that a body of another kind is
    // refused at its first piece.
    const unsigned char* p = cursor.At();
    if (std::memcmp(p, QZ_STREAM_SIGNATURE, std::min(cursor.Left(), QZ_SIGNATURE_BYTES)) != 0 ||
        !cursor.Skip(QZ_STREAM_HEADER_BYTES))
        return qzConvertFromBufferError;
    m_bFilesEmbedded = p[QZ_FILES_FLAG_AT] == 1;
    unsigned char nKind = 0;
    if (!cursor.Byte(&nKind) || (nKind != 1 && nKind != 2))
        return qzConvertFromBufferError;
    long r = Open(cursor, nKind == 1, 1);
    if (r == qzSuccess)
        m_bStarted = true;
    return r;
}

// A collection's count, once its depth is allowed.
long CQzStreamScanner::Open(CCursor& cursor, bool bNamed, int nDepth)
{
    if (nDepth > m_limits.nMaxDepth)
        return qzInvalidSize;
    size_t nCount = 0;
    if (!cursor.Length(&nCount))
        return qzConvertFromBufferError;
    if (nDepth > m_shape.nDepth)
        m_shape.nDepth = nDepth;
    m_levels.push_back(SLevel{nCount, bNamed, nDepth});
    return qzSuccess;
}

long CQzStreamScanner::Element(CCursor& cursor)
{
    SLevel& level = m_levels.back();
    if (!m_bElementCounted) {
        m_bElementCounted = true;
        if (++m_shape.nElements > m_limits.nMaxElements)
            return qzInvalidSize;
    }
    bool bTopName = level.nDepth == 1 && m_limits.pszTopText;
    std::string name;
    unsigned char nType = 0;
    if ((level.bNamed && !cursor.Text(bTopName ? &name : nullptr)) || !cursor.Byte(&nType))
        return qzConvertFromBufferError;
    bool bTopText = bTopName && nType == 0 && name == m_limits.pszTopText;
    if (bTopText) {
        if (!cursor.Text(&m_shape.strTopText))
            return qzConvertFromBufferError;
        m_shape.bTopTextFound = true;
        --level.nLeft;
        return qzSuccess;
    }
    const SLevel parent = level;  // Value may add a level, which moves the stack
    long r = Value(cursor, nType, parent);
    if (r == qzSuccess)
        --m_levels[m_levels.size() - (nType == 10 || nType == 11 ? 2 : 1)].nLeft;
    return r;
}

long CQzStreamScanner::Value(CCursor& cursor, unsigned char nType, const SLevel& level)
{
    static const int FIXED[] = {-1, -1, 1, 2, 4, 4, 4, 8, 12};
    if (nType >= 2 && nType <= 8)
        return cursor.Skip(static_cast<size_t>(FIXED[nType])) ? qzSuccess : qzConvertFromBufferError;
    switch (nType) {
    case 0:
        return cursor.Text() ? qzSuccess : qzConvertFromBufferError;
    case 9:
        return cursor.Sized() ? qzSuccess : qzConvertFromBufferError;
    case 10:
    case 11:
        if (!m_bCollectionCounted) {
            m_bCollectionCounted = true;
            if (++m_shape.nCollections > m_limits.nMaxCollections)
                return qzInvalidSize;
        }
        return Open(cursor, nType == 10, level.nDepth + 1);
    case 12:
    case 15:
        return cursor.Skip(1) ? qzSuccess : qzConvertFromBufferError;
    case 14:
        m_shape.bFileRefs = true;
        if (m_bFilesEmbedded)
            return cursor.Text() && cursor.Sized() ? qzSuccess : qzConvertFromBufferError;
        return cursor.Text() && cursor.Text() && cursor.Skip(2) ? qzSuccess : qzConvertFromBufferError;
    default:
        return qzConvertFromBufferError;
    }
}

long QzScanStream(const std::string& stream, const SQzStreamLimits& limits, SQzStreamShape* pShape)
{
    CQzStreamScanner scanner(limits);
    long r = scanner.Resume(stream);
    *pShape = scanner.Shape();
    return r == qzNotEnoughToRead ? qzConvertFromBufferError : r;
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
