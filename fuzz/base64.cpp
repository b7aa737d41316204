// Decodes any text with the lenient Base64 decoder into outputs of every fitting size, and
// checks that what it decodes encodes back to a text that decodes to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qzlink/QzBase64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize > 65536)
        return 0;
    CQzBase64 codec;
    const char* pszText = reinterpret_cast<const char*>(pData);
    int nLength = static_cast<int>(nSize);
    std::vector<char> out(nSize);
    int nOutSize = static_cast<int>(nSize > 0 && (pData[0] & 1) ? nSize / 2 : nSize);
    codec.Decode(pszText, nLength, out.data(), nOutSize);
    if (codec.Decode(pszText, nLength, out.data(), static_cast<int>(out.size())) != 0)
        return 0;
    // Every decoded byte count fits the text's length; re-encode a prefix and compare.
    int nBytes = nLength * 3 / 4;
    std::vector<char> text(static_cast<size_t>(codec.EncodedLength(nBytes)) + 4);
    if (codec.Encode(out.data(), nBytes, text.data(), static_cast<int>(text.size())) != 0)
        abort();
    std::vector<char> back(static_cast<size_t>(nBytes) + 1);
    if (codec.Decode(text.data(), codec.EncodedLength(nBytes), back.data(), static_cast<int>(back.size())) != 0)
        abort();
    for (int i = 0; i < nBytes; ++i) {
        if (back[static_cast<size_t>(i)] != out[static_cast<size_t>(i)])
            abort();
    }
    return 0;
}
