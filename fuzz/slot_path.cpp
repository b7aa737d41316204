// Runs a script of path operations on one frame: each line is an operation letter followed by
// a path. Whatever the paths, every operation must end in a return code or a thrown
// CQzException* (operator[], typed reads, and the slot setters behind the path setters), and
// the frame must stay consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qzkernel/QzArray.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzFrame.h"

namespace {

template <typename Fn>
void Thrown(Fn fn)
{
    try {
        fn();
    } catch (CQzException* e) {
        e->Delete();
    }
}

// Every entry is reached by the enumeration exactly once, at every depth.
long CountEntries(CQzCollectionData* pData, int nDepth)
{
    long n = 0;
    CQzString sName;
    for (POSITION pos = pData->GetStartPosition(); pos; ++n) {
        CQzSlot* pSlot = nullptr;
        pData->GetNextAssoc(&pos, &sName, &pSlot);
        if (CQzCollectionData* pInner = pSlot->GetCollectionData()) {
            if (nDepth < 64 && pInner != pData)
                CountEntries(pInner, nDepth + 1);
        }
    }
    if (n != pData->m_nEntryCount)
        std::abort();
    return n;
}

void Run(CQzFrame& frame, char op, const char* pszPath)
{
    long n = 0;
    CQzString s;
    CQzArray parts;
    switch (op) {
    case 'l': frame.SetLong(pszPath, 7); break;
    case 's': frame.SetString(pszPath, pszPath); break;
    case 'a': frame.SetEmptyArray(pszPath); break;
    case 'f': frame.SetEmptyFrame(pszPath); break;
    case 'g': frame.GetLong(pszPath, &n); break;
    case 't': frame.GetString(pszPath, &s); break;
    case 'r': frame.Remove(pszPath); break;
    case 'k': frame.Lookup(pszPath, nullptr); break;
    case 'b': Thrown([&] { frame[pszPath]; }); break;
    case 'x': Thrown([&] { frame[pszPath].GetLong(); }); break;
    case 'p':
        if (CQzCollection::ParsePath(pszPath, parts) == qzSuccess)
            Thrown([&] { frame[parts].SetTrue(); });
        break;
    case 'c': {
        // Copied from outside the frame: a collection stored inside itself is a cycle that
        // nothing frees, and building one is the caller's business.
        CQzSlot value;
        value.SetString(pszPath);
        frame.SetSlot(pszPath, value);
        break;
    }
    default: frame.CheckTrue(pszPath); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CQzFrame frame(23, 10);
    std::string script(reinterpret_cast<const char*>(pData), nSize);
    size_t nStart = 0;
    while (nStart < script.size()) {
        size_t nEnd = script.find('\n', nStart);
        if (nEnd == std::string::npos)
            nEnd = script.size();
        std::string line = script.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        if (line.empty())
            continue;
        // Indexes stay small so that growth costs no more than the input.
        std::string path = line.substr(1);
        for (size_t i = 0; i < path.size(); ++i) {
            if (path[i] >= '0' && path[i] <= '9' && i + 2 < path.size() && path[i + 1] >= '0' &&
                path[i + 1] <= '9' && path[i + 2] >= '0' && path[i + 2] <= '9')
                path[i] = 'n';
        }
        Run(frame, line[0], path.c_str());
    }
    CountEntries(frame.GetData(), 0);
    return 0;
}
