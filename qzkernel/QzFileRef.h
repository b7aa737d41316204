// File references: shared handles on a file on disk with a name and two flags. The last
// reference deletes the file when it is unnamed (received) or marked autodelete.
#pragma once

#include "qzkernel/QzObject.h"
#include "qzkernel/QzString.h"

// Name prefix of a reference whose file could not be read on the sending side.
#define QZ_INVALID_FILEREF_MARKER "$$JWQZInvalidFileRef$$"

struct SQzFileRefData {
    CQzString m_strPath;       // path of the file on this machine
    CQzString m_strName;       // the reference's name (the sending side's file name)
    BOOL m_bNamed = TRUE;      // the file has a permanent name; FALSE for received files
    BOOL m_bAutoDelete = FALSE;  // delete with the last reference even when named
    int32_t m_nRefCount = 1;   // references sharing this data; interlocked
    // The path came from a peer's stream: it names a file the peer chose, so its contents are
    // never embedded when the reference is sent on (it travels as an invalid reference).
    BOOL m_bFromPeer = FALSE;
};

class CQzFileRef : public CQzObject {
public:
    // New data: that path and name, named, autodelete as given.
    CQzFileRef(const char* pszPath, const char* pszName, BOOL bAutoDelete);
    // New data with empty path and name, named, no autodelete.
    CQzFileRef();
    // Shares src's data; a src without data gives the error qzGenericError.
    CQzFileRef(const CQzFileRef& src);
    // Shares pData: its count goes up by one, and the caller keeps the reference it holds.
    explicit CQzFileRef(SQzFileRefData* pData);
    virtual ~CQzFileRef();

    CQzFileRef& operator=(const CQzFileRef& src);

    // SetPath, SetName, SetAutoDelete; returns bAutoDelete.
    BOOL Set(const char* pszPath, const char* pszName, BOOL bAutoDelete);
    // The setters change the shared data, seen by every reference sharing it. Every operation
    // on a reference without data throws qzGenericError "A pointer is not valid".
    void SetPath(const char* pszPath);
    CQzString GetPath() const;
    void SetName(const char* pszName);
    CQzString GetName() const;
    void SetAutoDelete(BOOL bAutoDelete);
    BOOL GetAutoDelete() const;
    BOOL IsNamed() const;

    // Gives a received file a permanent name by moving it: to pszNewName (a path when it holds
    // a separator, else a file in the current file's directory), or, when pszNewName is null
    // or empty, to the last component of the reference's own name in that directory.
    // qzAlreadyNamed, qzInvalidFileRef, qzGenericError (move failed, nothing changed) or 0.
    long Name(const char* pszNewName);

    SQzFileRefData* GetFileRefData() const { return m_pFileRefData; }

protected:
    SQzFileRefData* m_pFileRefData;

private:
    SQzFileRefData* CheckData() const;
    void Share(SQzFileRefData* pData);
    void Release();
};
