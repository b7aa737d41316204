/*
 * Serves the registry calls from a SQLite database. A call first turns its HKEY into a database, a
 * row id, a set of rights and a depth, then checks the path or name it was given, and hands the
 * work to CQzRegistryDb. Predefined roots use the database at the current path, opened on demand,
 * while an opened handle stays with the database it came from, even if the path changes later.
 * g_lock is released before keys or values are read or written, so a call works on its own copy of
 * the handle's fields.
 */
#include "qzkernel/platform/QzRegistryStore.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "qzkernel/platform/posix/QzRegistryDb.h"

// An HKEY points to one of these. The shared pointer keeps the connection open for as long as the
// handle exists, also after the current database has been replaced.
struct SQzRegKey {
    std::shared_ptr<CQzRegistryDb> m_pDb;
    int64_t m_nKey;
    REGSAM m_sam;
    size_t m_nDepth;  // levels below the root
};

namespace {

// What a handle stands for, copied out of the handle table so that a key closed meanwhile by
// another thread is never touched.
struct SQzKeyRef {
    std::shared_ptr<CQzRegistryDb> pDb;
    int64_t nKey = 0;
    REGSAM sam = 0;
    size_t nDepth = 0;
};

std::mutex g_lock;  // guards the handle table and the current database
// A handle is looked up here before it is dereferenced, so a stale or made-up HKEY is refused
// without reading its memory.
std::unordered_set<SQzRegKey*> g_handles;
std::shared_ptr<CQzRegistryDb> g_pCurrentDb;
// The path g_pCurrentDb was opened from; a different path makes CurrentDb open another database.
std::string g_currentPath;
// Connections inherited through fork: they belong to the parent, so a child neither uses nor
// closes them (closing could checkpoint or remove files the parent is still writing). Reached
// from a global, they are kept, not leaked.
auto* g_pInheritedDbs = new std::vector<std::shared_ptr<CQzRegistryDb>>;

const char* NonEmptyEnv(const char* pszName)
{
    const char* psz = std::getenv(pszName);
    return psz && *psz ? psz : nullptr;
}

// HOME wins over the user database; the result is empty when neither names a folder.
std::string HomeDirectory()
{
    if (const char* psz = NonEmptyEnv("HOME"))
        return psz;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* pResult = nullptr;
    // A user without an entry gives return code 0 with a null result, so both are tested. The
    // strings of pw point into buf and must be copied out before it goes.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &pResult) != 0 || !pResult)
        return std::string();
    return pResult->pw_dir ? pResult->pw_dir : "";
}

// The folder of the default path, created with owner-only access when missing.
std::string DefaultFolder()
{
    const char* pszConfig = NonEmptyEnv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, since it would make the store depend on the working
    // directory.
    if (pszConfig && pszConfig[0] == '/')
        return std::string(pszConfig) + "/qz";
    std::string home = HomeDirectory();
    return home.empty() ? std::string() : home + "/.config/qz";
}

bool MakeFolders(const std::string& folder)
{
    // Creates the levels from the top down: "/home/u/.config" tries "/home", "/home/u", then the
    // whole path. Starting at 1 skips the leading slash, which would otherwise give an empty first
    // part. An empty folder makes mkdir fail and so returns false.
    for (size_t n = folder.find('/', 1);; n = folder.find('/', n + 1)) {
        std::string part = folder.substr(0, n);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (n == std::string::npos)
            return true;
    }
}

// Hands out the connection for the current path, opening it when there is none, when the path has
// changed or when this process was forked from the one that opened it.
LONG CurrentDb(std::shared_ptr<CQzRegistryDb>* ppDb)
{
    std::string path = QzRegGetStorePath();
    if (path.empty())
        return ERROR_CANTOPEN;
    std::lock_guard<std::mutex> lock(g_lock);
    // The move leaves g_pCurrentDb null, so the next test opens a connection that belongs to this
    // process.
    if (g_pCurrentDb && g_pCurrentDb->Owner() != getpid())
        g_pInheritedDbs->push_back(std::move(g_pCurrentDb));
    if (!g_pCurrentDb || g_currentPath != path) {
        // Gives up just this reference; handles opened on the old database hold their own and keep
        // working.
        g_pCurrentDb.reset();
        // Folders are made for the default path only; with QZ_REGISTRY_PATH set, none are created
        // here.
        if (!NonEmptyEnv("QZ_REGISTRY_PATH") && !MakeFolders(DefaultFolder()))
            return ERROR_CANTOPEN;
        LONG l = CQzRegistryDb::Open(path, &g_pCurrentDb);
        if (l != ERROR_SUCCESS)
            return l;
        g_currentPath = path;
    }
    *ppDb = g_pCurrentDb;
    return ERROR_SUCCESS;
}

// Maps a predefined root to its row id, the array index plus one: HKEY_CLASSES_ROOT is 1,
// HKEY_USERS is 4. The order must not change, because existing databases keep their keys under
// these ids. 0 means that hKey is no root.
int64_t RootKey(HKEY hKey)
{
    const HKEY roots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS};
    for (size_t i = 0; i < sizeof(roots) / sizeof(roots[0]); ++i) {
        if (hKey == roots[i])
            return static_cast<int64_t>(i) + 1;
    }
    return 0;
}

LONG Resolve(HKEY hKey, SQzKeyRef* pRef)
{
    // Roots are tested first because they are fixed values, not pointers to an SQzRegKey. They
    // carry full rights and depth 0.
    if (int64_t nRoot = RootKey(hKey)) {
        pRef->nKey = nRoot;
        pRef->sam = KEY_ALL_ACCESS;
        return CurrentDb(&pRef->pDb);
    }
    std::lock_guard<std::mutex> lock(g_lock);
    // The table test must come before the dereference. A handle inherited through fork is refused
    // in the child, whereas a root gets a new connection there.
    if (g_handles.count(hKey) == 0 || hKey->m_pDb->Owner() != getpid())
        return ERROR_INVALID_HANDLE;
    pRef->pDb = hKey->m_pDb;
    pRef->nKey = hKey->m_nKey;
    pRef->sam = hKey->m_sam;
    pRef->nDepth = hKey->m_nDepth;
    return ERROR_SUCCESS;
}

// Resolves hKey and checks that it was opened with every right of samNeeded.
LONG ResolveWith(HKEY hKey, REGSAM samNeeded, SQzKeyRef* pRef)
{
    LONG l = Resolve(hKey, pRef);
    if (l != ERROR_SUCCESS)
        return l;
    // Comparing with samNeeded instead of with zero demands all the bits when several are asked
    // for.
    return (pRef->sam & samNeeded) == samNeeded ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG NewHandle(const SQzKeyRef& ref, REGSAM sam, HKEY* phkResult)
{
    SQzRegKey* pKey = new SQzRegKey{ref.pDb, ref.nKey, sam, ref.nDepth};
    std::lock_guard<std::mutex> lock(g_lock);
    g_handles.insert(pKey);
    *phkResult = pKey;
    return ERROR_SUCCESS;
}

// Splits a key path at "\". One trailing "\" is allowed; a leading one or an empty level is not.
LONG SplitKeyPath(const char* pszPath, std::vector<std::string>* pNames)
{
    pNames->clear();
    std::string path = pszPath ? pszPath : "";
    if (!path.empty() && path.back() == '\\')
        path.pop_back();
    // Null, "" and a lone "\" end here with no names, which stands for hKey itself.
    if (path.empty())
        return ERROR_SUCCESS;
    size_t nStart = 0;
    for (;;) {
        size_t nEnd = path.find('\\', nStart);
        // For "Soft\Qz" the first round takes 4 characters from 0, and the second starts at 5,
        // finds no separator and takes the rest.
        std::string name = path.substr(nStart, nEnd == std::string::npos ? nEnd : nEnd - nStart);
        if (name.empty())
            return ERROR_BAD_PATHNAME;
        // The limit counts bytes, not characters.
        if (name.size() > QZ_REG_MAX_KEY_NAME)
            return ERROR_INVALID_PARAMETER;
        pNames->push_back(std::move(name));
        if (nEnd == std::string::npos)
            return ERROR_SUCCESS;
        nStart = nEnd + 1;
    }
}

// Resolves hKey and splits the key path below it. A path deeper than the tree may grow is
// refused, which also ends the recursion of a caller that follows a cycle of its own data.
LONG ResolvePath(HKEY hKey, const char* pszSubKey, SQzKeyRef* pRef,
                 std::vector<std::string>* pNames)
{
    LONG l = Resolve(hKey, pRef);
    if (l == ERROR_SUCCESS)
        l = SplitKeyPath(pszSubKey, pNames);
    // The depth of hKey counts too: one level above the limit, a path of one name passes and a
    // path of two is refused.
    if (l == ERROR_SUCCESS && pRef->nDepth + pNames->size() > QZ_REG_MAX_DEPTH)
        l = ERROR_INVALID_PARAMETER;
    return l;
}

// Null and "" both name the same value, the one with the empty name. The length limit is in bytes.
LONG ValueName(const char* pszName, std::string* pName)
{
    *pName = pszName ? pszName : "";
    return pName->size() > QZ_REG_MAX_VALUE_NAME ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

// Copies a name with its terminator into a buffer of *pcch bytes; *pcch becomes its length.
LONG CopyName(const std::string& name, char* pszOut, DWORD* pcch)
{
    if (!pszOut || !pcch)
        return ERROR_INVALID_PARAMETER;
    // The terminator needs room but is not counted in the result: "Size" needs *pcch of at least 5
    // and sets it to 4. When the buffer is too small, *pcch stays as it was and does not report
    // the size needed.
    if (name.size() + 1 > *pcch)
        return ERROR_MORE_DATA;
    std::memcpy(pszOut, name.c_str(), name.size() + 1);
    *pcch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Copies value data by the size rules of the registry calls.
LONG CopyData(const std::string& data, BYTE* pData, DWORD* pcbData)
{
    // Without a size, a null pData means the caller asks only whether the value exists; a buffer
    // of unknown size is refused.
    if (!pcbData)
        return pData ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    // The caller's size must be saved before it is overwritten. With 10 bytes of data and room for
    // 4, *pcbData becomes 10, the buffer stays untouched and ERROR_MORE_DATA is returned. A null
    // pData gets the size and success.
    DWORD cbAvailable = *pcbData;
    *pcbData = static_cast<DWORD>(data.size());
    if (!pData)
        return ERROR_SUCCESS;
    if (data.size() > cbAvailable)
        return ERROR_MORE_DATA;
    if (!data.empty())
        std::memcpy(pData, data.data(), data.size());
    return ERROR_SUCCESS;
}

}  // namespace

// Reads the environment anew on each call, so a changed variable takes effect at the next use of a
// root. An empty result means no folder was found, which CurrentDb reports as ERROR_CANTOPEN.
std::string QzRegGetStorePath()
{
    if (const char* psz = NonEmptyEnv("QZ_REGISTRY_PATH"))
        return psz;
    std::string folder = DefaultFolder();
    return folder.empty() ? std::string() : folder + "/registry.db";
}

LONG QzRegOpenKeyEx(HKEY hKey, const char* pszSubKey, REGSAM samDesired, HKEY* phkResult)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    SQzKeyRef ref;
    std::vector<std::string> names;
    LONG l = ResolvePath(hKey, pszSubKey, &ref, &names);
    if (l == ERROR_SUCCESS)
        l = ref.pDb->FindPath(ref.nKey, names, &ref.nKey);
    // The new handle's depth is counted from the root, so later paths below it are measured
    // against the same limit. On failure ref is simply dropped.
    ref.nDepth += names.size();
    return l == ERROR_SUCCESS ? NewHandle(ref, samDesired, phkResult) : l;
}

LONG QzRegCreateKeyEx(HKEY hKey, const char* pszSubKey, DWORD dwOptions, REGSAM samDesired,
                      HKEY* phkResult, DWORD* pdwDisposition)
{
    if (!phkResult || dwOptions != REG_OPTION_NON_VOLATILE)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    SQzKeyRef ref;
    std::vector<std::string> names;
    LONG l = ResolvePath(hKey, pszSubKey, &ref, &names);
    if (l != ERROR_SUCCESS)
        return l;
    int64_t nKey = 0;
    bool bCreated = false;
    // Looking first lets a caller without KEY_CREATE_SUB_KEY open a key that exists; the right is
    // asked for only when something must be created. If another process creates the key in
    // between, bCreated still comes from CreatePath and the disposition stays correct.
    l = ref.pDb->FindPath(ref.nKey, names, &nKey);
    if (l == ERROR_FILE_NOT_FOUND) {
        if ((ref.sam & KEY_CREATE_SUB_KEY) == 0)
            return ERROR_ACCESS_DENIED;
        l = ref.pDb->CreatePath(ref.nKey, names, &nKey, &bCreated);
    }
    if (l != ERROR_SUCCESS)
        return l;
    if (pdwDisposition)
        *pdwDisposition = bCreated ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    ref.nKey = nKey;
    ref.nDepth += names.size();
    return NewHandle(ref, samDesired, phkResult);
}

LONG QzRegCloseKey(HKEY hKey)
{
    if (RootKey(hKey))
        return ERROR_SUCCESS;
    SQzRegKey* pKey = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        // The erase decides who owns the object: when two threads close the same handle, one
        // removes it and goes on to delete it, the other gets ERROR_INVALID_HANDLE.
        if (g_handles.erase(hKey) == 0)
            return ERROR_INVALID_HANDLE;
        pKey = hKey;
        // In a forked child, the extra reference keeps the delete below from closing the parent's
        // connection.
        if (pKey->m_pDb->Owner() != getpid())
            g_pInheritedDbs->push_back(pKey->m_pDb);
    }
    delete pKey;  // outside the lock: the last reference may close the database
    return ERROR_SUCCESS;
}

// Flushes the whole database of the key, not just the key, and asks for no particular right.
LONG QzRegFlushKey(HKEY hKey)
{
    SQzKeyRef ref;
    LONG l = Resolve(hKey, &ref);
    return l == ERROR_SUCCESS ? ref.pDb->Flush() : l;
}

LONG QzRegQueryValueEx(HKEY hKey, const char* pszValueName, DWORD* pdwType, BYTE* pData,
                       DWORD* pcbData)
{
    SQzKeyRef ref;
    std::string name;
    LONG l = ResolveWith(hKey, KEY_QUERY_VALUE, &ref);
    if (l == ERROR_SUCCESS)
        l = ValueName(pszValueName, &name);
    DWORD dwType = REG_NONE;
    std::string data;
    if (l == ERROR_SUCCESS)
        l = ref.pDb->GetValue(ref.nKey, name, &dwType, &data);
    if (l != ERROR_SUCCESS)
        return l;
    // The type is set before the data is copied, so the caller gets it even with ERROR_MORE_DATA.
    if (pdwType)
        *pdwType = dwType;
    return CopyData(data, pData, pcbData);
}

LONG QzRegSetValueEx(HKEY hKey, const char* pszValueName, DWORD dwType, const BYTE* pData,
                     DWORD cbData)
{
    // A null pData with size 0 is allowed and stores a value without data.
    if (!pData && cbData > 0)
        return ERROR_INVALID_PARAMETER;
    SQzKeyRef ref;
    std::string name;
    LONG l = ResolveWith(hKey, KEY_SET_VALUE, &ref);
    if (l == ERROR_SUCCESS)
        l = ValueName(pszValueName, &name);
    return l == ERROR_SUCCESS ? ref.pDb->SetValue(ref.nKey, name, dwType, pData, cbData) : l;
}

LONG QzRegDeleteValue(HKEY hKey, const char* pszValueName)
{
    SQzKeyRef ref;
    std::string name;
    LONG l = ResolveWith(hKey, KEY_SET_VALUE, &ref);
    if (l == ERROR_SUCCESS)
        l = ValueName(pszValueName, &name);
    return l == ERROR_SUCCESS ? ref.pDb->DeleteValue(ref.nKey, name) : l;
}

// No position is kept between calls; dwIndex alone selects the sub-key.
LONG QzRegEnumKeyEx(HKEY hKey, DWORD dwIndex, char* pszName, DWORD* pcchName)
{
    SQzKeyRef ref;
    LONG l = ResolveWith(hKey, KEY_ENUMERATE_SUB_KEYS, &ref);
    std::string name;
    if (l == ERROR_SUCCESS)
        l = ref.pDb->SubKeyAt(ref.nKey, dwIndex, &name);
    return l == ERROR_SUCCESS ? CopyName(name, pszName, pcchName) : l;
}

LONG QzRegEnumValue(HKEY hKey, DWORD dwIndex, char* pszValueName, DWORD* pcchValueName,
                    DWORD* pdwType, BYTE* pData, DWORD* pcbData)
{
    SQzKeyRef ref;
    LONG l = ResolveWith(hKey, KEY_QUERY_VALUE, &ref);
    std::string name;
    std::string data;
    DWORD dwType = REG_NONE;
    if (l == ERROR_SUCCESS)
        l = ref.pDb->ValueAt(ref.nKey, dwIndex, &name, &dwType, &data);
    // The name goes first, so a short name buffer returns before type and data size are set. If
    // the data does not fit, *pcchValueName has already shrunk to the name's length, and a retry
    // must set it again: for "Size" it is 4, but 5 are needed.
    if (l == ERROR_SUCCESS)
        l = CopyName(name, pszValueName, pcchValueName);
    if (l != ERROR_SUCCESS)
        return l;
    if (pdwType)
        *pdwType = dwType;
    return CopyData(data, pData, pcbData);
}

LONG QzRegDeleteKey(HKEY hKey, const char* pszSubKey)
{
    SQzKeyRef ref;
    std::vector<std::string> names;
    LONG l = ResolvePath(hKey, pszSubKey, &ref, &names);
    if (l == ERROR_SUCCESS && names.empty())
        l = ERROR_INVALID_PARAMETER;  // the key to delete is a sub-key, never hKey itself
    int64_t nKey = 0;
    if (l == ERROR_SUCCESS)
        l = ref.pDb->FindPath(ref.nKey, names, &nKey);
    return l == ERROR_SUCCESS ? ref.pDb->DeleteKey(nKey) : l;
}
