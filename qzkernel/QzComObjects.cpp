#include "qzkernel/QzComObjects.h"

#include <new>

#include "qzkernel/platform/QzClassRegistry.h"

namespace {

template <class TObject>
HRESULT CreateObject(REFIID riid, void** ppv)
{
    TObject* pObject = new (std::nothrow) TObject;
    if (!pObject)
        return E_OUTOFMEMORY;
    HRESULT hr = pObject->QueryInterface(riid, ppv);
    pObject->Release();  // the answer holds the reference, or the object is gone
    return hr;
}

// Registers the three classes while the library is loaded.
struct SQzComRegistration {
    SQzComRegistration() { QzRegisterComObjects(); }
    ~SQzComRegistration()
    {
        QzRevokeClass(CLSID_QzComFrame);
        QzRevokeClass(CLSID_QzComArray);
        QzRevokeClass(CLSID_QzComFileRef);
    }
} g_comRegistration;

}  // namespace

void QzRegisterComObjects()
{
    QzRegisterClass(CLSID_QzComFrame, CreateObject<CQzComFrame>);
    QzRegisterClass(CLSID_QzComArray, CreateObject<CQzComArray>);
    QzRegisterClass(CLSID_QzComFileRef, CreateObject<CQzComFileRef>);
}
