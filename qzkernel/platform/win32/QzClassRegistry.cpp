#include "qzkernel/platform/QzClassRegistry.h"

#include <future>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

// The class object the system asks for new instances of one registered class.
class CQzClassFactory : public IClassFactory {
public:
    explicit CQzClassFactory(QzClassFactoryFn pfn) : m_pfn(pfn) {}
    virtual ~CQzClassFactory() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_nRefs)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG n = InterlockedDecrement(&m_nRefs);
        if (n == 0)
            delete this;
        return static_cast<ULONG>(n);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (pUnkOuter)
            return CLASS_E_NOAGGREGATION;
        HRESULT hr = m_pfn(riid, ppv);
        if (FAILED(hr))
            *ppv = nullptr;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    QzClassFactoryFn m_pfn;
    LONG m_nRefs = 1;
};

struct SQzClassEntry {
    CLSID clsid;
    DWORD dwCookie;
};

struct SQzClassTable {
    std::mutex lock;
    std::vector<SQzClassEntry> entries;
};

SQzClassTable& Table()
{
    static SQzClassTable table;
    return table;
}

std::vector<SQzClassEntry>::iterator Find(SQzClassTable& t, REFCLSID clsid)
{
    auto it = t.entries.begin();
    while (it != t.entries.end() && !IsEqualCLSID(it->clsid, clsid))
        ++it;
    return it;
}

typedef HRESULT(WINAPI* QzMtaUsageFunc)(CO_MTA_USAGE_COOKIE*);

// Before Windows 8 there is no CoIncrementMTAUsage: a thread that never leaves the
// multithreaded apartment keeps it alive instead.
HRESULT KeepApartmentOnThread()
{
    std::promise<HRESULT> entered;
    std::future<HRESULT> result = entered.get_future();
    std::thread([&entered] {
        HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        entered.set_value(hr);
        if (SUCCEEDED(hr))
            Sleep(INFINITE);
    }).detach();
    return result.get();
}

// The classes are registered in the process's multithreaded apartment, kept alive from the
// first registration on, so that every thread that has not entered an apartment of its own
// creates them too. The call is looked up: 32-bit import libraries do not carry it.
HRESULT EnsureApartment()
{
    static HRESULT s_hr = [] {
        HMODULE hOle = GetModuleHandleA("ole32.dll");
        FARPROC pfn = hOle ? GetProcAddress(hOle, "CoIncrementMTAUsage") : nullptr;
        if (!pfn)
            return KeepApartmentOnThread();
        CO_MTA_USAGE_COOKIE cookie;
        return reinterpret_cast<QzMtaUsageFunc>(reinterpret_cast<void*>(pfn))(&cookie);
    }();
    return s_hr;
}

}  // namespace

HRESULT QzRegisterClass(REFCLSID clsid, QzClassFactoryFn pfn)
{
    if (!pfn)
        return E_INVALIDARG;
    HRESULT hr = EnsureApartment();
    if (FAILED(hr))
        return hr;
    QzRevokeClass(clsid);
    CQzClassFactory* pFactory = new (std::nothrow) CQzClassFactory(pfn);
    if (!pFactory)
        return E_OUTOFMEMORY;
    SQzClassTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    DWORD dwCookie = 0;
    hr = CoRegisterClassObject(clsid, pFactory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &dwCookie);
    pFactory->Release();  // the system holds its own reference while registered
    if (FAILED(hr))
        return hr;
    try {
        t.entries.push_back({clsid, dwCookie});
    } catch (const std::bad_alloc&) {
        CoRevokeClassObject(dwCookie);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT QzRevokeClass(REFCLSID clsid)
{
    SQzClassTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = Find(t, clsid);
    if (it == t.entries.end())
        return S_FALSE;
    CoRevokeClassObject(it->dwCookie);
    t.entries.erase(it);
    return S_OK;
}
