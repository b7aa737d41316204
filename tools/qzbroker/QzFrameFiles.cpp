/*
 * Walks a decoded frame and stops at the first file reference that does not lie in the given
 * folder. CheckSlot looks at one value and hands nested frames and arrays to CheckFrame and
 * CheckArray, which call it back for their own values, so the three recurse as deep as the frame
 * is nested.
 */
#include "qzbroker/QzFrameFiles.h"

#include "qzkernel/QzArray.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzFileRef.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzReturnCode.h"
#include "qzkernel/QzSlot.h"

namespace {

long CheckFrame(CQzFrame& frame, const std::string& prefix);
long CheckArray(CQzArray& array, const std::string& prefix);

bool IsReceivedFile(const CQzFileRef& ref, const std::string& prefix)
{
    std::string path = static_cast<const char*>(ref.GetPath());
    // The prefix ends in a slash, so with "/s/1/" the path "/s/10/x" is refused. The search for
    // "/.." starts at that slash, which catches "/s/1/../x" too.
    return !ref.IsNamed() && path.compare(0, prefix.size(), prefix) == 0 &&
           path.find("/..", prefix.size() - 1) == std::string::npos;
}

long CheckSlot(const CQzSlot& slot, const std::string& prefix)
{
    switch (slot.GetType()) {
    case qzSlotFileRef:
        return IsReceivedFile(slot.GetFileRef(), prefix) ? qzSuccess : qzInvalidFileRef;
    case qzSlotFrame: {
        CQzFrame nested = slot.GetFrame();
        return CheckFrame(nested, prefix);
    }
    case qzSlotArray: {
        CQzArray nested = slot.GetArray();
        return CheckArray(nested, prefix);
    }
    default:
        return qzSuccess;
    }
}

long CheckFrame(CQzFrame& frame, const std::string& prefix)
{
    POSITION pos = frame.GetStartPosition();
    while (pos) {
        CQzString name;
        CQzSlot* pSlot = nullptr;
        if (frame.GetNextAssoc(pos, name, pSlot) != qzSuccess || !pSlot)
            return qzInvalidFileRef;
        long r = CheckSlot(*pSlot, prefix);
        if (r != qzSuccess)
            return r;
    }
    return qzSuccess;
}

long CheckArray(CQzArray& array, const std::string& prefix)
{
    for (long i = 0; i < array.GetCount(); ++i) {
        CQzSlot* pSlot = nullptr;
        // Elements are looked up by their index as decimal text; one that cannot be had refuses
        // the frame, since it would go unchecked.
        if (array.Lookup(std::to_string(i).c_str(), &pSlot) != qzSuccess || !pSlot)
            return qzInvalidFileRef;
        long r = CheckSlot(*pSlot, prefix);
        if (r != qzSuccess)
            return r;
    }
    return qzSuccess;
}

}  // namespace

long QzCheckReceivedFiles(CQzFrame& frame, const std::string& folder)
{
    // An empty folder would make the prefix "/", which every absolute path starts with.
    if (folder.empty())
        return qzInvalidFileRef;
    std::string prefix = folder.back() == '/' ? folder : folder + "/";
    long r = QzCatchCode([&]() -> long { return CheckFrame(frame, prefix); });
    return r == qzSuccess ? qzSuccess : qzInvalidFileRef;
}
