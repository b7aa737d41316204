// Replays the seed corpora of the decoding fuzz targets with the normal build: every file is
// decoded into a frame and into an array through the fuzz targets' own body. Files named
// valid_* must decode into the collection kind of their folder, broken_* into neither.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "QzFuzzDecode.h"
#include "qzkernel/QzArray.h"
#include "qzkernel/QzFrame.h"

namespace {

template <typename TCollection>
bool Decodes(const std::vector<char>& bytes)
{
    CQzBuffer input(bytes.data(), static_cast<long>(bytes.size()));
    TCollection collection;
    collection.SetFileDirectory(QzFuzzScratchDir());
    return collection.ConvertFromBuffer(input) == 0;
}

int Replay(const std::filesystem::path& folder)
{
    bool bFrameFolder = folder.filename() == "decode_frame";
    int nFailures = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
        QzFuzzDecode<CQzFrame>(p, bytes.size());
        QzFuzzDecode<CQzArray>(p, bytes.size());
        std::string name = entry.path().filename().string();
        bool bFrame = Decodes<CQzFrame>(bytes);
        bool bArray = Decodes<CQzArray>(bytes);
        bool bExpected = true;
        if (name.rfind("valid_", 0) == 0)
            bExpected = (bFrameFolder ? bFrame : bArray) && !(bFrameFolder ? bArray : bFrame);
        else if (name.rfind("broken_", 0) == 0)
            bExpected = !bFrame && !bArray;
        if (!bExpected) {
            std::fprintf(stderr, "%s: frame %d, array %d\n", entry.path().c_str(), bFrame, bArray);
            ++nFailures;
        }
    }
    return nFailures;
}

}  // namespace

int main(int argc, char** argv)
{
    int nFailures = 0;
    for (int i = 1; i < argc; ++i)
        nFailures += Replay(argv[i]);
    std::printf("%d unexpected results\n", nFailures);
    return nFailures == 0 ? 0 : 1;
}
