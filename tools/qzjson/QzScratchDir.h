// A private directory under the system's temporary folder, removed with everything in it when
// the object goes: where the decoder puts the files that travel inside a stream.
#pragma once

#include <string>


class CQzScratchDir {
public:
    CQzScratchDir() = default;
    ~CQzScratchDir();
    CQzScratchDir(const CQzScratchDir&) = delete;
    CQzScratchDir& operator=(const CQzScratchDir&) = delete;

    // Makes the directory, readable by its owner only: 0, or the kit's code of the failure.
    long Create();
    const std::string& GetPath() const { return m_path; }

private:
    std::string m_reservation;  // the unique file whose name the directory borrows
    std::string m_path;
};
