/*
 * Answers Windows-style questions about system version and language from Linux sources. The
 * version comes from the kernel release that uname reports, the language from the locale variables
 * of the environment. A locale name is split into language and territory, which two tables turn
 * into a Windows language id.
 */
#include "qzkernel/platform/QzSystemInfo.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

// Five DWORDs of 4 bytes and 128 characters of text make 148.
static_assert(sizeof(OSVERSIONINFOA) == 148, "the basic version record is 148 bytes");

namespace {

const WORD kSubLangDefault = 1;

struct SQzLanguage {
    const char* pszCode;
    WORD nPrimary;
};

const SQzLanguage kLanguages[] = {
    {"de", 0x07}, {"en", 0x09}, {"es", 0x0A}, {"fr", 0x0C}, {"it", 0x10}, {"pt", 0x16},
};

struct SQzTerritory {
    WORD nPrimary;
    const char* pszCode;
    WORD nSubLang;
};

// A territory counts only together with its language: "CH" is 2 for German but 4 for French.
const SQzTerritory kTerritories[] = {
    {0x07, "DE", 1},  {0x07, "CH", 2},  {0x07, "AT", 3},  {0x07, "LU", 4},  {0x07, "LI", 5},
    {0x09, "US", 1},  {0x09, "GB", 2},  {0x09, "AU", 3},  {0x09, "CA", 4},  {0x09, "NZ", 5},
    {0x09, "IE", 6},  {0x09, "ZA", 7},  {0x09, "JM", 8},  {0x09, "BZ", 10}, {0x09, "TT", 11},
    {0x09, "ZW", 12}, {0x09, "PH", 13}, {0x09, "IN", 16}, {0x09, "MY", 17}, {0x09, "SG", 18},
    {0x0A, "ES", 3},  {0x0A, "MX", 2},  {0x0A, "GT", 4},  {0x0A, "CR", 5},  {0x0A, "PA", 6},
    {0x0A, "DO", 7},  {0x0A, "VE", 8},  {0x0A, "CO", 9},  {0x0A, "PE", 10}, {0x0A, "AR", 11},
    {0x0A, "EC", 12}, {0x0A, "CL", 13}, {0x0A, "UY", 14}, {0x0A, "PY", 15}, {0x0A, "BO", 16},
    {0x0A, "SV", 17}, {0x0A, "HN", 18}, {0x0A, "NI", 19}, {0x0A, "PR", 20}, {0x0A, "US", 21},
    {0x0C, "FR", 1},  {0x0C, "BE", 2},  {0x0C, "CA", 3},  {0x0C, "CH", 4},  {0x0C, "LU", 5},
    {0x0C, "MC", 6},  {0x10, "IT", 1},  {0x10, "CH", 2},  {0x16, "BR", 1},  {0x16, "PT", 2},
};

// The primary language fills the low 10 bits: German (0x07) with sub-language 2 gives 0x0807.
WORD MakeLangId(WORD nPrimary, WORD nSubLang)
{
    return static_cast<WORD>((nSubLang << 10) | nPrimary);
}

// The value of the first of the variables that is set and not empty, as the C library
// chooses a locale.
const char* FirstSet(std::initializer_list<const char*> names)
{
    for (const char* pszName : names) {
        const char* psz = std::getenv(pszName);
        if (psz && *psz)
            return psz;
    }
    return nullptr;
}

// Leaves *pp at the first character that is not a digit, where the caller expects the next dot.
DWORD ReadNumber(const char** pp)
{
    DWORD n = 0;
    for (; **pp >= '0' && **pp <= '9'; ++*pp)
        n = n * 10 + static_cast<DWORD>(**pp - '0');
    return n;
}

}  // namespace

// "6.8.0-45-generic" gives 6, 8 and 0. Parsing stops at the first part that does not fit, and the
// remaining numbers stay 0: "5.10-rc1" gives 5, 10, 0.
void QzParseKernelRelease(const char* pszRelease, OSVERSIONINFOA* pInfo)
{
    DWORD* numbers[] = {&pInfo->dwMajorVersion, &pInfo->dwMinorVersion, &pInfo->dwBuildNumber};
    for (DWORD* pn : numbers)
        *pn = 0;
    const char* p = pszRelease ? pszRelease : "";
    for (size_t i = 0; i < 3; ++i) {
        if (i > 0 && *p++ != '.')
            return;
        if (*p < '0' || *p > '9')
            return;
        *numbers[i] = ReadNumber(&p);
    }
}

BOOL QzGetVersionEx(OSVERSIONINFOA* pInfo)
{
    // The caller must set the size field before the call, as for the Windows function.
    if (!pInfo || pInfo->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA))
        return FALSE;
    utsname uts{};
    if (uname(&uts) != 0)
        return FALSE;
    QzParseKernelRelease(uts.release, pInfo);
    pInfo->dwPlatformId = QZ_PLATFORM_ID_LINUX;
    std::strncpy(pInfo->szCSDVersion, uts.release, sizeof(pInfo->szCSDVersion) - 1);
    // strncpy writes no terminator when the release fills the space.
    pInfo->szCSDVersion[sizeof(pInfo->szCSDVersion) - 1] = '\0';
    return TRUE;
}

// "de_CH.UTF-8" loses its encoding, splits into "de" and "CH" and gives 0x0807. Null and unlisted
// languages, such as "C", give 0.
WORD QzLangIdFromLocale(const char* pszLocale)
{
    if (!pszLocale)
        return 0;
    std::string name = pszLocale;
    name = name.substr(0, name.find_first_of(".@"));
    size_t nSep = name.find('_');
    std::string language = name.substr(0, nSep);
    std::string territory = nSep == std::string::npos ? std::string() : name.substr(nSep + 1);
    for (const SQzLanguage& lang : kLanguages) {
        if (language != lang.pszCode)
            continue;
        for (const SQzTerritory& t : kTerritories) {
            if (t.nPrimary == lang.nPrimary && territory == t.pszCode)
                return MakeLangId(t.nPrimary, t.nSubLang);
        }
        // Without a listed territory the default sub-language applies: "pt" gives 0x0416, the same
        // as "pt_BR".
        return MakeLangId(lang.nPrimary, kSubLangDefault);
    }
    return 0;
}

WORD QzGetSystemDefaultLangID()
{
    return QzLangIdFromLocale(FirstSet({"LANG"}));
}

// LC_ALL overrides LC_MESSAGES, which overrides LANG.
WORD QzGetUserDefaultLangID()
{
    return QzLangIdFromLocale(FirstSet({"LC_ALL", "LC_MESSAGES", "LANG"}));
}
