// The in-process class registry behind CoCreateInstance: each class identifier is bound to a
// factory function that makes a new object and answers the interface asked for. On Windows the
// classes are registered with the system (CoRegisterClassObject) and CoCreateInstance is the
// system's; elsewhere both are this layer's own.
#pragma once

#include "qzkernel/platform/QzUnknown.h"

// Creates one object and stores in *ppv its interface riid, carrying one reference; stores
// null and answers the failure (E_NOINTERFACE, E_OUTOFMEMORY...) otherwise.
typedef HRESULT (*QzClassFactoryFn)(REFIID riid, void** ppv);

#ifndef _WIN32
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
#endif

// Binds clsid to pfn, replacing an earlier binding. Answers E_INVALIDARG for a null pfn.
HRESULT QzRegisterClass(REFCLSID clsid, QzClassFactoryFn pfn);
// Removes the binding of clsid; S_FALSE when there was none.
HRESULT QzRevokeClass(REFCLSID clsid);

#ifndef _WIN32
// Creates an object of a registered class. Only in-process creation exists: a context
// without CLSCTX_INPROC_SERVER, or an unregistered class, answers REGDB_E_CLASSNOTREG;
// aggregation (a non-null pUnkOuter) answers CLASS_E_NOAGGREGATION; *ppv is null on failure.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                         void** ppv);
#endif
