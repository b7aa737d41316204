// The block streams of the two local destinations of the serialized form: a byte buffer and a
// file, each for writing and for reading.
#pragma once

#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzFile.h"
#include "qzkernel/QzGenericGetBlock.h"
#include "qzkernel/QzGenericPutBlock.h"
#include "qzkernel/QzString.h"

// Block size of the buffer and file conversions, for writing and as the largest block read.
const long QZ_CONVERT_BLOCK_SIZE = 2048;

// Writes the stream straight into one growing output buffer: the block is a window on the
// output's free end, so a block that fills costs no copy, and the output doubles when the
// window no longer fits behind its bytes.
class CQzConvertToBufferBlock : public CQzGenericPutBlock {
public:
    CQzConvertToBufferBlock(long nBlockSize, BOOL bWithFiles);
    virtual ~CQzConvertToBufferBlock();

    long OutputBlock(BOOL bLast) override;
    // qzBuffError when the output is shorter than nPos + nLen.
    long WriteAt(long nPos, const void* pData, long nLen) override;

    const CQzBuffer& GetOutput() const { return m_Output; }

protected:
    // Room for nMore bytes after the output's bytes plus a whole window; false when memory
    // is short.
    bool Reserve(long nMore);
    // The output's memory: malloc'ed, owned by m_Output once the first block is out.
    CQzBuffer m_Output;

private:
    static char* FirstWindow(long nBlockSize);
};

// Delivers the caller's buffer as views of at most the block size, without copying.
class CQzConvertFromBufferBlock : public CQzGenericGetBlock {
public:
    CQzConvertFromBufferBlock(long nMaxBlockSize, const CQzBuffer& input);
    virtual ~CQzConvertFromBufferBlock();

    long InputBlock() override;
    // The blocks are views on the input, which the reader holds.
    BOOL KeepsBlocks() const override { return TRUE; }

protected:
    CQzBuffer m_Input;
    const char* m_pNext;
    long m_nRemaining;
};

// Writes every block to a file, created (or truncated) at the first block.
class CQzSaveBlock : public CQzGenericPutBlock {
public:
    CQzSaveBlock(long nBlockSize, const char* pszPath, BOOL bWithFiles);
    virtual ~CQzSaveBlock();

    long OutputBlock(BOOL bLast) override;
    // Writes at nPos, then goes back to the end of the file.
    long WriteAt(long nPos, const void* pData, long nLen) override;

protected:
    CQzFile m_File;
    CQzString m_strPath;
};

// Reads a file block by block, opened at the first block.
class CQzLoadBlock : public CQzGenericGetBlock {
public:
    CQzLoadBlock(long nMaxBlockSize, const char* pszPath);
    virtual ~CQzLoadBlock();

    long InputBlock() override;

protected:
    CQzFile m_File;
    CQzString m_strPath;
    long m_nRemaining;

private:
    BOOL m_bOpened;
};
