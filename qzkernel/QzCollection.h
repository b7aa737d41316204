// The collection handle: a small object on shared, reference-counted collection data.
// Copying a handle, assigning it or storing it in a slot shares the data (no copy on write).
// Slots are addressed by dotted paths such as "order.lines.3.qty"; the typed accessors set and
// read them by path.
#pragma once

#include "qzkernel/QzCollectionData.h"
#include "qzkernel/QzObject.h"
#include "qzkernel/QzSlot.h"
#include "qzkernel/QzString.h"

class CQzArray;
class CQzBuffer;
class CQzDateTime;
class CQzFileRef;
class CQzFrame;
class CQzGenericGetBlock;
class CQzGenericPutBlock;

// TRUE when psz is a non-empty text of decimal digits only (an array index); *pnValue then
// receives its value when pnValue is non-null.
BOOL QzIsIndex(const char* psz, long* pnValue);

// Longest path component, in characters.
const int QZ_MAX_PATH_COMPONENT = 1023;

class CQzCollection : public CQzObject {
public:
    virtual ~CQzCollection();

    // Shares src's data; data of another kind than this handle's throws qzTypeMismatch.
    CQzCollection& operator=(const CQzCollection& src);

    // The data for a new handle: a frame's or an array's.
    virtual CQzCollectionData* CreateData() = 0;
    // qzKindFrame or qzKindArray.
    virtual BYTE GetKind() const = 0;
    // qzSuccess when nKind is this handle's kind, else qzTypeMismatch.
    virtual long CheckKind(BYTE nKind) const = 0;
    // TRUE when the collection accepts pszName; an array also gives the index.
    virtual BOOL CheckName(const char* pszName, long* pnIndex) const = 0;

    CQzCollectionData* GetData() const { return m_pData; }
    // Shares pData (null throws qzGenericError); attaching the data already held does nothing.
    void Attach(CQzCollectionData* pData);
    void ReleaseData();

    long GetCount() const;
    void RemoveAll();
    // qzGenericError without data; qzInvalidParameter for a null text or one longer than 259
    // characters (the directory then stays as it was).
    long SetFileDirectory(const char* pszDir);
    const char* GetFileDirectory() const;

    // The text of the last failed encoding of this collection; it belongs to the handle.
    const CQzString& GetErrorText() const { return m_strErrorText; }
    void SetErrorText(const char* pszText) { m_strErrorText = pszText; }

    // Splits a path at every '.' into String components.
    static long ParsePath(const char* pszPath, CQzArray& components);

    // The slot at the path, every missing level created; throws the walk's code.
    CQzSlot& operator[](const char* pszPath);
    CQzSlot& operator[](const CQzArray& components);
    // Finds the slot without creating anything.
    long Lookup(const char* pszPath, CQzSlot** ppSlot);
    // Removes the slot at the path (with its subtree when nothing else shares it).
    long Remove(const char* pszPath);

    // Setters by path: the levels are created as operator[] does, then the slot's setter of
    // that type runs (its exceptions reach the caller).
    long SetString(const char* pszPath, const char* psz);
    long SetString(const char* pszPath, const wchar_t* pwsz);
    long SetString(const char* pszPath, const CQzString& s);
    long SetByte(const char* pszPath, BYTE n);
    long SetShort(const char* pszPath, short n);
    long SetBool(const char* pszPath, BOOL b);
    // qzInvalidParameter for a value outside the 32-bit range.
    long SetLong(const char* pszPath, long n);
    long SetFloat(const char* pszPath, float f);
    long SetDouble(const char* pszPath, double d);
    long SetDate(const char* pszPath, const CQzDateTime& t);
    long SetBuff(const char* pszPath, const CQzBuffer& b);
    long SetFrame(const char* pszPath, const CQzFrame& f);
    long SetArray(const char* pszPath, const CQzArray& a);
    long SetFileRef(const char* pszPath, const CQzFileRef& r);
    long SetPointer(const char* pszPath, void* p);
    long SetSlot(const char* pszPath, const CQzSlot& slot);
    long SetVariant(const char* pszPath, const VARIANT& v);
    long SetTrue(const char* pszPath);
    long SetFalse(const char* pszPath);
    long SetEmptyFrame(const char* pszPath);
    long SetEmptyArray(const char* pszPath);

    // Getters by path: never create, never throw. qzPathError for a missing level,
    // qzTypeMismatch for another type; a null output makes them an existence-and-type test.
    long GetString(const char* pszPath, CQzString* ps);
    long GetByte(const char* pszPath, BYTE* pn);
    long GetShort(const char* pszPath, short* pn);
    long GetBool(const char* pszPath, BOOL* pb);
    long GetLong(const char* pszPath, long* pn);
    long GetFloat(const char* pszPath, float* pf);
    long GetDouble(const char* pszPath, double* pd);
    long GetDate(const char* pszPath, CQzDateTime* pt);
    long GetBuff(const char* pszPath, CQzBuffer* pb);
    long GetFrame(const char* pszPath, CQzFrame* pf);
    long GetArray(const char* pszPath, CQzArray* pa);
    long GetFileRef(const char* pszPath, CQzFileRef* pr);
    long GetPointer(const char* pszPath, void** pp);
    long CheckTrue(const char* pszPath);
    long CheckFalse(const char* pszPath);

    // The serialized form. WriteToBlock encodes the collection (header, kind, body) through
    // any block writer; ReadFromBlock decodes a stream into it, adding to and replacing its
    // slots. WriteBody and ReadBody are the recursive bodies. All return a return code.
    long WriteToBlock(CQzGenericPutBlock& block);
    long ReadFromBlock(CQzGenericGetBlock& block);
    long WriteBody(CQzGenericPutBlock& block, BOOL bLast, BOOL* pbFilesEmbedded);
    long ReadBody(CQzGenericGetBlock& block);

    // Buffers and files; File Ref elements by path, or with their files' contents.
    long ConvertToBuffer(CQzBuffer& buf);
    long ConvertToBufferWithFiles(CQzBuffer& buf);
    // Adds to and replaces the collection's slots.
    long ConvertFromBuffer(const CQzBuffer& buf);
    long Save(const char* pszPath);
    long SaveWithFiles(const char* pszPath);
    // Empties the collection, then decodes the file into it.
    long Load(const char* pszPath);
    // A File Ref for "QZFR::[name??PN??]path", else a Buff holding the file's bytes.
    long LoadSlotFromFile(const char* pszSlotPath, const char* pszFileSpec);
    // Writes the Buff at the path to a file.
    long SaveSlotToFile(const char* pszSlotPath, const char* pszFile);

    // Copies into an existing handle: the top level shared entry by entry, or everything
    // through the serialized form. Failures throw.
    void CloneInto(CQzCollection& target);
    void DeepCloneInto(CQzCollection& target);
    // The readable dump, also sent to the debugger output when bDebugOutput is TRUE.
    CQzString Dump(BOOL bDebugOutput);
    void Dump(CQzString& sOut);

protected:
    CQzCollection();
    // Shares src's data; a src without data leaves this handle without data and its error
    // code set.
    CQzCollection(const CQzCollection& src);
    explicit CQzCollection(CQzCollectionData* pData);

    // Replaces the data by a new one from CreateData: qzOutOfMemory when none comes, the
    // data's error code when it is not valid (the data is then dropped), else qzSuccess.
    long InitData();
    // Drops data of another kind than this handle's: qzTypeMismatch, else qzSuccess.
    long RefuseOtherKind();

    // The path walk: bCreate creates the missing levels, bRemove removes the final slot.
    long WalkPath(const char* pszPath, BOOL bCreate, BOOL bRemove, CQzSlot** ppSlot);
    long WalkPath(const CQzArray& components, BOOL bCreate, BOOL bRemove, CQzSlot** ppSlot);

    template <typename T>
    long SetPathValue(const char* pszPath, const T& value);
    template <typename T>
    long GetPathValue(const char* pszPath, T* pValue);

    CQzString m_strErrorText;
    CQzCollectionData* m_pData;

private:
    // Walks to the slot (creating with bCreate) and returns fn (slot), or the walk's code.
    template <typename Fn>
    long AtPath(const char* pszPath, BOOL bCreate, Fn fn);
    template <typename TParts>
    long Walk(TParts& parts, BOOL bCreate, BOOL bRemove, CQzSlot** ppSlot);
};
