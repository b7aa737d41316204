// A serialized file loaded into a frame or an array, chosen by its kind byte. Files that
// travelled inside it are put in a private scratch directory, removed with it.
#pragma once

#include <memory>
#include <string>

#include "qzjson/QzScratchDir.h"
#include "qzkernel/QzCollection.h"

class CQzLoadedFile {
public:
    // Loads pszPath; throws CQzToolError (unreadable or malformed) on failure.
    explicit CQzLoadedFile(const char* pszPath);
    CQzLoadedFile(const CQzLoadedFile&) = delete;
    CQzLoadedFile& operator=(const CQzLoadedFile&) = delete;

    CQzCollection& GetCollection() { return *m_pCollection; }
    // Header byte 10: File Refs carry their files' contents.
    BOOL FilesEmbedded() const { return m_bFilesEmbedded; }

private:
    struct SHeader {
        unsigned char nKind;
        BOOL bFilesEmbedded;
    };
    CQzLoadedFile(const std::string& path, SHeader header);
    static SHeader ReadHeader(const std::string& path);
    void Load(const std::string& path, BYTE nKind);

    // The scratch directory outlives the collection whose received files it holds.
    CQzScratchDir m_scratch;
    BOOL m_bFilesEmbedded;
    std::unique_ptr<CQzCollection> m_pCollection;
};
