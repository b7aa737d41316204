// The common body of the decoding fuzz targets: any bytes given to ConvertFromBuffer, into a
// collection whose received files go to a scratch directory that is removed at exit. What
// decodes must encode and decode again, and after a first round keep the size of its stream.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzCollection.h"

inline const char* QzFuzzScratchDir()
{
    static std::string s_dir = [] {
        char szTemplate[] = "/tmp/qzfuzz-XXXXXX";
        if (!mkdtemp(szTemplate))
            abort();
        static std::string s_removed(szTemplate);
        atexit([] { rmdir(s_removed.c_str()); });
        return std::string(szTemplate);
    }();
    return s_dir.c_str();
}

// Encodes a collection and decodes the result into a new one: both must succeed.
template <typename TCollection>
long QzFuzzRoundTrip(TCollection& collection, TCollection& copy)
{
    CQzBuffer bytes;
    if (collection.ConvertToBuffer(bytes) != 0)
        abort();
    copy.SetFileDirectory(QzFuzzScratchDir());
    if (copy.ConvertFromBuffer(bytes) != 0)
        abort();
    return bytes.GetLength();
}

template <typename TCollection>
int QzFuzzDecode(const uint8_t* pData, size_t nSize)
{
    if (nSize == 0 || nSize > (1u << 20))
        return 0;
    CQzBuffer input(const_cast<uint8_t*>(pData), static_cast<long>(nSize), FALSE, FALSE);
    TCollection collection;
    if (collection.SetFileDirectory(QzFuzzScratchDir()) != 0)
        abort();
    if (collection.ConvertFromBuffer(input) != 0)
        return 0;
    CQzString sDump;
    collection.Dump(sDump);
    // The first round drops private "$_" slots; from then on the encoding keeps its size.
    TCollection once;
    TCollection twice;
    TCollection thrice;
    QzFuzzRoundTrip(collection, once);
    long nSecond = QzFuzzRoundTrip(once, twice);
    if (QzFuzzRoundTrip(twice, thrice) != nSecond)
        abort();
    return 0;
}
