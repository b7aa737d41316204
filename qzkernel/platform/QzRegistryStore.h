// The registry of the kit, offering the registry calls with their Windows value types, access
// rights and error numbers. On Windows the calls are the system registry's; elsewhere the
// registry is a hierarchical store of keys and typed values in one SQLite database:
//
// The database is $QZ_REGISTRY_PATH, else $XDG_CONFIG_HOME/qz/registry.db, else
// ~/.config/qz/registry.db. The predefined roots are separate trees. Key and value names are
// compared without regard to letter case and kept as they were first written. Every write is one
// transaction, so a value is always either its old or its new self; QzRegFlushKey makes what
// was written durable. Several threads and processes may use the store at once.
#pragma once

#include <cstdint>
#include <string>

#include "qzkernel/QzTypes.h"
#include "qzkernel/platform/QzWinError.h"

#ifndef _WIN32
struct SQzRegKey;  // an open key; only the store looks inside
typedef SQzRegKey* HKEY;
typedef DWORD REGSAM;

// The predefined roots, with the handle values they have on Windows.
#define QZ_PREDEFINED_HKEY(n) \
    (reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(n))))
#define HKEY_CLASSES_ROOT QZ_PREDEFINED_HKEY(0x80000000u)
#define HKEY_CURRENT_USER QZ_PREDEFINED_HKEY(0x80000001u)
#define HKEY_LOCAL_MACHINE QZ_PREDEFINED_HKEY(0x80000002u)
#define HKEY_USERS QZ_PREDEFINED_HKEY(0x80000003u)

// Value types.
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_RESOURCE_LIST 8u
#define REG_FULL_RESOURCE_DESCRIPTOR 9u
#define REG_RESOURCE_REQUIREMENTS_LIST 10u
#define REG_QWORD 11u

// Access rights of a key handle.
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

// Key options and the dispositions of QzRegCreateKeyEx.
#define REG_OPTION_NON_VOLATILE 0u
#define REG_OPTION_VOLATILE 1u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u
#endif

// Longest key name (one level) and value name, in bytes; deepest key, in levels below its root.
#define QZ_REG_MAX_KEY_NAME 255u
#define QZ_REG_MAX_VALUE_NAME 16383u
#define QZ_REG_MAX_DEPTH 512u

// Key paths are relative to hKey, with "\" between levels; an empty or null path is hKey itself.
// A key lies at most QZ_REG_MAX_DEPTH levels below its root (ERROR_INVALID_PARAMETER beyond).
// Every call returns ERROR_SUCCESS or a Windows error number.

// Opens an existing key (ERROR_FILE_NOT_FOUND when a level is missing).
LONG QzRegOpenKeyEx(HKEY hKey, const char* pszSubKey, REGSAM samDesired, HKEY* phkResult);
// Opens a key, creating the missing levels (hKey needs KEY_CREATE_SUB_KEY for that). Only
// non-volatile keys exist. *pdwDisposition, when given, tells whether the key was created.
LONG QzRegCreateKeyEx(HKEY hKey, const char* pszSubKey, DWORD dwOptions, REGSAM samDesired,
                      HKEY* phkResult, DWORD* pdwDisposition);
LONG QzRegCloseKey(HKEY hKey);
// Makes everything written so far durable.
LONG QzRegFlushKey(HKEY hKey);

// Reads a value's type and data (null or "" names the key's default value). With pData null,
// *pcbData receives the size; when *pcbData is too small the answer is ERROR_MORE_DATA with the
// size needed in *pcbData.
LONG QzRegQueryValueEx(HKEY hKey, const char* pszValueName, DWORD* pdwType, BYTE* pData,
                       DWORD* pcbData);
// Creates or replaces a value; the data is stored exactly as given.
LONG QzRegSetValueEx(HKEY hKey, const char* pszValueName, DWORD dwType, const BYTE* pData,
                     DWORD cbData);
LONG QzRegDeleteValue(HKEY hKey, const char* pszValueName);

// Sub-key number dwIndex, in the order of their names (ERROR_NO_MORE_ITEMS past the last).
// *pcchName holds the buffer size on entry and the name length, terminator not counted, on
// return; ERROR_MORE_DATA when the name and its terminator do not fit.
LONG QzRegEnumKeyEx(HKEY hKey, DWORD dwIndex, char* pszName, DWORD* pcchName);
// Value number dwIndex, in the order the values were created, with its type and, when pData is
// given, its data (sizes as in QzRegEnumKeyEx and QzRegQueryValueEx).
LONG QzRegEnumValue(HKEY hKey, DWORD dwIndex, char* pszValueName, DWORD* pcchValueName,
                    DWORD* pdwType, BYTE* pData, DWORD* pcbData);
// Deletes the sub-key pszSubKey of hKey, with its values; refused with ERROR_ACCESS_DENIED while
// it has sub-keys, and with ERROR_INVALID_PARAMETER for an empty path (hKey itself).
LONG QzRegDeleteKey(HKEY hKey, const char* pszSubKey);

#ifndef _WIN32
// The database file the store uses at this moment (the environment is read on every call); empty
// when no path can be found.
std::string QzRegGetStorePath();
#endif
