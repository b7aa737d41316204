// The 64-byte header that opens every serialized stream: the signature "$QZBUFFER$", the
// files-embedded flag and reserved bytes, all zero but the signature and the flags.
#pragma once

#include "qzkernel/QzObject.h"

class CQzGenericPutBlock;
class CQzGenericGetBlock;

// Deepest nesting of collections the encoder, the decoder and the dump accept: far above what
// records need, far below what the stack holds.
const int QZ_MAX_NESTING_DEPTH = 256;

class CQzGenericHeader : public CQzObject {
public:
    enum : int {
        HEADER_SIZE = 64,
        SIGNATURE_OFFSET = 0,
        SIGNATURE_SIZE = 10,
        FILES_FLAG_OFFSET = 10,
        RESERVED_OFFSET = 11,
    };

    // Signature in place, both flag bytes 0.
    CQzGenericHeader();

    void SetFilesFlag(char c) { m_bytes[m_nFilesFlagOffset] = c; }
    char GetFilesFlag() const { return m_bytes[m_nFilesFlagOffset]; }
    void SetReserved(char c) { m_bytes[m_nReservedOffset] = c; }
    char GetReserved() const { return m_bytes[m_nReservedOffset]; }
    const char* GetBytes() const { return m_bytes; }

    // The 64 bytes, not as the last of the stream.
    long Write(CQzGenericPutBlock& block);
    // Fetches the first block and reads the 64 bytes: qzBuffError when the signature differs.
    long Read(CQzGenericGetBlock& block);
    // Overwrites the files-embedded flag of what the block has output.
    long PatchFilesFlag(CQzGenericPutBlock& block, char cFlag);

private:
    char m_bytes[HEADER_SIZE];
    long m_nSignatureOffset;
    long m_nFilesFlagOffset;
    long m_nReservedOffset;
};
