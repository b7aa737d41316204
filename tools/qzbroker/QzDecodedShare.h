// The share of the broker's decoded-frame budget that one exchange holds: what decoding a walked
// stream will build is taken before it is decoded, checked against the bound of one frame and
// the budget all connections share, and given back when the exchange's frames are gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qzbroker/QzByteBudget.h"
#include "qzbroker/QzStreamScan.h"

class CQzFrame;

// The most a frame may take decoded, as a multiple of the largest serialized frame.
const long QZ_DECODED_FRAME_FACTOR = 16;

class CQzDecodedShare {
public:
    // pBudget may be null (no shared bound); it outlives the share.
    CQzDecodedShare(CQzByteBudget* pBudget, long nMaxFrameBytes)
        : m_pBudget(pBudget), m_nMaxCost(int64_t{QZ_DECODED_FRAME_FACTOR} * nMaxFrameBytes)
    {
    }
    ~CQzDecodedShare() { Release(); }
    CQzDecodedShare(const CQzDecodedShare&) = delete;
    CQzDecodedShare& operator=(const CQzDecodedShare&) = delete;

    // qzSuccess; qzInvalidSize past the frame's bound; qzOutOfMemory past the shared budget.
    long Take(const SQzStreamShape& shape, size_t nStreamBytes);
    void Release();
    int64_t MaxCost() const { return m_nMaxCost; }

private:
    CQzByteBudget* m_pBudget;
    int64_t m_nMaxCost;
    long m_nHeld = 0;
};

// The frame a walked envelope's stream wraps, decoded with its files in folder: qzSuccess, the
// decoder's code, or qzFrameError when the envelope holds no frame.
long QzDecodeEnvelope(const std::string& stream, const std::string& folder, CQzFrame* pFrame);
