/*
 * Reports the Windows version and the default language identifiers. The version is read in wide
 * form from ntdll and copied into the caller's ANSI structure, with the documented but
 * manifest-dependent call as the fallback.
 */
#include "qzkernel/platform/QzSystemInfo.h"

#include <cstring>

namespace {

typedef LONG(WINAPI* QzRtlGetVersionFunc)(OSVERSIONINFOW*);

// RtlGetVersion tells the true version; GetVersionEx answers what the program's manifest
// declares it supports, and serves only when the first cannot be reached.
bool TrueVersion(OSVERSIONINFOW* pInfo)
{
    // No reference is taken on the module, so there is nothing to free.
    HMODULE hNtdll = GetModuleHandleA("ntdll.dll");
    FARPROC pfn = hNtdll ? GetProcAddress(hNtdll, "RtlGetVersion") : nullptr;
    if (!pfn)
        return false;
    pInfo->dwOSVersionInfoSize = sizeof(*pInfo);
    // The function returns an NTSTATUS, where 0 is success, unlike the BOOL of GetVersionEx.
    return reinterpret_cast<QzRtlGetVersionFunc>(reinterpret_cast<void*>(pfn))(pInfo) == 0;
}

}  // namespace

BOOL QzGetVersionEx(OSVERSIONINFOA* pInfo)
{
    // The caller must set the size field first; the larger OSVERSIONINFOEXA is refused.
    if (!pInfo || pInfo->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA))
        return FALSE;
    OSVERSIONINFOW info{};
    if (!TrueVersion(&info)) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        return GetVersionExA(pInfo);
#pragma GCC diagnostic pop
    }
    pInfo->dwMajorVersion = info.dwMajorVersion;
    pInfo->dwMinorVersion = info.dwMinorVersion;
    pInfo->dwBuildNumber = info.dwBuildNumber;
    pInfo->dwPlatformId = info.dwPlatformId;
    // The length -1 converts the terminator too, so a successful result is already a closed
    // string.
    int n = WideCharToMultiByte(CP_ACP, 0, info.szCSDVersion, -1, pInfo->szCSDVersion,
                                sizeof(pInfo->szCSDVersion), nullptr, nullptr);
    if (n <= 0)
        pInfo->szCSDVersion[0] = '\0';
    return TRUE;
}

WORD QzGetSystemDefaultLangID()
{
    return GetSystemDefaultLangID();
}

WORD QzGetUserDefaultLangID()
{
    return GetUserDefaultLangID();
}
