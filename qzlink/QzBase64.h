// Base64 of RFC 4648 with "=" padding. The decoder skips every character outside the alphabet
// wherever it stands (line breaks, blanks, stray pads), and a pad ends its group, so separately
// padded texts put back to back decode to the concatenation of their bytes.
#pragma once

#include "qzkernel/QzTypes.h"

class CQzBase64 {
public:
    CQzBase64();
    virtual ~CQzBase64();

    // ((n + 2) / 3) * 4: the exact length of the encoding of n bytes.
    int EncodedLength(int nBytes) const;
    // ((n + 3) / 4) * 3, less one for each of the last two characters that is a pad.
    int DecodedLength(const char* pszText, int nLength) const;

    // Encodes nCount bytes into pszOut (nOutSize characters at most, no terminator).
    // qzBuffError when a group of four characters would not fit.
    long Encode(const void* pData, int nCount, char* pszOut, int nOutSize) const;
    // Decodes nLength characters into pOut (nOutSize bytes at most). qzBuffError when a byte
    // would not fit; the bytes before it are written.
    long Decode(const char* pszText, int nLength, void* pOut, int nOutSize) const;

private:
    signed char m_Decode[256];
};
