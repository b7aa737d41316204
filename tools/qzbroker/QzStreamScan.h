// A walk over a serialized stream (the kit's "$QZBUFFER$" format) that builds nothing: it checks
// the structure, counts what decoding it would build, and notes texts that hold a zero byte
// before their end, so that the broker can refuse a stream before it costs any memory.
#pragma once

#include <string>

struct SQzStreamLimits {
    long nMaxElements = 0;     // slots, at every level together
    long nMaxCollections = 0;  // nested frames and arrays, the top one not counted
    int nMaxDepth = 0;         // nesting of collections, the top one counted as 1
    const char* pszTopText = nullptr;  // the name of a String slot of the top frame to read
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

// qzSuccess; qzConvertFromBufferError when the stream is malformed; qzInvalidSize once it passes
// a limit (the walk stops there).
long QzScanStream(const std::string& stream, const SQzStreamLimits& limits, SQzStreamShape* pShape);
