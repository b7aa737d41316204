// An automation object that is not one of the kit's classes: it counts its references and
// answers IUnknown, IDispatch and whatever extra interfaces a test lists. Tests keep it on the
// stack and check that every reference taken was given back.
#pragma once

#include <vector>

#include "qzkernel/platform/QzDispatch.h"

class CQzForeignObject : public IDispatch {
public:
    explicit CQzForeignObject(std::vector<IID> extra = {}) : m_extra(std::move(extra)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = nullptr;
        if (!Answers(riid))
            return E_NOINTERFACE;
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_nRefs; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_nRefs; }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override
    {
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

    // References held by others (the test's own reference is not counted).
    ULONG Refs() const { return m_nRefs; }

private:
    bool Answers(REFIID riid) const
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch))
            return true;
        for (const IID& iid : m_extra) {
            if (IsEqualIID(riid, iid))
                return true;
        }
        return false;
    }

    std::vector<IID> m_extra;
    ULONG m_nRefs = 0;
};
