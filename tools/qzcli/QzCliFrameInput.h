// The frame that send and request take: FRAME (a file the kit wrote, its typed JSON form as
// "qzframe json" writes it, or "-" for either on standard input), then every --set on top.
#pragma once

#include <string>
#include <vector>

#include "qzjson/QzScratchDir.h"
#include "qzkernel/QzFrame.h"

class CQzCliFrameInput {
public:
    // Throws CQzToolError: qzExitUnreadable when FRAME cannot be read, qzExitMalformed when it
    // is no frame or a --set is refused.
    CQzCliFrameInput(const std::string& frameArg, const std::vector<std::string>& sets);
    CQzCliFrameInput(const CQzCliFrameInput&) = delete;
    CQzCliFrameInput& operator=(const CQzCliFrameInput&) = delete;

    CQzFrame& GetFrame() { return m_frame; }

private:
    void Load(const std::string& frameArg);
    void ApplySet(const std::string& set);

    // Files that travel inside FRAME stay here while the frame refers to them.
    CQzScratchDir m_scratch;
    CQzFrame m_frame;
};

// The value of a --set: "long:", "double:", "bool:", "date:" or "string:" before it choose the
// type, a String otherwise. Stores it at the path; the kit's code, or qzInvalidParameter for a
// value that does not read as its type (*pProblem says why).
long QzCliSetValue(CQzFrame& frame, const std::string& path, const std::string& value, std::string* pProblem);
