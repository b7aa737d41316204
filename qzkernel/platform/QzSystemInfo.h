// Version and language information of the machine, in the shape of the Windows readings: the
// basic version record and 16-bit language identifiers (primary language in the low 10 bits,
// sub-language above).
#pragma once

#include "qzkernel/QzTypes.h"

#ifndef _WIN32
// The basic version record; its size field must hold sizeof(OSVERSIONINFOA), 148.
struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char szCSDVersion[128];
};

// The platform identifier this platform reports.
#define QZ_PLATFORM_ID_LINUX 256u

// Reads "major.minor.patch..." into the record's version numbers; missing numbers are 0.
void QzParseKernelRelease(const char* pszRelease, OSVERSIONINFOA* pInfo);
// The language identifier of a locale name such as "fr_FR.UTF-8" or "de": only German,
// English, Spanish, French, Italian and Portuguese are known; anything else gives 0.
WORD QzLangIdFromLocale(const char* pszLocale);
#endif

// Fills the record with the running system's version: on Windows the true version
// (RtlGetVersion, which no compatibility setting bends), elsewhere from the kernel release
// (major.minor.patch, the patch level as build number, the whole release text as CSD text).
// FALSE, with nothing filled, when the size field is wrong or the version cannot be read.
BOOL QzGetVersionEx(OSVERSIONINFOA* pInfo);

// The system and user default languages. On Windows the system's answers; elsewhere the system
// language is that of LANG, the default locale of the system, and the user language that of the
// messages locale (LC_ALL, else LC_MESSAGES, else LANG), 0 when unset or unknown.
WORD QzGetSystemDefaultLangID();
WORD QzGetUserDefaultLangID();
