// Multi-strings and separated lists from arbitrary bytes, as a registry value may hold them.
// The first byte is the list separator, the rest the value. Whatever the bytes, nothing is read
// past them, and converting back and forth keeps the strings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qzkernel/QzArray.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzRegistry.h"

namespace {

void Check(bool bHolds)
{
    if (!bHolds)
        std::abort();
}

std::string At(CQzArray& array, long i)
{
    CQzString s;
    Check(array.GetAt(i, &s) == qzSuccess);
    return std::string(s);
}

// A multi-string read back from its own conversion gives the same strings, unless it is the one
// empty string, which the format cannot tell from no string at all.
void CheckMultiString(const uint8_t* pData, size_t nSize)
{
    CQzArray strings;
    CQzBuffer value(pData, static_cast<long>(nSize));
    long nWalked = QzMultiStringToArray(value, strings, nullptr);
    Check(nWalked == (nSize > 2 ? static_cast<long>(nSize) - 1 : 0));
    CQzBuffer again;
    Check(QzArrayToMultiString(again, strings, nullptr) == qzSuccess);
    CQzArray back;
    QzMultiStringToArray(again, back, nullptr);
    if (strings.GetCount() == 1 && At(strings, 0).empty())
        return;
    Check(back.GetCount() == strings.GetCount());
    for (long i = 0; i < strings.GetCount(); ++i)
        Check(At(back, i) == At(strings, i));
}

// Split pieces are never empty and never hold the separator; joining and splitting again gives
// the same pieces.
void CheckSplit(char chSeparator, const std::string& text)
{
    CQzArray pieces;
    Check(QzSplit(text.c_str(), chSeparator, pieces) == qzSuccess);
    for (long i = 0; i < pieces.GetCount(); ++i) {
        std::string piece = At(pieces, i);
        Check(!piece.empty() && piece.find(chSeparator) == std::string::npos);
    }
    CQzString joined;
    Check(QzJoin(joined, chSeparator, pieces) == qzSuccess);
    CQzArray again;
    Check(QzSplit(joined, chSeparator, again) == qzSuccess);
    Check(again.GetCount() == pieces.GetCount());
    for (long i = 0; i < pieces.GetCount(); ++i)
        Check(At(again, i) == At(pieces, i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize == 0 || nSize > 65536)
        return 0;
    CheckMultiString(pData + 1, nSize - 1);
    std::string text(reinterpret_cast<const char*>(pData + 1), nSize - 1);
    CheckSplit(static_cast<char>(pData[0]), text.substr(0, std::strlen(text.c_str())));
    return 0;
}
