// The block writer of the serialized stream: the encoder appends bytes, the writer cuts them
// into blocks of a fixed size and hands each full block, and the final one, to its subclass
// (a buffer, a file, a channel).
#pragma once

#include <cstring>

#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzObject.h"
#include "qzkernel/QzString.h"

struct SQzFileRefData;

// TRUE for the slot type codes the serialized stream carries (all but 1, 13 and 16 up).
BOOL QzIsStreamType(long nType);

class CQzGenericPutBlock : public CQzObject {
public:
    // Allocates the zero-filled block; a block that cannot be had (or a size below 1) is the
    // error every later write returns.
    CQzGenericPutBlock(long nBlockSize, BOOL bStreamed, BOOL bWithFiles);
    virtual ~CQzGenericPutBlock();
    CQzGenericPutBlock(const CQzGenericPutBlock&) = delete;
    CQzGenericPutBlock& operator=(const CQzGenericPutBlock&) = delete;

    // Stores or sends the m_Block.GetLength() filled bytes; bLast marks the final block of the
    // stream. The subclass must not keep m_Block shared.
    virtual long OutputBlock(BOOL bLast) = 0;
    // Overwrites nLen bytes at offset nPos of what was output; the base cannot go back and
    // does nothing.
    virtual long WriteAt(long nPos, const void* pData, long nLen);

    // Appends bytes to the stream; bLast goes with the write that ends the stream. Bytes that
    // fit in the current block without filling it are copied here, inline.
    long Write(const void* pData, long nLen, BOOL bLast)
    {
        if (pData && nLen >= 0 && nLen < m_nBlockSize - m_nPos && BlockError() == 0) {
            std::memcpy(m_pBlockBytes + m_nPos, pData, static_cast<size_t>(nLen));
            m_nPos += nLen;
            return 0;
        }
        return WriteAcross(pData, nLen, bLast);
    }
    // Where n more bytes go when they fit in the current block without filling it, else null:
    // the encoder then lays an element out in place and calls Advance(n), and the blocks are
    // cut exactly where byte-by-byte writes would cut them.
    unsigned char* Room(long n)
    {
        if (n < m_nBlockSize - m_nPos && BlockError() == 0)
            return reinterpret_cast<unsigned char*>(m_pBlockBytes + m_nPos);
        return nullptr;
    }
    void Advance(long n) { m_nPos += n; }
    // Outputs the partly filled block, if any.
    long Flush(BOOL bLast);
    void ResetBlock() { m_nPos = 0; }
    BOOL IsStreamed() const { return m_bStreamed; }
    BOOL IsWithFiles() const { return m_bWithFiles; }
    // The text of the last file error.
    const CQzString& GetErrorText() const { return m_strErrorText; }

    // Form 1, the length with the terminator, the text and its terminator.
    long WriteString(const char* psz, BOOL bLast);
    // The name (when bNamed) and the type code.
    long WriteType(const char* pszName, int nType, BOOL bLast, BOOL bNamed);
    // One element: pValue holds the little-endian value bytes (nLen of them), the text of a
    // String, the bytes of a Buff, or the SQzFileRefData of a File Ref. Frames and arrays get
    // their name and type code only: the caller writes the body.
    long WriteElement(const char* pszName, int nType, const void* pValue, long nLen, BOOL bLast,
                      BOOL bNamed);
    // The size and the contents of a file, or a zero size without bContents.
    long WriteFileContents(const char* pszPath, BOOL bLast, BOOL bContents);

protected:
    // A writer whose block is a view on nBlockSize bytes at pWindow, memory of the subclass
    // (which moves the view with SetWindow), instead of a block of its own.
    CQzGenericPutBlock(long nBlockSize, BOOL bStreamed, BOOL bWithFiles, char* pWindow);
    void SetWindow(char* pWindow);

    BOOL m_bWithFiles;
    CQzString m_strErrorText;
    CQzBuffer m_Block;
    long m_nBlockSize;
    char* m_pBlockBytes;
    long m_nPos;
    BOOL m_bStreamed;

private:
    void CheckBlock();
    BOOL WriteInPlace(const char* pszName, int nType, const void* pValue, long nLen, BOOL bNamed);
    long BlockError() const { return GetError() != 0 ? GetError() : m_Block.GetError(); }
    // Write for the other cases: errors, and bytes that fill or cross the block's end.
    long WriteAcross(const void* pData, long nLen, BOOL bLast);
    // Outputs m_nBlockSize bytes of the caller's data without copying them into the block.
    long OutputWhole(const char* pData, BOOL bLast);
    long WriteFileRef(SQzFileRefData* pRef, BOOL bLast);
    long FileError(long nCode, const char* pszFormat, const char* pszPath, long nErrno);
};
