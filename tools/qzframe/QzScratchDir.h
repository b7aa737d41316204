// A private directory under the system's temporary folder, removed with everything in it when
// the object goes: where the decoder puts the files that travel inside a stream, and where
// pack stages the contents that the encoder embeds.
#pragma once

#include <string>

#include "QzFrameJson.h"

class CQzScratchDir : public CQzJsonFileStage {
public:
    CQzScratchDir() = default;
    ~CQzScratchDir() override;
    CQzScratchDir(const CQzScratchDir&) = delete;
    CQzScratchDir& operator=(const CQzScratchDir&) = delete;

    // Makes the directory, readable by its owner only: 0, or the kit's code of the failure.
    long Create();
    const std::string& GetPath() const { return m_path; }

    // A new file of this directory holding bytes; "" when it cannot be written.
    std::string StoreContents(const std::string& bytes) override;

private:
    std::string m_reservation;  // the unique file whose name the directory borrows
    std::string m_path;
};
