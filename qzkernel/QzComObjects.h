// The automation objects through which scripting clients see frames, arrays and file
// references. Each is a reference-counted object that wraps one handle; the kit reaches the
// handle by checking at run time that an interface pointer belongs to one of these classes.
// They are registered in the in-process class registry under the identifiers of QzComIds.h
// while the library is loaded, and offer no late-bound members of their own.
#pragma once

#include "qzkernel/QzArray.h"
#include "qzkernel/QzComIds.h"
#include "qzkernel/QzFileRef.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzInterlocked.h"
#include "qzkernel/platform/QzDispatch.h"

class IQzFrame : public IDispatch {
protected:
    ~IQzFrame() = default;
};

class IQzArray : public IDispatch {
protected:
    ~IQzArray() = default;
};

class IQzFileRef : public IDispatch {
protected:
    ~IQzFileRef() = default;
};

// What the three objects share: the reference count, the interfaces they answer (IUnknown,
// IDispatch and their own) and the wrapped handle. An object starts with one reference and
// deletes itself on its last Release.
template <class TInterface, class THandle>
class CQzComObject : public TInterface {
public:
    explicit CQzComObject(REFIID iid) : m_iid(iid) {}
    CQzComObject(const CQzComObject&) = delete;
    CQzComObject& operator=(const CQzComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch) &&
            !IsEqualIID(riid, m_iid))
            return E_NOINTERFACE;
        *ppv = static_cast<TInterface*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(QzInterlockedIncrement(&m_nRefs)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        int32_t n = QzInterlockedDecrement(&m_nRefs);
        if (n == 0)
            delete this;
        return static_cast<ULONG>(n);
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override
    {
        if (!pctinfo)
            return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
    {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                   UINT*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }

    // The wrapped handle: assigning it makes the object share another handle's data.
    THandle& Handle() { return m_handle; }

protected:
    virtual ~CQzComObject() = default;

private:
    const IID& m_iid;
    int32_t m_nRefs = 1;
    THandle m_handle;
};

class CQzComFrame final : public CQzComObject<IQzFrame, CQzFrame> {
public:
    CQzComFrame() : CQzComObject(IID_IQzFrame) {}
};

class CQzComArray final : public CQzComObject<IQzArray, CQzArray> {
public:
    CQzComArray() : CQzComObject(IID_IQzArray) {}
};

class CQzComFileRef final : public CQzComObject<IQzFileRef, CQzFileRef> {
public:
    CQzComFileRef() : CQzComObject(IID_IQzFileRef) {}
};

// Binds the three class identifiers to these classes in the class registry. Loading the
// library does it; an application that revoked or replaced them can call it again.
void QzRegisterComObjects();
