/*
 * Keeps a process-wide table from class ids to factory functions and creates objects through it.
 * Registering, revoking and looking up take the table's lock, but CoCreateInstance calls the
 * factory after the lock is released, so a factory may itself register or create classes.
 */
#include "qzkernel/platform/QzClassRegistry.h"

#include <mutex>
#include <vector>

namespace {

struct SQzClassEntry {
    CLSID clsid;
    QzClassFactoryFn pfn;
};

// Built on first use, so that classes may register from static initialisers of any unit.
struct SQzClassTable {
    std::mutex lock;
    std::vector<SQzClassEntry> entries;
};

SQzClassTable& Table()
{
    // The language runs this initialisation once, even when several threads arrive together.
    static SQzClassTable table;
    return table;
}

// The entry of clsid, or end(); the caller holds the lock.
std::vector<SQzClassEntry>::iterator Find(SQzClassTable& t, REFCLSID clsid)
{
    auto it = t.entries.begin();
    while (it != t.entries.end() && !IsEqualCLSID(it->clsid, clsid))
        ++it;
    return it;
}

QzClassFactoryFn FactoryOf(REFCLSID clsid)
{
    SQzClassTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = Find(t, clsid);
    return it == t.entries.end() ? nullptr : it->pfn;
}

}  // namespace

HRESULT QzRegisterClass(REFCLSID clsid, QzClassFactoryFn pfn)
{
    if (!pfn)
        return E_INVALIDARG;
    SQzClassTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = Find(t, clsid);
    // Registering again replaces the factory, so a class has at most one entry and Find may stop
    // at its first match.
    if (it != t.entries.end())
        it->pfn = pfn;
    else
        t.entries.push_back({clsid, pfn});
    return S_OK;
}

HRESULT QzRevokeClass(REFCLSID clsid)
{
    SQzClassTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = Find(t, clsid);
    // S_FALSE is a success code: FAILED() does not report a class that was not registered.
    if (it == t.entries.end())
        return S_FALSE;
    t.entries.erase(it);
    return S_OK;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                         void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter)
        return CLASS_E_NOAGGREGATION;
    if (!(dwClsContext & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    QzClassFactoryFn pfn = FactoryOf(clsid);
    if (!pfn)
        return REGDB_E_CLASSNOTREG;
    HRESULT hr = pfn(riid, ppv);
    if (FAILED(hr))
        *ppv = nullptr;
    return hr;
}
