/*
 * Converts between bytes and Base64 text. The constructor turns the alphabet into a 256-entry
 * reverse table, which the decoder reads for each character; the encoder indexes the alphabet
 * directly. Neither direction reports how much it wrote, so callers size their buffers and learn
 * the lengths through the two length methods.
 */
#include "qzlink/QzBase64.h"

#include "qzkernel/QzReturnCode.h"

namespace {

// Positions 0 to 63 are the digit values; the pad stands behind them at kPad.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
const int kPad = 64;

}  // namespace

CQzBase64::CQzBase64()
{
    for (int i = 0; i < 256; ++i)
        m_Decode[i] = -1;
    // The pad is left out of the table and stays -1, so the decoder meets it in the branch for
    // skipped characters.
    for (int i = 0; i < 64; ++i)
        m_Decode[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
}

CQzBase64::~CQzBase64() = default;

int CQzBase64::EncodedLength(int nBytes) const
{
    return ((nBytes + 2) / 3) * 4;
}

int CQzBase64::DecodedLength(const char* pszText, int nLength) const
{
    // Skipped characters such as line breaks count here as well, so the result can exceed what
    // Decode writes: "TQ==" followed by a newline gives 6 for a single byte.
    int n = ((nLength + 3) / 4) * 3;
    if (!pszText || nLength <= 0)
        return n;
    if (pszText[nLength - 1] == '=') {
        --n;
        if (nLength >= 2 && pszText[nLength - 2] == '=')
            --n;
    }
    return n;
}

long CQzBase64::Encode(const void* pData, int nCount, char* pszOut, int nOutSize) const
{
    if (nCount < 0 || (nCount > 0 && (!pData || !pszOut)))
        return qzBuffError;
    const BYTE* p = static_cast<const BYTE*>(pData);
    int nOut = 0;
    for (int i = 0; i < nCount; i += 3) {
        // Groups are written whole or not at all, but those before the failing one stay in the
        // buffer. For 4 bytes and 7 characters of room, the second group fails at 4 + 3 >= 7.
        if (nOut + 3 >= nOutSize)
            return qzBuffError;
        int nGroup = nCount - i < 3 ? nCount - i : 3;
        // Up to three bytes are left-aligned in 24 bits, missing ones as zeroes. The single byte
        // 0x4D gives 0x4D0000, so the indexes are 19 and 16 and the text is "TQ==".
        uint32_t n = static_cast<uint32_t>(p[i]) << 16;
        if (nGroup > 1)
            n |= static_cast<uint32_t>(p[i + 1]) << 8;
        if (nGroup > 2)
            n |= p[i + 2];
        pszOut[nOut] = kAlphabet[(n >> 18) & 63];
        pszOut[nOut + 1] = kAlphabet[(n >> 12) & 63];
        pszOut[nOut + 2] = kAlphabet[nGroup > 1 ? (n >> 6) & 63 : kPad];
        pszOut[nOut + 3] = kAlphabet[nGroup > 2 ? n & 63 : kPad];
        nOut += 4;
    }
    return qzSuccess;
}

long CQzBase64::Decode(const char* pszText, int nLength, void* pOut, int nOutSize) const
{
    if (nLength < 0 || (nLength > 0 && (!pszText || (nOutSize > 0 && !pOut))))
        return qzBuffError;
    BYTE* p = static_cast<BYTE*>(pOut);
    uint32_t nBits = 0;
    int nPending = 0;
    int nInGroup = 0;  // alphabet characters of the current group of four
    int nOut = 0;
    for (int i = 0; i < nLength; ++i) {
        char c = pszText[i];
        int nValue = m_Decode[static_cast<unsigned char>(c)];
        if (nValue < 0) {
            // A pad closes a short group: its filler bits must not run into the next text.
            if (c == kAlphabet[kPad] && nInGroup >= 2) {
                nPending = 0;
                nInGroup = 0;
            }
            continue;
        }
        nInGroup = (nInGroup + 1) % 4;
        // At most 12 of these bits are still needed, so masking to 24 loses nothing. For "TQ" the
        // value is 19 * 64 + 16 = 1232 with 12 bits pending; shifting out 4 gives 77, the byte
        // 0x4D.
        nBits = ((nBits << 6) | static_cast<uint32_t>(nValue)) & 0xFFFFFF;
        nPending += 6;
        if (nPending < 8)
            continue;
        if (nOut >= nOutSize)
            return qzBuffError;
        nPending -= 8;
        p[nOut++] = static_cast<BYTE>(nBits >> nPending);
    }
    return qzSuccess;
}
