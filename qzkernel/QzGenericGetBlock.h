// The block reader of the serialized stream: the decoder takes bytes, the reader asks its
// subclass (a buffer, a file, a channel) for the next block whenever the current one is used
// up. Lengths read from the stream are checked before anything is allocated for them.
#pragma once

#include <cstring>
#include <string>

#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzByteOrder.h"
#include "qzkernel/QzObject.h"
#include "qzkernel/QzString.h"

class CQzCollectionData;
class CQzSlot;

// Where the decoder stores one value: a given slot, or the entry of a collection (created only
// once the whole value has been read, so that a broken value leaves the collection as it was).
struct SQzSlotTarget {
    CQzSlot* m_pSlot;
    CQzCollectionData* m_pData;
    const char* m_pszName;
    long m_nIndex;

    long GetSlot(CQzSlot** ppSlot);
};

class CQzGenericGetBlock : public CQzObject {
public:
    // Empty block, length and position 0, files flag FALSE: the first read fetches a block.
    explicit CQzGenericGetBlock(long nMaxBlockSize);
    virtual ~CQzGenericGetBlock();
    CQzGenericGetBlock(const CQzGenericGetBlock&) = delete;
    CQzGenericGetBlock& operator=(const CQzGenericGetBlock&) = delete;

    // Replaces m_Block by the next block of the stream; an error when no data is left.
    virtual long InputBlock() = 0;
    // TRUE when the bytes of every block stay readable, where they are, to the end of the
    // decode (the reader views memory that outlives it): names are then read in place.
    virtual BOOL KeepsBlocks() const { return FALSE; }

    // Takes the next block: qzBuffError for one longer than the maximum.
    long NextBlock();
    // Takes nLen bytes of the stream; qzBuffError for a negative length or an empty block.
    // Bytes that the current block holds are copied here, inline.
    long Read(void* pData, long nLen)
    {
        if (pData && nLen > 0 && nLen <= m_nBlockLength - m_nPos && m_Block.GetError() == 0) {
            std::memcpy(pData, m_pBlockBytes + m_nPos, static_cast<size_t>(nLen));
            m_nPos += nLen;
            return 0;
        }
        return ReadAcross(pData, nLen);
    }
    // Decodes an encoded string (narrow, or wide 16-bit units taken as UTF-16).
    long ReadString(CQzString& s);
    // The name (when bNamed) and the type code.
    long ReadType(CQzString& sName, int* pnType, BOOL bNamed);
    // One element into slot; for frames and arrays only the name and the type code.
    long ReadElement(CQzString& sName, int* pnType, CQzSlot& slot, const char* pszFileDir,
                     BOOL bNamed);
    // Reads the size of embedded contents; with bContents stores them in a new unique file
    // "tmp..." of pszFileDir, whose path goes to sLocalPath.
    long ReadFileContents(const char* pszFileDir, CQzString& sLocalPath, BOOL bContents);

    BOOL IsFilesEmbedded() const { return m_bFilesEmbedded; }
    void SetFilesEmbedded(BOOL b) { m_bFilesEmbedded = b; }
    // Streams that come from a peer (a channel) mark the file references they name by path, so
    // that the kit never sends such a file's contents on.
    BOOL IsFromPeer() const { return m_bFromPeer; }
    void SetFromPeer(BOOL b) { m_bFromPeer = b; }
    // Bytes of the stream not yet read, or -1 when the subclass cannot tell.
    long GetAvailable() const;

    // The decoder's forms, which hand names out where they lie in the block (or from a work
    // area) instead of a new string each. *ppszName stays valid until the next read (to the
    // end of the decode when the reader keeps its blocks); ReadValue keeps its target's name
    // valid until the value is stored, even when the value's bytes come in later blocks.
    long ReadTypeCode(const char** ppszName, int* pnType, BOOL bNamed);
    // The value of an element of type nType into target; frames and arrays read nothing.
    long ReadValue(int nType, SQzSlotTarget& target, const char* pszFileDir);

protected:
    BOOL m_bFilesEmbedded;
    CQzBuffer m_Block;
    long m_nMaxBlockSize;
    long m_nBlockLength;
    char* m_pBlockBytes;
    long m_nPos;
    // Bytes of the stream after the current block, when the subclass knows them; else -1.
    long m_nUndelivered;
    BOOL m_bFromPeer;

private:
    // Read for the other cases: errors, and bytes beyond the current block.
    long ReadAcross(void* pData, long nLen);
    // Bytes left in the current block, the next block taken when it is used up: qzBuffError
    // for an empty one.
    long EnsureBytes();
    // An encoded string into a work area; *ppsz is its terminated text. With bInPlace a text
    // wholly inside the current block may be given where it is: *ppsz is then valid only
    // until the next read.
    long ReadText(std::string& strArea, const char** ppsz, BOOL bInPlace = FALSE);
    // A narrow text terminated at its stored end, followed by at least nAfter more bytes, all
    // in the current block: *ppsz points at it there and the read moves past it. FALSE
    // (nothing read) for any other text.
    BOOL TakeTextInPlace(const char** ppsz, long nAfter)
    {
        long nRoom = m_nBlockLength - m_nPos;
        if (nRoom < 6 + nAfter)
            return FALSE;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(m_pBlockBytes + m_nPos);
        uint32_t nLen = QzGetLE32(p + 1);
        if (p[0] != 1 || nLen == 0 || nLen > static_cast<uint32_t>(nRoom - 5 - nAfter) ||
            p[4 + nLen] != 0)
            return FALSE;
        *ppsz = reinterpret_cast<const char*>(p + 5);
        m_nPos += 5 + static_cast<long>(nLen);
        return TRUE;
    }
    // A name lent from the current block moves to the name work area before the block goes.
    long KeepLentName();
    // Runs a slot setter on the target's slot, its name being kept valid; a thrown exception
    // becomes its code.
    template <typename Fn>
    long StoreInto(SQzSlotTarget& target, Fn fnSet);
    // Reads nLen bytes into storage that grows as they arrive: pfnGrow (n) makes room for n
    // bytes and returns where they start, or null.
    template <typename Fn>
    long ReadGrowing(long nLen, Fn pfnGrow);
    long ReadLength(long* pnLen);
    long ReadBuff(SQzSlotTarget& target);
    long ReadFileRef(SQzSlotTarget& target, const char* pszFileDir);
    long CopyToFile(int nHandle, long nLen);

    std::string m_strNameArea;
    std::string m_strTextArea;
    // KeepsBlocks() of the reader, asked once a block is in.
    BOOL m_bKeepsBlocks;
    // The name last handed out from the current block of a reader that replaces its blocks,
    // and where it was, once it moved to the work area.
    const char* m_pszLentName;
    const char* m_pszMovedName;
};
