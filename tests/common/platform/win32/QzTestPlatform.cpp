/*
 * Gives the tests their Windows helpers for temporary directories, environment variables, local
 * time, descriptors, registry redirection and message dispatch. Only the registry pair has to be
 * called in order: QzTestBeginScratchRegistry leaves open keys in g_scratch and the roots
 * redirected, and QzTestEndScratchRegistry undoes both.
 */
#include "common/platform/QzTestPlatform.h"

#include <windows.h>

#include <io.h>
#include <stdlib.h>

#include <atomic>

bool QzTestMakeTempDir(const char* pszPrefix, std::string* pPath)
{
    char szTemp[MAX_PATH];
    DWORD n = GetTempPathA(sizeof szTemp, szTemp);
    if (n == 0 || n >= sizeof szTemp)
        return false;
    // Mixing the tick count with the process id makes different processes likely to start at
    // different numbers, and the atomic gives each thread its own next number.
    static std::atomic<unsigned> s_nNext{GetTickCount() ^ (GetCurrentProcessId() << 16)};
    for (int nTry = 0; nTry < 1000; ++nTry) {
        std::string path = std::string(szTemp) + pszPrefix + std::to_string(s_nNext++);
        if (CreateDirectoryA(path.c_str(), nullptr)) {
            *pPath = path;
            return true;
        }
        // Only a name already taken is worth another try; another error would most likely recur.
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return false;
}

void QzTestSetEnv(const char* pszName, const char* pszValue)
{
    // The run-time library's copy (getenv) and the system's (ExpandEnvironmentStrings) both.
    _putenv_s(pszName, pszValue);
    SetEnvironmentVariableA(pszName, pszValue);
}

void QzTestUnsetEnv(const char* pszName)
{
    _putenv_s(pszName, "");
    SetEnvironmentVariableA(pszName, nullptr);
}

std::tm QzTestLocalTime(std::time_t t)
{
    std::tm local{};
    localtime_s(&local, &t);
    return local;
}

bool QzTestIsOpenDescriptor(int nHandle)
{
    return _get_osfhandle(nHandle) != -1;
}

namespace {

// Under HKEY_CURRENT_USER, before it is redirected; one sub-key per predefined root.
const char kScratchRoot[] = "Software\\QzKitTestScratch";
const HKEY kRedirected[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, HKEY_USERS};

// The scratch keys stay open while the roots point at them.
HKEY g_scratch[4] = {};

std::string ScratchPath()
{
    return std::string(kScratchRoot) + "\\" + std::to_string(GetCurrentProcessId());
}

}  // namespace

bool QzTestBeginScratchRegistry(const std::string&)
{
    std::string base = ScratchPath();
    // Clears what an earlier process with the same id may have left behind.
    RegDeleteTreeA(HKEY_CURRENT_USER, base.c_str());
    // Every scratch key is made before any root is redirected, as they live under one.
    HKEY* scratch = g_scratch;
    bool bMade = true;
    for (int i = 0; i < 4 && bMade; ++i)
        bMade = RegCreateKeyExA(HKEY_CURRENT_USER, (base + "\\" + std::to_string(i)).c_str(), 0,
                                nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &scratch[i],
                                nullptr) == ERROR_SUCCESS;
    for (int i = 0; i < 4 && bMade; ++i)
        bMade = RegOverridePredefKey(kRedirected[i], scratch[i]) == ERROR_SUCCESS;
    return bMade;
}

void QzTestEndScratchRegistry()
{
    // A null key restores a root. This has to come before the final delete, which would otherwise
    // look for the scratch path inside the scratch key.
    for (HKEY hRoot : kRedirected)
        RegOverridePredefKey(hRoot, nullptr);
    for (HKEY& h : g_scratch) {
        if (h)
            RegCloseKey(h);
        // Nulling the entry keeps a second call from closing the key twice.
        h = nullptr;
    }
    RegDeleteTreeA(HKEY_CURRENT_USER, ScratchPath().c_str());
}

bool QzTestSetUtf8Locale()
{
    // Changes nothing; it reports whether the active code page is already UTF-8.
    return GetACP() == CP_UTF8;
}

bool QzTestSetCLocale()
{
    return false;
}

bool QzTestHasOwnerModes()
{
    return false;
}

void QzTestDispatchMessages()
{
    MSG msg;
    // Drains the calling thread's queue and returns without waiting once it is empty.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
}
