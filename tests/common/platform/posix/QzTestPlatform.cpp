/*
 * Implements the fixtures' system calls with POSIX ones. The scratch registry is just an
 * environment variable naming the database, set at the start of a test and removed at its end, and
 * window messages need no handling here.
 */
#include "common/platform/QzTestPlatform.h"

#include <fcntl.h>
#include <clocale>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

bool QzTestMakeTempDir(const char* pszPrefix, std::string* pPath)
{
    std::string pattern = (std::filesystem::temp_directory_path() / pszPrefix).string() + "XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable, zero-terminated
    // copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        return false;
    *pPath = buf.data();
    return true;
}

void QzTestSetEnv(const char* pszName, const char* pszValue)
{
    setenv(pszName, pszValue, 1);
}

void QzTestUnsetEnv(const char* pszName)
{
    unsetenv(pszName);
}

std::tm QzTestLocalTime(std::time_t t)
{
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

bool QzTestIsOpenDescriptor(int nHandle)
{
    // Reading the descriptor flags changes nothing and fails for a number that is not open.
    return fcntl(nHandle, F_GETFD) != -1;
}

bool QzTestBeginScratchRegistry(const std::string& dbPath)
{
    QzTestSetEnv("QZ_REGISTRY_PATH", dbPath.c_str());
    return true;
}

void QzTestEndScratchRegistry()
{
    QzTestUnsetEnv("QZ_REGISTRY_PATH");
}

bool QzTestSetUtf8Locale()
{
    // A null result means the locale is not available, and the current one stays.
    return setlocale(LC_ALL, "C.UTF-8") != nullptr;
}

bool QzTestSetCLocale()
{
    return setlocale(LC_ALL, "C") != nullptr;
}

bool QzTestHasOwnerModes()
{
    return true;
}

void QzTestDispatchMessages()
{
}
