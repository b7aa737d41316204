// The typed JSON form of a serialized stream (tools/qzframe/README.md describes it): the
// header's files flag, the kind of the top collection, and every element as the stream holds
// it, in its order, with its type name and value. Writing the JSON back gives the same bytes.
//
// Errors are exceptions carrying the kit's return code: CQzStreamError for a stream that cannot
// be read or written, CQzJsonFormError (QzJsonValues.h) for JSON that does not have the form.
#pragma once

#include <stdexcept>
#include <string>

#include "QzJsonValues.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzGenericGetBlock.h"
#include "qzkernel/QzGenericPutBlock.h"

// A failure of the block stream itself (a truncated or damaged stream, a failed write), with
// the kit's return code.
class CQzStreamError : public std::runtime_error {
public:
    CQzStreamError(long nCode, const std::string& text) : std::runtime_error(text), m_nCode(nCode) {}
    long GetCode() const { return m_nCode; }

private:
    long m_nCode;
};

// Reads a whole stream, header first. Throws CQzStreamError, also for bytes left after the
// stream's end when the source can tell (a buffer, a file).
QzJson QzStreamToJson(CQzGenericGetBlock& in);

// Writes the stream of a JSON form, header first, and flushes it as the last block. Throws
// CQzJsonFormError for JSON that does not have the form, CQzStreamError when writing fails.
// With bKitNames a frame's slot names must be names that paths reach (no index text such as
// "7", no '.', at most 1023 bytes: qzInvalidSlotName); without it any name that a stream can
// hold is taken, as streams of frames filled at the data level have them.
void QzJsonToStream(const QzJson& json, CQzGenericPutBlock& out, bool bKitNames = true);

// The same for a whole stream held in memory (ConvertToBuffer, a file's bytes, a received
// message).
QzJson QzBufferToJson(const CQzBuffer& bytes);
CQzBuffer QzJsonToBuffer(const QzJson& json, bool bKitNames = true);
