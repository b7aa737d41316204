// Helpers of the serialization tests: streams built byte by byte, and block writers and
// readers that record the blocks they see.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzConvertBlocks.h"
#include "qzkernel/QzGenericGetBlock.h"
#include "qzkernel/QzGenericPutBlock.h"
#include "qzkernel/QzReturnCode.h"

namespace qzstream {

inline std::string Bytes(const CQzBuffer& b)
{
    return b.GetLength() <= 0 ? std::string() : std::string(b.GetData(), static_cast<size_t>(b.GetLength()));
}

inline CQzBuffer Buffer(const std::string& s)
{
    return CQzBuffer(s.data(), static_cast<long>(s.size()));
}

inline std::string Le32(int32_t n)
{
    uint32_t u = static_cast<uint32_t>(n);
    return std::string{static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16),
                       static_cast<char>(u >> 24)};
}

inline std::string Header(char cFilesFlag = 1)
{
    std::string s = "$QZBUFFER$";
    s += cFilesFlag;
    s += std::string(53, '\0');
    return s;
}

// An encoded narrow string with its terminator.
inline std::string Text(const std::string& s)
{
    return std::string(1, '\x01') + Le32(static_cast<int32_t>(s.size() + 1)) + s + std::string(1, '\0');
}

// A frame stream of one element: its name, then the type code and value bytes.
inline std::string FrameOf(const std::string& strName, const std::string& strTypeAndValue,
                           char cFilesFlag = 1)
{
    return Header(cFilesFlag) + '\x01' + Le32(1) + Text(strName) + strTypeAndValue;
}

// Records each block it is given: its size, its last flag and its bytes.
class CQzRecordingPutBlock : public CQzGenericPutBlock {
public:
    CQzRecordingPutBlock(long nBlockSize, BOOL bStreamed, BOOL bWithFiles)
        : CQzGenericPutBlock(nBlockSize, bStreamed, bWithFiles)
    {
    }
    long OutputBlock(BOOL bLast) override
    {
        m_blocks.emplace_back(m_Block.GetLength(), bLast != FALSE);
        m_strBytes.append(m_Block.GetData(), static_cast<size_t>(m_Block.GetLength()));
        return qzSuccess;
    }
    long WriteAt(long nPos, const void* pData, long nLen) override
    {
        m_strBytes.replace(static_cast<size_t>(nPos), static_cast<size_t>(nLen), static_cast<const char*>(pData),
                           static_cast<size_t>(nLen));
        return qzSuccess;
    }
    std::vector<std::pair<long, bool>> m_blocks;
    std::string m_strBytes;
};

// Delivers a byte string in blocks of nBlock bytes without telling how much is left, as a
// channel does.
class CQzTrickleGetBlock : public CQzGenericGetBlock {
public:
    CQzTrickleGetBlock(const std::string& strBytes, long nBlock)
        : CQzGenericGetBlock(2048), m_strBytes(strBytes), m_nBlock(nBlock)
    {
    }
    long InputBlock() override
    {
        if (m_nNext >= m_strBytes.size())
            return qzGenericError;
        size_t n = std::min(m_strBytes.size() - m_nNext, static_cast<size_t>(m_nBlock));
        m_Block = CQzBuffer(m_strBytes.data() + m_nNext, static_cast<long>(n));
        m_nNext += n;
        ++m_nBlocks;
        return qzSuccess;
    }
    std::string m_strBytes;
    long m_nBlock;
    size_t m_nNext = 0;
    int m_nBlocks = 0;
};

// The buffer reader, recording the size of every view it delivers.
class CQzCountingGetBlock : public CQzConvertFromBufferBlock {
public:
    explicit CQzCountingGetBlock(const CQzBuffer& input) : CQzConvertFromBufferBlock(2048, input) {}
    long InputBlock() override
    {
        long nCode = CQzConvertFromBufferBlock::InputBlock();
        if (nCode == qzSuccess)
            m_views.push_back(m_Block.GetLength());
        return nCode;
    }
    std::vector<long> m_views;
};

}  // namespace qzstream
