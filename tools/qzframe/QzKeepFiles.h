// The tool never deletes a file that a collection refers to. A file reference deletes its file
// with its last handle when it is unnamed or marked autodelete, and references decoded from a
// file or built from JSON carry whatever flags they were given: before such a collection goes,
// every reference in it is made named and not autodelete.
#pragma once

#include <memory>

#include "qzkernel/QzCollection.h"

// Clears the deleting flags of every file reference in pData, at every depth.
void QzKeepReferencedFiles(CQzCollectionData* pData);

// A new frame or array that keeps the files it refers to when it goes, on every way out
// (also when the object holding it fails in its constructor).
class CQzKeptCollection {
public:
    // qzKindFrame or qzKindArray.
    explicit CQzKeptCollection(BYTE nKind);
    ~CQzKeptCollection();
    CQzKeptCollection(const CQzKeptCollection&) = delete;
    CQzKeptCollection& operator=(const CQzKeptCollection&) = delete;

    CQzCollection& Get() { return *m_pCollection; }

private:
    std::unique_ptr<CQzCollection> m_pCollection;
};
