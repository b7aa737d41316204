// A walk over a serialized stream (the kit's "$QZBUFFER$" format) that builds nothing: it checks
// the structure, counts what decoding it would build, and notes texts that hold a zero byte
// before their end, so that the broker can refuse a stream before it costs any memory. The walk
// can also follow a stream that arrives piece by piece and tell where it ends.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "qzkernel/QzReturnCode.h"

struct SQzStreamLimits {
    long nMaxElements = 0;     // slots, at every level together
    long nMaxCollections = 0;  // nested frames and arrays, the top one not counted
    int nMaxDepth = 0;         // nesting of collections, the top one counted as 1
    const char* pszTopText = nullptr;  // the name of a String slot of the top frame to read
    long nMaxCost = 0;         // what decoding may build, in bytes (QzDecodedCost); 0: no bound
};

struct SQzStreamShape {
    long nElements = 0;
    long nCollections = 0;
    int nDepth = 0;
    bool bTextWithNul = false;  // a name or text whose stored length passes its first zero byte
    bool bFileRefs = false;     // a File Ref slot somewhere
    bool bTopTextFound = false; // the top frame holds a String slot named pszTopText
    std::string strTopText;     // its text
};

// The stream of the frame that a channel envelope (one Frame slot "1*a$sendfra") wraps, cut from
// the envelope's bytes without decoding; FALSE when the envelope has another form.
bool QzUnwrapEnvelope(const std::string& envelope, std::string* pFrame);
// The envelope of a frame's stream, as the channel sends it.
std::string QzWrapEnvelope(const std::string& frame);

// What decoding a stream of that shape and size builds, in bytes, as measured on the kit's
// frames: a slot costs about a hundred bytes, a nested frame or array a few hundred more, and
// names and values about their own size again.
long QzDecodedCost(const SQzStreamShape& shape, size_t nStreamBytes);

// The walk of one stream, resumed each time more of it has arrived. A slot is taken only once
// all of its bytes are there, so a walk that runs out of bytes starts that slot again later;
// a slot's bytes are never looked at twice once it is taken.
class CQzStreamScanner {
public:
    explicit CQzStreamScanner(const SQzStreamLimits& limits) : m_limits(limits) {}

    // Walks on over stream, which holds what came before and may have grown since the last
    // call: qzSuccess once the stream is complete (its last End() bytes after that are not
    // its own), qzNotEnoughToRead while it needs more, qzConvertFromBufferError when it is
    // malformed, qzInvalidSize once it passes a limit. Only qzNotEnoughToRead can change.
    long Resume(const std::string& stream);
    const SQzStreamShape& Shape() const { return m_shape; }
    // The bytes walked: the whole stream once it is complete.
    size_t End() const { return m_nAt; }

private:
    struct SLevel {
        size_t nLeft;  // elements not walked yet
        bool bNamed;   // a frame (named elements) or an array
        int nDepth;
    };
    class CCursor;

    long Start(CCursor& cursor);
    long Element(CCursor& cursor);
    long Value(CCursor& cursor, unsigned char nType, const SLevel& level);
    long Open(CCursor& cursor, bool bNamed, int nDepth);
    bool CostPassed() const;

    SQzStreamLimits m_limits;
    SQzStreamShape m_shape;
    std::vector<SLevel> m_levels;
    size_t m_nAt = 0;
    bool m_bStarted = false;
    bool m_bFilesEmbedded = false;
    bool m_bElementCounted = false;     // the element being walked is in nElements
    bool m_bCollectionCounted = false;  // ... and, a frame or array, in nCollections
    long m_nResult = qzNotEnoughToRead;
};

// qzSuccess; qzConvertFromBufferError when the stream is malformed; qzInvalidSize once it passes
// a limit (the walk stops there).
long QzScanStream(const std::string& stream, const SQzStreamLimits& limits, SQzStreamShape* pShape);
