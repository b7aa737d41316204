// The base class of extensions. A host outside the kit creates an extension and drives it
// through the virtual operations below, in this order; an operation a derived class does not
// override answers with the base behaviour written beside it. Requests an extension does not
// handle itself can be handed on along the chain m_pNext.
#pragma once

#include "qzkernel/QzFrame.h"
#include "qzkernel/QzObject.h"
#include "qzkernel/QzString.h"

class CQzbAPI : public CQzObject {
public:
    // Reads the Long "stype" of init into m_nServiceType; without it, or when it is not a
    // Long, the error code becomes qzInvalidParameter and m_nServiceType stays 0.
    explicit CQzbAPI(const CQzFrame& init);
    // Releases m_frame and m_strValue; the next extension is not touched.
    ~CQzbAPI() override;

    virtual long Hook1();               // qzSuccess
    virtual long Hook2(CQzFrame& f);    // qzSuccess
    virtual void Hook3();               // nothing
    virtual void Hook4(CQzFrame& f);    // nothing
    virtual long Operation1() = 0;
    virtual long Operation2() = 0;
    virtual long Hook5();               // qzSuccess
    virtual long Handle1(long n);       // qzGenericError
    virtual long Handle2(CQzFrame& f1, CQzFrame& f2, CQzFrame& f3, CQzFrame& f4,
                         long n);       // qzGenericError
    virtual long Handle3(CQzFrame& f);  // qzGenericError
    virtual long Handle4(CQzFrame& f1, CQzFrame& f2);  // qzGenericError
    // Opaque 32-bit values of the host; the base passes the call on to m_pNext, else answers
    // qzGenericError.
    virtual long Handle5(DWORD n1, DWORD n2, DWORD n3);

    // Call the handler of the same number on m_pNext and return its answer, or
    // qzGenericError when there is no next extension.
    long PassHandle1(long n);
    long PassHandle2(CQzFrame& f1, CQzFrame& f2, CQzFrame& f3, CQzFrame& f4, long n);
    long PassHandle3(CQzFrame& f);
    long PassHandle4(CQzFrame& f1, CQzFrame& f2);
    long PassHandle5(DWORD n1, DWORD n2, DWORD n3);

    long m_nServiceType;
    // The extension requests are passed on to; set by whoever chains extensions, not owned.
    CQzbAPI* m_pNext;
    // For the use of derived classes.
    CQzFrame m_frame;
    CQzString m_strValue;
};
