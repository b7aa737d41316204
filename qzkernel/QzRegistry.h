// Frames kept in the registry: each slot of a frame is a value of a key, each sub-frame a
// sub-key, recursively. Loading a frame of defaults creates the key with every default when it
// is new, writes back the defaults the registry lacks, adopts what the registry has and the
// frame lacks, and reads every value into the frame with the slot's own type.
//
// Results are not return codes: 0 on success, -1 when a registry operation fails, -2 when a
// slot type and a value type do not match or a slot type cannot be stored; LoadFrame also
// answers 1 when the merge throws.
#pragma once

#include "qzkernel/QzArray.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzObject.h"
#include "qzkernel/QzString.h"
#include "qzkernel/platform/QzRegistryStore.h"

class CQzRegistry : public CQzObject {
public:
    // Key paths are taken under hRoot, with "\" between levels; bNoFlush makes flushing a key
    // do nothing.
    CQzRegistry(HKEY hRoot, BOOL bNoFlush);
    virtual ~CQzRegistry();

    // Separator of a list held in one text value (";" at first); returns the previous one.
    char SetListSeparator(char chSeparator);

    // Loads the frame from the key at strPath. bExistingOnly: only an existing key is read, and
    // values it lacks leave their slots alone (else the key is created and the defaults written
    // back). bNoMerge: entries of the registry that the frame lacks are not adopted.
    long LoadFrame(CQzString strPath, CQzFrame& frame, BOOL bExistingOnly, BOOL bNoMerge);
    // Stores every slot of the frame under the key at strPath, stopping at the first slot that
    // cannot be stored (Float, Double, Date, Undefined): -1.
    long SaveFrame(CQzString strPath, CQzFrame& frame);
    // Deletes the sub-key pszSubKey of the key at pszPath with everything under it.
    long DeleteKey(const char* pszPath, const char* pszSubKey);
    // Deletes every sub-key of the key at pszPath with everything under them.
    long DeleteSubKeys(const char* pszPath);

protected:
    long OpenKey(const char* pszPath, HKEY* phKey);
    long CreateKey(const char* pszPath, HKEY* phKey, DWORD* pdwDisposition);
    long CloseKey(HKEY hKey);
    long FlushKey(HKEY hKey);
    long ReadValue(HKEY hKey, const char* pszName, CQzFrame& frame, BOOL bExistingOnly,
                   const char* pszElementSlot);
    long WriteValue(HKEY hKey, const char* pszName, CQzFrame& frame, const char* pszElementSlot);
    long WriteFrame(const char* pszPath, HKEY hKey, CQzFrame& frame);
    long MergeKey(HKEY hKey, CQzFrame& frame);
    void EnumSubKeys(const char* pszPath, CQzArray& names);

    HKEY m_hRoot;
    BOOL m_bNoFlush;
    char m_chListSeparator;

private:
    class CKeyCloser;

    long ReadInto(CQzSlot& slot, DWORD dwType, const BYTE* pData, DWORD cbData,
                  const char* pszElementSlot);
};

// Empties the array, then appends each non-empty piece of the text between separators as a
// String (pieces are not trimmed). Returns qzSuccess or the failing append's code.
long QzSplit(const char* pszText, char chSeparator, CQzArray& array);
// Replaces strOut by the texts of the elements with the separator between them. A String gives
// its text, a Frame the text of its String slot "PATH", anything else an empty text.
long QzJoin(CQzString& strOut, char chSeparator, CQzArray& array);
// Replaces the buffer by a multi-string: each element's text and a NUL, then one more NUL. A
// String gives its text, a Frame that of its String slot pszElementSlot (when given), anything
// else an empty text.
long QzArrayToMultiString(CQzBuffer& buffer, CQzArray& array, const char* pszElementSlot);
// Empties the array and appends the NUL-terminated strings of a multi-string, each as a
// String, or, with a non-empty pszElementSlot, as a new frame holding it in that slot. A buffer
// of 2 bytes or fewer holds none. Returns the bytes walked: the length minus 1, or 0.
long QzMultiStringToArray(const CQzBuffer& buffer, CQzArray& array, const char* pszElementSlot);
