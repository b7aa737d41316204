/*
 * Checks how CQzOSManager turns version records, language identifiers and a registry value into
 * names, along with the platform functions that supply them on Linux. Tests that pass a record and
 * identifiers to the constructor choose their own input, while those using the default constructor
 * depend on the running system or the locale variables. These variables belong to the whole
 * process, so LocaleEnvironment restores them after the test that changes them. Platform 2 also
 * needs the registry and is tested through a fixture.
 */
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/platform/QzTestPlatform.h"
#include "common/QzRegistryFixture.h"
#include "qzkernel/QzOSManager.h"
#include "qzkernel/platform/QzRegistryStore.h"
#include "qzkernel/platform/QzSystemInfo.h"

namespace {

// Fields not passed in stay zero. The size field is set as it must be in a record handed to
// QzGetVersionEx.
OSVERSIONINFOA Version(DWORD dwPlatformId, DWORD dwMajor, DWORD dwMinor, DWORD dwBuild)
{
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof(info);
    info.dwPlatformId = dwPlatformId;
    info.dwMajorVersion = dwMajor;
    info.dwMinorVersion = dwMinor;
    info.dwBuildNumber = dwBuild;
    return info;
}

// Sets the locale variables for one test and puts back what was there.
class LocaleEnvironment {
public:
    // The flag tells an unset variable from an empty one, so each can be put back as it was. The
    // text is copied because the pointer from getenv may not survive a later change.
    LocaleEnvironment()
    {
        for (const char* pszName : kNames) {
            const char* psz = std::getenv(pszName);
            m_saved.emplace_back(psz != nullptr, psz ? psz : "");
        }
    }
    // Runs even when a failed ASSERT leaves the test early. Entry i of m_saved belongs to
    // kNames[i].
    ~LocaleEnvironment()
    {
        for (size_t i = 0; i < m_saved.size(); ++i) {
            if (m_saved[i].first)
                QzTestSetEnv(kNames[i], m_saved[i].second.c_str());
            else
                QzTestUnsetEnv(kNames[i]);
        }
    }
    // A null argument unsets its variable, while "" sets it to empty text. The arguments must stay
    // in the order of kNames.
    void Set(const char* pszAll, const char* pszMessages, const char* pszLang)
    {
        const char* values[] = {pszAll, pszMessages, pszLang};
        for (size_t i = 0; i < 3; ++i) {
            if (values[i])
                QzTestSetEnv(kNames[i], values[i]);
            else
                QzTestUnsetEnv(kNames[i]);
        }
    }

private:
    static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::pair<bool, std::string>> m_saved;
};

}  // namespace

// Unlisted identifiers such as 5 and 257 give an empty name. Platform 2 is absent here because its
// name depends on the registry.
TEST(QzOSManager, PlatformNamesByIdentifier)
{
    struct {
        DWORD dwPlatformId;
        const char* pszName;
    } cases[] = {
        {0, "Win32s"},    {1, "Windows 95"}, {3, "Windows CE"},  {256, "Linux"},
        {1792, "LYNX"},   {2048, "OS9"},     {4096, "Digital UNIX"}, {5, ""},
        {257, ""},
    };
    for (const auto& c : cases) {
        OSVERSIONINFOA info = Version(c.dwPlatformId, 1, 0, 0);
        CQzOSManager os(&info, 0, 0);
        EXPECT_STREQ(os.GetPlatformName(), c.pszName) << c.dwPlatformId;
    }
}

// 65536 + 1381 = 66917, and 66917 & 0xFFFF = 1381. A null record reads as zeros, and platform 0 is
// "Win32s", so the name alone does not reveal a failed read.
TEST(QzOSManager, VersionKeepsTheLow16BitsOfTheBuildNumber)
{
    OSVERSIONINFOA info = Version(1, 4, 0, 65536 + 1381);
    EXPECT_STREQ(CQzOSManager(&info, 0, 0).GetVersion(), "4.0.1381");
    // A failed read leaves zeros.
    CQzOSManager failed(nullptr, 0, 0);
    EXPECT_STREQ(failed.GetVersion(), "0.0.0");
    EXPECT_STREQ(failed.GetPlatformName(), "Win32s");
}

// The low ten bits, the primary language, choose the name: 0x0816 & 0x3FF = 0x16 is Portuguese and
// 0x0C07 & 0x3FF = 0x07 is German. A language without a name here, such as 0x0411, gives empty
// text.
TEST(QzOSManager, LanguageNamesByPrimaryLanguage)
{
    struct {
        WORD nLangId;
        const char* pszName;
    } cases[] = {
        {0x0409, "English"},    {0x040C, "French"}, {0x0816, "Portuguese"}, {0x0411, ""},
        {0x0C07, "German"},     {0x0C0A, "Spanish"}, {0x0810, "Italian"},   {0, ""},
    };
    for (const auto& c : cases) {
        CQzOSManager os(nullptr, c.nLangId, 0x0409);
        EXPECT_STREQ(os.GetSystemLanguage(), c.pszName) << c.nLangId;
        EXPECT_STREQ(os.GetUserLanguage(), "English");
    }
}

// An identifier is the sublanguage shifted left by ten bits, combined with the primary language:
// de_AT is 3 << 10 | 0x07 = 0x0C07. Encoding and modifier are ignored. A missing or unknown
// country falls back to the language's default, so "fr_XX" gives 0x040C, but an unknown language,
// wrong case or null gives 0.
TEST(QzOSManager, LocaleNamesGiveLanguageIdentifiers)
{
    struct {
        const char* pszLocale;
        WORD nLangId;
    } cases[] = {
        {"fr_FR", 0x040C},      {"fr_CA.UTF-8", 0x0C0C}, {"de_DE.UTF-8@euro", 0x0407},
        {"de_AT", 0x0C07},      {"en_US.UTF-8", 0x0409}, {"en_GB", 0x0809},
        {"es_ES.UTF-8", 0x0C0A}, {"es_MX", 0x080A},      {"it_CH", 0x0810},
        {"pt_BR", 0x0416},      {"pt_PT", 0x0816},       {"en", 0x0409},
        {"fr_XX", 0x040C},      {"ja_JP.UTF-8", 0},      {"C", 0},
        {"C.UTF-8", 0},         {"POSIX", 0},            {"", 0},
        {"french", 0},          {"EN_us", 0},            {nullptr, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QzLangIdFromLocale(c.pszLocale), c.nLangId)
            << (c.pszLocale ? c.pszLocale : "null");
}

// The user language comes from the first non-empty variable among LC_ALL, LC_MESSAGES and LANG;
// the system language looks at LANG alone.
TEST(QzOSManager, LanguagesComeFromTheLocaleEnvironment)
{
    LocaleEnvironment env;
    env.Set(nullptr, nullptr, "de_DE.UTF-8");
    EXPECT_EQ(QzGetSystemDefaultLangID(), 0x0407);
    EXPECT_EQ(QzGetUserDefaultLangID(), 0x0407);

    env.Set(nullptr, "it_IT", "de_DE.UTF-8");
    EXPECT_EQ(QzGetUserDefaultLangID(), 0x0410);
    env.Set("fr_FR", "it_IT", "de_DE.UTF-8");
    EXPECT_EQ(QzGetUserDefaultLangID(), 0x040C);
    EXPECT_EQ(QzGetSystemDefaultLangID(), 0x0407);  // the system default stays LANG's
    env.Set("", "", "pt_BR");                         // empty variables count as unset
    EXPECT_EQ(QzGetUserDefaultLangID(), 0x0416);

    env.Set("es_ES", nullptr, "ja_JP.UTF-8");
    // Japanese maps to 0, so the system name is empty even though LC_ALL supplies a user language.
    CQzOSManager os;
    EXPECT_STREQ(os.GetUserLanguage(), "Spanish");
    EXPECT_STREQ(os.GetSystemLanguage(), "");
    env.Set(nullptr, nullptr, nullptr);
    EXPECT_STREQ(CQzOSManager().GetUserLanguage(), "");
}

TEST(QzOSManager, KernelReleaseGivesTheVersion)
{
    struct {
        const char* pszRelease;
        DWORD dwMajor, dwMinor, dwBuild;
    } cases[] = {
        {"6.1.0-18-amd64", 6, 1, 0},
        {"5.15.90.1-microsoft-standard-WSL2", 5, 15, 90},
        {"4.19", 4, 19, 0},
        {"3", 3, 0, 0},
        {"6.8.0rc1", 6, 8, 0},
        {"unknown", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const auto& c : cases) {
        OSVERSIONINFOA info = Version(0, 9, 9, 9);
        QzParseKernelRelease(c.pszRelease, &info);
        EXPECT_EQ(info.dwMajorVersion, c.dwMajor) << c.pszRelease;
        EXPECT_EQ(info.dwMinorVersion, c.dwMinor) << c.pszRelease;
        EXPECT_EQ(info.dwBuildNumber, c.dwBuild) << c.pszRelease;
    }
}

// The expected numbers come from uname through the same parser, so the test fits whatever kernel
// it runs on.
TEST(QzOSManager, ThisMachineIsLinuxWithItsKernelVersion)
{
    utsname uts{};
    ASSERT_EQ(uname(&uts), 0);
    OSVERSIONINFOA expected{};
    QzParseKernelRelease(uts.release, &expected);

    OSVERSIONINFOA info{};
    EXPECT_EQ(QzGetVersionEx(&info), FALSE);  // the size field must be set
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_EQ(QzGetVersionEx(&info), TRUE);
    EXPECT_EQ(info.dwPlatformId, QZ_PLATFORM_ID_LINUX);
    EXPECT_STREQ(info.szCSDVersion, uts.release);

    CQzOSManager os;
    EXPECT_TRUE(os.IsValid());
    EXPECT_STREQ(os.GetPlatformName(), "Linux");
    // The manager keeps 16 bits of the build number, so the expected text needs the same mask.
    std::string version = std::to_string(expected.dwMajorVersion) + "." +
                          std::to_string(expected.dwMinorVersion) + "." +
                          std::to_string(expected.dwBuildNumber & 0xFFFF);
    EXPECT_EQ(std::string(os.GetVersion()), version);
}

// Adds nothing to the fixture but a suite name. The test below needs the ProductOptions key to be
// absent when it starts.
class QzOSManagerNT : public QzRegistryFixture {};

TEST_F(QzOSManagerNT, TheProductTypeTellsAServerFromAWorkstation)
{
    const char* pszKey = "SYSTEM\\CurrentControlSet\\Control\\ProductOptions";
    OSVERSIONINFOA nt = Version(2, 4, 0, 1381);
    // Without the key the system counts as a workstation, and nothing is created.
    EXPECT_STREQ(CQzOSManager(&nt, 0, 0).GetPlatformName(), "Windows NT Workstation");
    HKEY hKey = nullptr;
    // Has to stand between the first manager and the creation of the key, since it shows that the
    // manager's lookup created nothing.
    EXPECT_EQ(QzRegOpenKeyEx(HKEY_LOCAL_MACHINE, pszKey, KEY_READ, &hKey), ERROR_FILE_NOT_FOUND);

    ASSERT_EQ(QzRegCreateKeyEx(HKEY_LOCAL_MACHINE, pszKey, REG_OPTION_NON_VOLATILE,
                               KEY_ALL_ACCESS, &hKey, nullptr),
              ERROR_SUCCESS);
    // Case is ignored, so "servernt" is a server, but the whole text must match, so "ServerNT2"
    // counts as a workstation.
    struct {
        const char* pszType;
        const char* pszName;
    } cases[] = {
        {"WinNT", "Windows NT Workstation"}, {"ServerNT", "Windows NT Server"},
        {"servernt", "Windows NT Server"},   {"LanmanNT", "Windows NT Server"},
        {"ServerNT2", "Windows NT Workstation"},
    };
    for (const auto& c : cases) {
        // Each pass overwrites the one value and builds a new manager to read it. The length
        // includes the terminating zero.
        ASSERT_EQ(QzRegSetValueEx(hKey, "ProductType", REG_SZ,
                                  reinterpret_cast<const BYTE*>(c.pszType),
                                  static_cast<DWORD>(std::strlen(c.pszType) + 1)),
                  ERROR_SUCCESS);
        EXPECT_STREQ(CQzOSManager(&nt, 0, 0).GetPlatformName(), c.pszName) << c.pszType;
    }
    // The registry is consulted for platform 2 only.
    OSVERSIONINFOA ce = Version(3, 4, 0, 0);
    EXPECT_STREQ(CQzOSManager(&ce, 0, 0).GetPlatformName(), "Windows CE");
    // Another type of value reads as no product type.
    DWORD n = 1;
    ASSERT_EQ(QzRegSetValueEx(hKey, "ProductType", REG_DWORD, reinterpret_cast<const BYTE*>(&n),
                              sizeof(n)),
              ERROR_SUCCESS);
    EXPECT_STREQ(CQzOSManager(&nt, 0, 0).GetPlatformName(), "Windows NT Workstation");
    EXPECT_EQ(QzRegCloseKey(hKey), ERROR_SUCCESS);
}
