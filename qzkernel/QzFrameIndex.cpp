#include "qzkernel/QzFrameIndex.h"

#include <cstdlib>

#include "qzkernel/QzFrameData.h"
#include "qzkernel/platform/QzLargeMemory.h"

namespace {

const size_t kFirstCells = 256;

}  // namespace

// A large table is read at random places: it gets memory of its own (see QzLargeMemory.h).
CQzFrameIndex::SCell* CQzFrameIndex::AllocCells(size_t nCells)
{
    if (nCells * sizeof(SCell) >= QZ_LARGE_MEMORY_FROM)
        return static_cast<SCell*>(QzLargeAlloc(nCells * sizeof(SCell)));
    return static_cast<SCell*>(std::calloc(nCells, sizeof(SCell)));
}

void CQzFrameIndex::FreeCells(SCell* pCells, size_t nCells)
{
    if (nCells * sizeof(SCell) >= QZ_LARGE_MEMORY_FROM)
        QzLargeFree(pCells, nCells * sizeof(SCell));
    else
        std::free(pCells);
}

CQzFrameIndex::~CQzFrameIndex()
{
    Clear();
}


SQzFrameAssoc* CQzFrameIndex::Find(uint32_t nHash, const char* pszName) const
{
    if (!m_pCells)
        return nullptr;
    for (size_t i = Home(nHash);; i = (i + 1) & m_nMask) {
        const SCell& cell = m_pCells[i];
        if (!cell.m_pAssoc)
            return nullptr;
        if (cell.m_nHash == nHash && CQzFrameData::SameName(cell.m_pAssoc->m_pszName, pszName))
            return cell.m_pAssoc;
    }
}

bool CQzFrameIndex::Reserve()
{
    return m_pCells || Grow();
}

// The entry is read only when a cell holds the same hash: a pass over many new entries
// touches their cells alone.
SQzFrameAssoc* CQzFrameIndex::InsertUnique(uint32_t nHash, SQzFrameAssoc* pAssoc, bool* pbFailed)
{
    *pbFailed = false;
    if ((!m_pCells || 2 * (m_nUsed + 1) > m_nMask + 1) && !Grow()) {
        Clear();
        *pbFailed = true;
        return nullptr;
    }
    size_t i = Home(nHash);
    for (; m_pCells[i].m_pAssoc; i = (i + 1) & m_nMask) {
        const SCell& cell = m_pCells[i];
        if (cell.m_nHash == nHash && CQzFrameData::SameName(cell.m_pAssoc->m_pszName, pAssoc->m_pszName))
            return cell.m_pAssoc;
    }
    m_pCells[i] = SCell{nHash, pAssoc};
    ++m_nUsed;
    return nullptr;
}

void CQzFrameIndex::Place(uint32_t nHash, SQzFrameAssoc* pAssoc)
{
    size_t i = Home(nHash);
    while (m_pCells[i].m_pAssoc)
        i = (i + 1) & m_nMask;
    m_pCells[i] = SCell{nHash, pAssoc};
    ++m_nUsed;
}

bool CQzFrameIndex::Grow()
{
    size_t nOld = m_pCells ? m_nMask + 1 : 0;
    size_t nCells = nOld ? nOld * 2 : kFirstCells;
    while (!nOld && nCells < 2 * m_nExpected)
        nCells *= 2;
    SCell* pCells = AllocCells(nCells);
    if (!pCells)
        return false;
    SCell* pOld = m_pCells;
    m_pCells = pCells;
    m_nMask = nCells - 1;
    m_nShift = 64 - __builtin_ctzll(nCells);
    m_nUsed = 0;
    for (size_t i = 0; i < nOld; ++i) {
        if (pOld[i].m_pAssoc)
            Place(pOld[i].m_nHash, pOld[i].m_pAssoc);
    }
    FreeCells(pOld, nOld);
    return true;
}

bool CQzFrameIndex::Insert(SQzFrameAssoc* pAssoc)
{
    if ((!m_pCells || 2 * (m_nUsed + 1) > m_nMask + 1) && !Grow()) {
        Clear();
        return false;
    }
    Place(pAssoc->m_nHash, pAssoc);
    return true;
}

// Backward-shift deletion: every following entry of the run that may move into the hole
// does, so that no probe ever stops short of its entry.
void CQzFrameIndex::Remove(const SQzFrameAssoc* pAssoc)
{
    if (!m_pCells)
        return;
    size_t i = Home(pAssoc->m_nHash);
    while (m_pCells[i].m_pAssoc != pAssoc) {
        if (!m_pCells[i].m_pAssoc)
            return;
        i = (i + 1) & m_nMask;
    }
    size_t nHole = i;
    for (size_t j = (i + 1) & m_nMask; m_pCells[j].m_pAssoc; j = (j + 1) & m_nMask) {
        size_t nHome = Home(m_pCells[j].m_nHash);
        // j's entry may fill the hole when its home is not in the cyclic range (hole, j].
        bool bStays = nHole < j ? (nHome > nHole && nHome <= j) : (nHome > nHole || nHome <= j);
        if (bStays)
            continue;
        m_pCells[nHole] = m_pCells[j];
        nHole = j;
    }
    m_pCells[nHole] = SCell{0, nullptr};
    --m_nUsed;
}

void CQzFrameIndex::Clear()
{
    if (m_pCells)
        FreeCells(m_pCells, m_nMask + 1);
    m_pCells = nullptr;
    m_nMask = 0;
    m_nUsed = 0;
    m_nShift = 0;
    m_nExpected = 0;
}
