// The frame a mail carries: the Base64 attachment of a MIME message (the kit writes the
// serialized envelope there, as 512-byte blocks each encoded on its own, or as one text),
// decoded and opened as an envelope.
#pragma once

#include <string>

#include "qzbroker/QzDecodedShare.h"
#include "qzbroker/QzStreamScan.h"

class CQzFrame;

// The decoded bytes of the first Base64 part of the message (head and body as received, with
// CR LF line ends): qzSuccess, or qzFrameError when the message has no such part.
long QzMailAttachmentBytes(const std::string& message, std::string* pBytes);
// The frame of the envelope in the attachment, its files received into folder, walked within
// the limits and its decoded cost taken from pShare before it is decoded: qzSuccess;
// qzFrameError when the attachment is missing or holds no envelope; qzInvalidSize or
// qzOutOfMemory when the frame would cost more decoded than the bounds allow.
long QzMailFrame(const std::string& message, const std::string& folder, const SQzStreamLimits& limits,
                 CQzDecodedShare* pShare, CQzFrame* pFrame);
