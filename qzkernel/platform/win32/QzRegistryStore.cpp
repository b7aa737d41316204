/*
 * Forwards key and value operations to the ANSI registry functions and hands back their result
 * codes, so a failure shows in the return value and not through GetLastError. A handle from the
 * open or create call serves the value and enumeration calls and is released by the close call.
 */
#include "qzkernel/platform/QzRegistryStore.h"

// The system registry answers every call; only the few rules of the kit's contract that the
// system leaves open are checked here.

LONG QzRegOpenKeyEx(HKEY hKey, const char* pszSubKey, REGSAM samDesired, HKEY* phkResult)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    // A null path is passed on as an empty one, which stands for hKey itself.
    return RegOpenKeyExA(hKey, pszSubKey ? pszSubKey : "", 0, samDesired, phkResult);
}

LONG QzRegCreateKeyEx(HKEY hKey, const char* pszSubKey, DWORD dwOptions, REGSAM samDesired,
                      HKEY* phkResult, DWORD* pdwDisposition)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    return RegCreateKeyExA(hKey, pszSubKey ? pszSubKey : "", 0, nullptr, dwOptions, samDesired,
                           nullptr, phkResult, pdwDisposition);
}

LONG QzRegCloseKey(HKEY hKey)
{
    return RegCloseKey(hKey);
}

LONG QzRegFlushKey(HKEY hKey)
{
    return RegFlushKey(hKey);
}

LONG QzRegQueryValueEx(HKEY hKey, const char* pszValueName, DWORD* pdwType, BYTE* pData,
                       DWORD* pcbData)
{
    // *pcbData holds the buffer size in bytes on entry and the data size on return; a buffer that
    // is too small gives ERROR_MORE_DATA.
    return RegQueryValueExA(hKey, pszValueName, nullptr, pdwType, pData, pcbData);
}

LONG QzRegSetValueEx(HKEY hKey, const char* pszValueName, DWORD dwType, const BYTE* pData,
                     DWORD cbData)
{
    // For string types cbData has to count the terminating zero too.
    return RegSetValueExA(hKey, pszValueName, 0, dwType, pData, cbData);
}

LONG QzRegDeleteValue(HKEY hKey, const char* pszValueName)
{
    return RegDeleteValueA(hKey, pszValueName);
}

// Callers count dwIndex up from 0 until ERROR_NO_MORE_ITEMS. *pcchName includes the terminator on
// entry but not on return, so it must be set again before each call.
LONG QzRegEnumKeyEx(HKEY hKey, DWORD dwIndex, char* pszName, DWORD* pcchName)
{
    return RegEnumKeyExA(hKey, dwIndex, pszName, pcchName, nullptr, nullptr, nullptr, nullptr);
}

LONG QzRegEnumValue(HKEY hKey, DWORD dwIndex, char* pszValueName, DWORD* pcchValueName,
                    DWORD* pdwType, BYTE* pData, DWORD* pcbData)
{
    return RegEnumValueA(hKey, dwIndex, pszValueName, pcchValueName, nullptr, pdwType, pData,
                         pcbData);
}

LONG QzRegDeleteKey(HKEY hKey, const char* pszSubKey)
{
    // An empty path would name hKey itself.
    if (!pszSubKey || !*pszSubKey)
        return ERROR_INVALID_PARAMETER;
    // The system refuses to delete a key that still has subkeys.
    return RegDeleteKeyA(hKey, pszSubKey);
}
