/*
 * Gathers the platform, version, server flag and language ids once, at construction, and turns
 * them into text on request. The default constructor reads them from the system and delegates to
 * the second one, which also consults the registry when the platform is NT. The getters work on
 * the stored values alone.
 */
#include "qzkernel/QzOSManager.h"

#include "qzkernel/QzFrame.h"
#include "qzkernel/QzRegistry.h"
#include "qzkernel/QzReturnCode.h"

namespace {

const DWORD kPlatformWin32NT = 2;
const char kProductOptionsKey[] = "SYSTEM\\CurrentControlSet\\Control\\ProductOptions";

struct SQzName {
    DWORD nId;
    const char* pszName;
};

// Id 2 has no entry because GetPlatformName answers it from the server flag.
const SQzName kPlatforms[] = {
    {0, "Win32s"},      {1, "Windows 95"},  {3, "Windows CE"},    {256, "Linux"},
    {336, "SunOS"},     {512, "OS/400"},    {769, "Epoc16"},      {770, "Epoc32"},
    {1025, "PalmOS V1"}, {1026, "PalmOS V2"}, {1027, "PalmOS V3"}, {1280, "QNX"},
    {1536, "VxWorks"},  {1792, "LYNX"},     {2048, "OS9"},        {2304, "HP-UX"},
    {4096, "Digital UNIX"},
};

const SQzName kLanguages[] = {
    {7, "German"}, {9, "English"}, {10, "Spanish"}, {12, "French"}, {16, "Italian"},
    {22, "Portuguese"},
};

template <size_t N>
const char* FindName(const SQzName (&table)[N], DWORD nId)
{
    for (const SQzName& entry : table) {
        if (entry.nId == nId)
            return entry.pszName;
    }
    return "";
}

CQzString LanguageName(DWORD nLangId)
{
    // The low 10 bits of a language id are the primary language, the bits above them the regional
    // variant: 0x0409 gives 9, English, and 0x0807 gives 7, German.
    return FindName(kLanguages, nLangId & 0x3FF);
}

// The version record read from the platform, or none when the read fails.
struct SQzVersionReading {
    OSVERSIONINFOA info{};
    bool bRead = false;
    // The pointer leads into this object and is valid only while it lives; the temporary in the
    // default constructor lasts until the constructor it delegates to has finished.
    const OSVERSIONINFOA* Get() const { return bRead ? &info : nullptr; }
};

SQzVersionReading ReadPlatformVersion()
{
    SQzVersionReading reading;
    // The Win32 version call recognises the record by its size, so this must be set before the
    // call.
    reading.info.dwOSVersionInfoSize = sizeof(reading.info);
    reading.bRead = QzGetVersionEx(&reading.info) != FALSE;
    return reading;
}

}  // namespace

CQzOSManager::CQzOSManager()
    : CQzOSManager(ReadPlatformVersion().Get(), QzGetSystemDefaultLangID(),
                   QzGetUserDefaultLangID())
{
}

// Without a version record the numbers are 0. The build keeps its low 16 bits, since Windows 95
// puts version numbers in the high ones: 0x040003B6 gives 950.
CQzOSManager::CQzOSManager(const OSVERSIONINFOA* pVersion, WORD nSystemLangId, WORD nUserLangId)
    : m_nPlatformId(pVersion ? pVersion->dwPlatformId : 0),
      m_nMajorVersion(pVersion ? pVersion->dwMajorVersion : 0),
      m_nMinorVersion(pVersion ? pVersion->dwMinorVersion : 0),
      m_nBuildNumber(pVersion ? pVersion->dwBuildNumber & 0xFFFF : 0),
      m_bServer(FALSE),
      m_nSystemLangId(nSystemLangId),
      m_nUserLangId(nUserLangId)
{
    if (m_nPlatformId == kPlatformWin32NT)
        m_bServer = IsNTServer();
}

CQzOSManager::~CQzOSManager() = default;

BOOL CQzOSManager::IsNTServer()
{
    CQzFrame options;
    if (options.SetString("ProductType", "") != qzSuccess)
        return FALSE;
    // Only read: an existing key, nothing adopted, nothing written back.
    CQzRegistry registry(HKEY_LOCAL_MACHINE, TRUE);
    registry.LoadFrame(kProductOptionsKey, options, TRUE, TRUE);
    CQzString type;
    if (options.GetString("ProductType", &type) != qzSuccess)
        return FALSE;
    // Upper case makes the comparison independent of the spelling in the registry, such as
    // "ServerNT".
    type.MakeUpper();
    return type == "SERVERNT" || type == "LANMANNT";
}

CQzString CQzOSManager::GetPlatformName() const
{
    if (m_nPlatformId == kPlatformWin32NT)
        return m_bServer ? "Windows NT Server" : "Windows NT Workstation";
    return FindName(kPlatforms, m_nPlatformId);
}

CQzString CQzOSManager::GetVersion() const
{
    CQzString s;
    s.Format("%ld.%ld.%ld", static_cast<long>(m_nMajorVersion), static_cast<long>(m_nMinorVersion),
             static_cast<long>(m_nBuildNumber));
    return s;
}

CQzString CQzOSManager::GetSystemLanguage() const
{
    return LanguageName(m_nSystemLangId);
}

CQzString CQzOSManager::GetUserLanguage() const
{
    return LanguageName(m_nUserLangId);
}
