/*
 * Drives the QzReg functions directly and checks their return codes, stored bytes, names and
 * files. Key owns one handle, and the small helpers around it turn the C-style calls with
 * in-and-out sizes into strings and lists. Tests often close a handle and open the key again, so
 * that what they see comes from the store and not from the handle that wrote it. The environment
 * variable QZ_REGISTRY_PATH selects the database file, which is why some tests change it midway.
 * The last test needs no store: it checks how variables in a text are expanded.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/QzTestPlatform.h"
#include "common/QzRegistryFixture.h"
#include "qzkernel/platform/QzEnvironment.h"
#include "qzkernel/platform/QzRegistryStore.h"

namespace {

// An open key, closed when the test lets go of it.
class Key {
public:
    Key() = default;
    ~Key() { Close(); }
    // Two copies would close the same handle, and a second close answers ERROR_INVALID_HANDLE.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // Closes the key held so far, to receive another.
    HKEY* Out()
    {
        Close();
        return &m_h;
    }
    // Lets a Key stand wherever an HKEY is expected. Ownership stays here, so an HKEY copied out
    // goes stale as soon as the Key closes.
    operator HKEY() const { return m_h; }
    LONG Close()
    {
        // Holding no handle counts as success. The member is cleared whatever the close returned,
        // so the destructor does not try the same handle again.
        LONG l = m_h ? QzRegCloseKey(m_h) : ERROR_SUCCESS;
        m_h = nullptr;
        return l;
    }

private:
    HKEY m_h = nullptr;
};

// Enough to read, write values and add sub-keys. The rights test opens its keys with less than
// this to provoke refusals.
const REGSAM kRegistrySam = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

// Creates the key with its missing parent levels, or opens it if it exists. Out() closes what pKey
// held before the call is made, so hRoot must not be the handle of that same Key: it would be
// closed before it is used.
LONG Create(HKEY hRoot, const char* pszPath, Key* pKey, DWORD* pdwDisposition = nullptr)
{
    return QzRegCreateKeyEx(hRoot, pszPath, REG_OPTION_NON_VOLATILE, kRegistrySam, pKey->Out(),
                            pdwDisposition);
}

// Stores exactly data.size() bytes and adds no terminator. A caller who wants one must count it:
// std::string("red", 4) stores four bytes, plain "abc" stores three.
LONG Set(HKEY hKey, const char* pszName, DWORD dwType, const std::string& data)
{
    return QzRegSetValueEx(hKey, pszName, dwType, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size()));
}

// Reads a value of up to 4096 bytes; a larger one comes back as an error code from the store.
LONG Query(HKEY hKey, const char* pszName, DWORD* pdwType, std::string* pData)
{
    std::vector<BYTE> buf(4096);
    DWORD cb = static_cast<DWORD>(buf.size());
    LONG l = QzRegQueryValueEx(hKey, pszName, pdwType, buf.data(), &cb);
    // On failure *pData keeps its old content, so callers must look at the return code before the
    // data. On success cb holds the real size, and embedded zero bytes survive.
    if (l == ERROR_SUCCESS)
        pData->assign(reinterpret_cast<const char*>(buf.data()), cb);
    return l;
}

// Collects names by index until a call does not succeed. An error therefore looks like the end of
// the list: a deleted key or a handle without the right to read gives an empty vector.
std::vector<std::string> SubKeys(HKEY hKey)
{
    std::vector<std::string> names;
    char sz[512];
    DWORD cch = sizeof(sz);
    // cch goes in as the buffer size and comes out as the name's length, so it is set back before
    // the next call. Without that, a name longer than the one before it would not fit.
    for (DWORD i = 0; QzRegEnumKeyEx(hKey, i, sz, &cch) == ERROR_SUCCESS; ++i, cch = sizeof(sz))
        names.emplace_back(sz, cch);
    return names;
}

// Passes null for type, data and size, so values of any size can be listed. As in SubKeys, an
// error ends the list quietly.
std::vector<std::string> ValueNames(HKEY hKey)
{
    std::vector<std::string> names;
    char sz[512];
    DWORD cch = sizeof(sz);
    for (DWORD i = 0;
         QzRegEnumValue(hKey, i, sz, &cch, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++i, cch = sizeof(sz))
        names.emplace_back(sz, cch);
    return names;
}

// A key path of n levels.
std::string Levels(size_t n)
{
    std::string path = "d";
    // Starts at 1 because the path already holds one level: Levels(3) gives d\d\d.
    for (size_t i = 1; i < n; ++i)
        path += "\\d";
    return path;
}

// The four bytes in the machine's own order, as a REG_DWORD is stored here.
std::string Dword(DWORD n)
{
    return std::string(reinterpret_cast<const char*>(&n), sizeof(n));
}

}  // namespace

class QzRegistryStore : public QzRegistryFixture {};

// The same key is written once and reached under three other spellings. The disposition tells
// creating from opening, and a match that ignores case must open.
TEST_F(QzRegistryStore, CreateReportsWhetherTheKeyIsNewAndNamesIgnoreCase)
{
    Key key;
    DWORD dwDisposition = 0;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Software\\QzKit\\Demo", &key, &dwDisposition),
              ERROR_SUCCESS);
    EXPECT_EQ(dwDisposition, REG_CREATED_NEW_KEY);
    key.Close();

    // Besides the other letter case, this path ends in a separator, which adds no level and is
    // accepted.
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "SOFTWARE\\qzkit\\demo\\", &key, &dwDisposition),
              ERROR_SUCCESS);
    EXPECT_EQ(dwDisposition, REG_OPENED_EXISTING_KEY);
    ASSERT_EQ(Set(key, "Colour", REG_SZ, std::string("red", 4)), ERROR_SUCCESS);
    key.Close();

    // Opens the parent, since a key's own name is seen by listing the level above it.
    ASSERT_EQ(QzRegOpenKeyEx(HKEY_CURRENT_USER, "software\\QZKIT", KEY_READ, key.Out()),
              ERROR_SUCCESS);
    EXPECT_EQ(SubKeys(key), std::vector<std::string>{"Demo"});  // the case first written
    key.Close();

    ASSERT_EQ(QzRegOpenKeyEx(HKEY_CURRENT_USER, "Software\\QzKit\\Demo", KEY_READ, key.Out()),
              ERROR_SUCCESS);
    DWORD dwType = 0;
    std::string data;
    ASSERT_EQ(Query(key, "COLOUR", &dwType, &data), ERROR_SUCCESS);
    EXPECT_EQ(dwType, REG_SZ);
    EXPECT_EQ(data, std::string("red", 4));
}

// The names are UTF-8, where a capital and its small letter differ in the second byte, as in C3 84
// and C3 A4. Folding ASCII letters alone would miss both the key and the value. The listing still
// gives the spelling first written.
TEST_F(QzRegistryStore, LetterCaseOfNonAsciiNamesIsIgnoredToo)
{
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "\xc3\x84rger", &key), ERROR_SUCCESS);  // Ärger
    ASSERT_EQ(Set(key, "\xc3\xa9t\xc3\xa9", REG_DWORD, Dword(1)), ERROR_SUCCESS);  // été
    key.Close();
    ASSERT_EQ(QzRegOpenKeyEx(HKEY_CURRENT_USER, "\xc3\xa4RGER", KEY_READ, key.Out()),  // äRGER
              ERROR_SUCCESS);
    DWORD dwType = 0;
    std::string data;
    EXPECT_EQ(Query(key, "\xc3\x89T\xc3\x89", &dwType, &data), ERROR_SUCCESS);  // ÉTÉ
    EXPECT_EQ(ValueNames(key), std::vector<std::string>{"\xc3\xa9t\xc3\xa9"});
}

TEST_F(QzRegistryStore, PredefinedRootsAreSeparateTrees)
{
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "SYSTEM\\Only", &key), ERROR_SUCCESS);
    key.Close();
    // The same path is looked up under the other roots, where a tree shared between roots would
    // answer ERROR_SUCCESS.
    for (HKEY hRoot : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_USERS})
        EXPECT_EQ(QzRegOpenKeyEx(hRoot, "SYSTEM", KEY_READ, key.Out()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(QzRegOpenKeyEx(HKEY_LOCAL_MACHINE, "system\\only", KEY_READ, key.Out()),
              ERROR_SUCCESS);
    EXPECT_EQ(QzRegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);  // closing a root does nothing
    // The root must still work after the close above, which this listing proves.
    EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE), std::vector<std::string>{"SYSTEM"});
}

TEST_F(QzRegistryStore, ValuesKeepTheirTypeAndExactBytes)
{
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Values", &key), ERROR_SUCCESS);
    // The store must not interpret data: text without a terminator gains none, and zero bytes
    // inside or at the end stay. Lengths are given explicitly because a std::string built from a
    // bare literal would stop at the first zero byte.
    struct {
        const char* pszName;
        DWORD dwType;
        std::string data;
    } cases[] = {
        {"text", REG_SZ, std::string("abc", 4)},
        {"unterminated", REG_SZ, "abc"},
        {"expand", REG_EXPAND_SZ, std::string("%HOME%\\x", 9)},
        {"binary", REG_BINARY, std::string("\0\x01\xff\0", 4)},
        {"dword", REG_DWORD, Dword(0x12345678)},
        {"multi", REG_MULTI_SZ, std::string("x\0y\0\0", 5)},
        {"none", REG_NONE, ""},
        {"qword", REG_QWORD, std::string(8, '\x7f')},
        {"", REG_SZ, std::string("default", 8)},
    };
    // Everything is written before anything is read, so a value that overwrote another one would
    // show up below.
    for (const auto& c : cases)
        ASSERT_EQ(Set(key, c.pszName, c.dwType, c.data), ERROR_SUCCESS) << c.pszName;
    for (const auto& c : cases) {
        // Starting values that match no case. A query that reported success without filling them
        // in would fail, even for the REG_NONE case, whose right answer is empty.
        DWORD dwType = 99;
        std::string data = "stale";
        ASSERT_EQ(Query(key, c.pszName, &dwType, &data), ERROR_SUCCESS) << c.pszName;
        EXPECT_EQ(dwType, c.dwType) << c.pszName;
        EXPECT_EQ(data, c.data) << c.pszName;
    }
    DWORD dwType = 0;
    std::string data;
    EXPECT_EQ(Query(key, nullptr, &dwType, &data), ERROR_SUCCESS);  // null names the default
    EXPECT_EQ(data, std::string("default", 8));
    EXPECT_EQ(Query(key, "missing", &dwType, &data), ERROR_FILE_NOT_FOUND);
}

TEST_F(QzRegistryStore, QueryReportsTheSizeAndRefusesASmallBuffer)
{
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Sizes", &key), ERROR_SUCCESS);
    ASSERT_EQ(Set(key, "v", REG_BINARY, "0123456789"), ERROR_SUCCESS);

    // A null data pointer asks for the size alone, so a cb of 0 is no error here and comes back as
    // 10.
    DWORD cb = 0;
    DWORD dwType = 0;
    EXPECT_EQ(QzRegQueryValueEx(key, "v", &dwType, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(cb, 10u);
    EXPECT_EQ(dwType, REG_BINARY);

    BYTE buf[16];
    std::memset(buf, '#', sizeof(buf));
    // Four bytes are offered for a value of ten. The call must answer ERROR_MORE_DATA and the size
    // needed, so that the caller can retry with a larger buffer.
    cb = 4;
    EXPECT_EQ(QzRegQueryValueEx(key, "v", nullptr, buf, &cb), ERROR_MORE_DATA);
    EXPECT_EQ(cb, 10u);
    EXPECT_EQ(buf[0], '#');  // nothing written past what the caller offered
    // With no outputs at all the call is a plain test for existence. A buffer without a size is
    // refused, since its room is unknown.
    EXPECT_EQ(QzRegQueryValueEx(key, "v", nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(QzRegQueryValueEx(key, "v", nullptr, buf, nullptr), ERROR_INVALID_PARAMETER);
    // Null data is valid with a size of 0, which stores an empty value; a size of 3 promises bytes
    // that are not there.
    EXPECT_EQ(QzRegSetValueEx(key, "w", REG_BINARY, nullptr, 3), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(QzRegSetValueEx(key, "w", REG_BINARY, nullptr, 0), ERROR_SUCCESS);
}

TEST_F(QzRegistryStore, EnumerationOrderAndEnd)
{
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Enum", &key), ERROR_SUCCESS);
    // Created out of alphabetical order, so that sorting by name and order of creation give
    // different lists.
    for (const char* psz : {"beta", "Alpha", "gamma"}) {
        Key sub;
        ASSERT_EQ(Create(key, psz, &sub), ERROR_SUCCESS);
        ASSERT_EQ(Set(key, psz, REG_DWORD, Dword(1)), ERROR_SUCCESS);
    }
    ASSERT_EQ(Set(key, "ALPHA", REG_SZ, "replaced"), ERROR_SUCCESS);

    // Sub-keys by name, letter case aside; values in the order they were created, a
    // replaced value keeping its place and its first name.
    EXPECT_EQ(SubKeys(key), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
    EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"beta", "Alpha", "gamma"}));

    char sz[8];
    DWORD cch = sizeof(sz);
    // Index 3 is one past the last of three entries. ERROR_NO_MORE_ITEMS is what tells a normal
    // end from a failure.
    EXPECT_EQ(QzRegEnumKeyEx(key, 3, sz, &cch), ERROR_NO_MORE_ITEMS);
    cch = 5;  // "Alpha" needs 6 with its terminator
    EXPECT_EQ(QzRegEnumKeyEx(key, 0, sz, &cch), ERROR_MORE_DATA);
    cch = 6;
    EXPECT_EQ(QzRegEnumKeyEx(key, 0, sz, &cch), ERROR_SUCCESS);
    // The size goes in counting the terminator and comes out without it: 6 in, 5 out.
    EXPECT_EQ(cch, 5u);

    DWORD dwType = 0;
    BYTE data[16];
    DWORD cb = sizeof(data);
    cch = sizeof(sz);
    // Index 1 is the second value created, while the sub-key Alpha sits at index 0. It was a DWORD
    // first; the replacement changed its type and data but not its place.
    ASSERT_EQ(QzRegEnumValue(key, 1, sz, &cch, &dwType, data, &cb), ERROR_SUCCESS);
    EXPECT_STREQ(sz, "Alpha");
    EXPECT_EQ(dwType, REG_SZ);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), cb), "replaced");
    cch = sizeof(sz);
    EXPECT_EQ(QzRegEnumValue(key, 3, sz, &cch, &dwType, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST_F(QzRegistryStore, DeletingAKeyWithSubKeysIsRefused)
{
    Key parent;
    Key child;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Del\\Parent", &parent), ERROR_SUCCESS);
    ASSERT_EQ(Create(parent, "Child", &child), ERROR_SUCCESS);
    ASSERT_EQ(Set(parent, "v", REG_DWORD, Dword(7)), ERROR_SUCCESS);

    // The key still has Child below it. Its value v is no obstacle: once Child is gone, the same
    // call succeeds with v in place.
    EXPECT_EQ(QzRegDeleteKey(HKEY_CURRENT_USER, "Del\\Parent"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(QzRegDeleteKey(HKEY_CURRENT_USER, "Del\\Parent\\child"), ERROR_SUCCESS);
    EXPECT_EQ(QzRegDeleteKey(HKEY_CURRENT_USER, "Del\\Parent\\Child"), ERROR_FILE_NOT_FOUND);
    // The handle opened before the delete is still known to the store, hence ERROR_KEY_DELETED and
    // not ERROR_INVALID_HANDLE.
    EXPECT_EQ(Set(child, "w", REG_DWORD, Dword(1)), ERROR_KEY_DELETED);
    EXPECT_EQ(QzRegDeleteKey(HKEY_CURRENT_USER, "Del\\Parent"), ERROR_SUCCESS);

    // The handles still open answer that their key is gone, and a new key of the same name
    // starts empty.
    std::string data;
    DWORD dwType = 0;
    EXPECT_EQ(Query(parent, "v", &dwType, &data), ERROR_KEY_DELETED);
    EXPECT_TRUE(SubKeys(parent).empty());
    Key again;
    DWORD dwDisposition = 0;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Del\\Parent", &again, &dwDisposition), ERROR_SUCCESS);
    EXPECT_EQ(dwDisposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(Query(again, "v", &dwType, &data), ERROR_FILE_NOT_FOUND);

    // Only sub-keys are deleted: never the key of the handle, nor a root.
    EXPECT_EQ(QzRegDeleteKey(again, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(QzRegDeleteKey(again, "\\"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(QzRegDeleteKey(HKEY_CURRENT_USER, ""), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(QzRegOpenKeyEx(HKEY_CURRENT_USER, "Del\\Parent", KEY_READ, again.Out()),
              ERROR_SUCCESS);
}

TEST_F(QzRegistryStore, HandlesAllowOnlyTheRightsTheyWereOpenedWith)
{
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Rights", &key), ERROR_SUCCESS);
    ASSERT_EQ(Set(key, "v", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    key.Close();

    // Rights belong to the handle: the same key was written a moment ago through a handle with
    // more of them.
    Key reader;
    ASSERT_EQ(QzRegOpenKeyEx(HKEY_CURRENT_USER, "Rights", KEY_READ, reader.Out()), ERROR_SUCCESS);
    EXPECT_EQ(Set(reader, "v", REG_DWORD, Dword(2)), ERROR_ACCESS_DENIED);
    EXPECT_EQ(QzRegDeleteValue(reader, "v"), ERROR_ACCESS_DENIED);
    Key sub;
    EXPECT_EQ(Create(reader, "Sub", &sub), ERROR_ACCESS_DENIED);

    // KEY_SET_VALUE covers setting and deleting values but not reading or listing them. SubKeys
    // hides the code, so the empty list shows just that the enumeration did not succeed.
    Key writer;
    ASSERT_EQ(QzRegOpenKeyEx(HKEY_CURRENT_USER, "Rights", KEY_SET_VALUE, writer.Out()),
              ERROR_SUCCESS);
    std::string data;
    DWORD dwType = 0;
    EXPECT_EQ(Query(writer, "v", &dwType, &data), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(SubKeys(writer).empty());
    EXPECT_EQ(QzRegDeleteValue(writer, "v"), ERROR_SUCCESS);
    EXPECT_EQ(QzRegDeleteValue(writer, "v"), ERROR_FILE_NOT_FOUND);
}

TEST_F(QzRegistryStore, BadHandlesPathsAndNamesAreRefused)
{
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Bad", &key), ERROR_SUCCESS);
    // A bare copy of the handle, kept to use it after the close. The Key has cleared its own
    // member by then and will not close it again.
    HKEY hClosed = key;
    ASSERT_EQ(key.Close(), ERROR_SUCCESS);
    EXPECT_EQ(QzRegCloseKey(hClosed), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Set(hClosed, "v", REG_DWORD, Dword(1)), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Set(nullptr, "v", REG_DWORD, Dword(1)), ERROR_INVALID_HANDLE);

    // Paths may not start with a separator or hold an empty level. The other cases stand on both
    // sides of a limit: a level name may have 255 bytes but not 256, and a path 512 levels but not
    // 513.
    struct {
        std::string path;
        LONG lExpected;
    } paths[] = {
        {"\\Bad", ERROR_BAD_PATHNAME},
        {"Bad\\\\x", ERROR_BAD_PATHNAME},
        {std::string(256, 'k'), ERROR_INVALID_PARAMETER},
        {std::string(255, 'k'), ERROR_SUCCESS},
        {Levels(512), ERROR_SUCCESS},
        {Levels(513), ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : paths) {
        Key k;
        EXPECT_EQ(Create(HKEY_CURRENT_USER, c.path.c_str(), &k), c.lExpected) << c.path;
        // The handle must be non-null exactly when the call succeeded.
        EXPECT_EQ(static_cast<HKEY>(k) != nullptr, c.lExpected == ERROR_SUCCESS);
    }
    // The depth counts from the root, whichever handle the path starts from.
    Key deep;
    // This key exists because creating the path of 512 levels above also made its parents. One
    // more level from here makes 512 and is accepted; two more make 513 and are refused.
    ASSERT_EQ(QzRegOpenKeyEx(HKEY_CURRENT_USER, Levels(511).c_str(), kRegistrySam, deep.Out()),
              ERROR_SUCCESS);
    EXPECT_EQ(Create(deep, "d", &key), ERROR_SUCCESS);
    EXPECT_EQ(Create(deep, "d\\d", &key), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(QzRegCreateKeyEx(HKEY_CURRENT_USER, "Volatile", REG_OPTION_VOLATILE, KEY_READ,
                               key.Out(), nullptr),
              ERROR_INVALID_PARAMETER);

    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Bad", &key), ERROR_SUCCESS);
    // Value names have their own, larger limit: 16383 bytes pass and 16384 do not.
    EXPECT_EQ(Set(key, std::string(16384, 'v').c_str(), REG_DWORD, Dword(1)),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Set(key, std::string(16383, 'v').c_str(), REG_DWORD, Dword(1)), ERROR_SUCCESS);
}

TEST_F(QzRegistryStore, NamesAreDataNeverSqlNorPaths)
{
    const char* names[] = {
        "x'); DROP TABLE qz_key; --",
        "\"quoted\" %NAME% ?1 :a @b $c",
        "..\\..\\etc",
        "../../escape",
        "*",
    };
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Data", &key), ERROR_SUCCESS);
    for (const char* psz : names) {
        ASSERT_EQ(Set(key, psz, REG_SZ, psz), ERROR_SUCCESS) << psz;
        // Just one of the five names holds a backslash. It is valid as a value name but would be
        // split into levels as a key, so the counts below are five values and four sub-keys.
        if (std::strchr(psz, '\\'))
            continue;  // a level separator in a key path
        Key sub;
        ASSERT_EQ(Create(key, psz, &sub), ERROR_SUCCESS) << psz;
    }
    for (const char* psz : names) {
        std::string data;
        DWORD dwType = 0;
        ASSERT_EQ(Query(key, psz, &dwType, &data), ERROR_SUCCESS) << psz;
        EXPECT_EQ(data, psz);
    }
    EXPECT_EQ(SubKeys(key).size(), 4u);
    EXPECT_EQ(ValueNames(key).size(), 5u);
    // Only the database and its journal files are in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
        EXPECT_EQ(entry.path().filename().string().rfind("registry.db", 0), 0u)
            << entry.path();
}

TEST_F(QzRegistryStore, TheFileIsPrivateAndAForeignFileIsLeftAlone)
{
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Private", &key), ERROR_SUCCESS);
    struct stat st {};
    ASSERT_EQ(stat(DbPath().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    key.Close();

    std::string foreign = m_dir.File("notes.txt");
    std::string bytes = "These are somebody's notes, not a database.\n";
    bytes += std::string(4096, 'n');
    QzWriteFileBytes(foreign, bytes);
    // The next create looks the path up again, so the test can move to another file within one
    // process.
    QzTestSetEnv("QZ_REGISTRY_PATH", foreign.c_str());
    EXPECT_EQ(Create(HKEY_CURRENT_USER, "Private", &key), ERROR_BADDB);
    EXPECT_EQ(QzReadFileBytes(foreign), bytes);

    // A folder cannot be opened as a file at all, which has a different code from a file with the
    // wrong content.
    QzTestSetEnv("QZ_REGISTRY_PATH", m_dir.Path().c_str());  // a folder
    EXPECT_EQ(Create(HKEY_CURRENT_USER, "Private", &key), ERROR_CANTOPEN);
}

TEST_F(QzRegistryStore, TheDefaultPathFollowsTheConfigurationFolder)
{
    QzTestUnsetEnv("QZ_REGISTRY_PATH");
    // The settings are copied into strings before anything changes, because a pointer from getenv
    // may not outlive a later change of the environment. After that, pszSavedConfig just tells
    // whether the variable existed.
    std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* pszSavedConfig = std::getenv("XDG_CONFIG_HOME");
    std::string savedConfig = pszSavedConfig ? pszSavedConfig : "";

    QzTestSetEnv("XDG_CONFIG_HOME", m_dir.File("config").c_str());
    EXPECT_EQ(QzRegGetStorePath(), m_dir.File("config/qz/registry.db"));
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Default", &key), ERROR_SUCCESS);
    key.Close();
    struct stat st {};
    // The missing folders were made by the create call, and the last one is open to its owner
    // alone.
    ASSERT_EQ(stat(m_dir.File("config/qz").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(m_dir.File("config/qz/registry.db")));

    // A relative XDG_CONFIG_HOME is passed over, as the XDG convention demands, so the path falls
    // back to .config under HOME just as when the variable is unset.
    QzTestSetEnv("XDG_CONFIG_HOME", "relative/ignored");
    QzTestSetEnv("HOME", m_dir.File("home").c_str());
    EXPECT_EQ(QzRegGetStorePath(), m_dir.File("home/.config/qz/registry.db"));
    QzTestUnsetEnv("XDG_CONFIG_HOME");
    EXPECT_EQ(QzRegGetStorePath(), m_dir.File("home/.config/qz/registry.db"));

    QzTestSetEnv("HOME", savedHome.c_str());
    if (pszSavedConfig)
        QzTestSetEnv("XDG_CONFIG_HOME", savedConfig.c_str());
}

TEST_F(QzRegistryStore, ProcessesWritingAtOnceAllLand)
{
    const int kChildren = 4;
    const int kValues = 50;
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A child reports through its exit code, since a failed assertion in its copy of the
            // process would not reach the parent. _exit also keeps it from running the parent's
            // exit handlers and remaining tests.
            HKEY hKey = nullptr;
            std::string path = "Shared\\Child" + std::to_string(c);
            bool bOk = QzRegCreateKeyEx(HKEY_CURRENT_USER, path.c_str(), REG_OPTION_NON_VOLATILE,
                                        kRegistrySam, &hKey, nullptr) == ERROR_SUCCESS;
            for (int i = 0; bOk && i < kValues; ++i) {
                DWORD n = static_cast<DWORD>(i);
                bOk = QzRegSetValueEx(hKey, ("v" + std::to_string(i)).c_str(), REG_DWORD,
                                      reinterpret_cast<const BYTE*>(&n), sizeof(n)) ==
                      ERROR_SUCCESS;
            }
            bOk = bOk && QzRegFlushKey(hKey) == ERROR_SUCCESS && QzRegCloseKey(hKey) == 0;
            _exit(bOk ? 0 : 1);
        }
        children.push_back(pid);
    }
    // All children must have ended before the store is read. WIFEXITED is checked first because
    // the exit code has no meaning for a child killed by a signal.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Key shared;
    ASSERT_EQ(QzRegOpenKeyEx(HKEY_CURRENT_USER, "Shared", KEY_READ, shared.Out()), ERROR_SUCCESS);
    // The children also compete to create the common parent, so there must be one Shared with four
    // keys of 50 values each.
    EXPECT_EQ(SubKeys(shared).size(), static_cast<size_t>(kChildren));
    for (int c = 0; c < kChildren; ++c) {
        Key key;
        ASSERT_EQ(QzRegOpenKeyEx(shared, ("Child" + std::to_string(c)).c_str(), KEY_READ,
                                 key.Out()),
                  ERROR_SUCCESS);
        EXPECT_EQ(ValueNames(key).size(), static_cast<size_t>(kValues));
    }
}

TEST_F(QzRegistryStore, ThreadsShareTheStore)
{
    const int kThreads = 4;
    const int kValues = 40;
    std::vector<std::thread> threads;
    // Sized before the threads start, so elements do not move. A thread touches just its own
    // element, which needs no lock.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([t, &failures] {
            Key key;
            std::string path = "Threads\\T" + std::to_string(t);
            if (Create(HKEY_CURRENT_USER, path.c_str(), &key) != ERROR_SUCCESS) {
                ++failures[static_cast<size_t>(t)];
                return;
            }
            for (int i = 0; i < kValues; ++i) {
                std::string name = "v" + std::to_string(i);
                std::string data;
                DWORD dwType = 0;
                if (Set(key, name.c_str(), REG_SZ, name) != ERROR_SUCCESS ||
                    Query(key, name.c_str(), &dwType, &data) != ERROR_SUCCESS || data != name)
                    ++failures[static_cast<size_t>(t)];
            }
        });
    }
    // The counts may be read only once the threads have ended, and a thread object destroyed
    // before its join would end the program.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    Key key;
    ASSERT_EQ(QzRegOpenKeyEx(HKEY_CURRENT_USER, "Threads\\T3", KEY_READ, key.Out()),
              ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(key).size(), static_cast<size_t>(kValues));
}

TEST(QzEnvironment, ExpandsDefinedVariablesOnly)
{
    QzTestSetEnv("QZ_TEST_DIR", "/opt/qz");
    QzTestSetEnv("QZ_TEST_EMPTY", "");
    QzTestUnsetEnv("QZ_TEST_UNDEFINED");
    // Text between two percent signs is replaced if it names a variable, even an empty one.
    // Otherwise it stays, and its closing sign may open the next name:
    // %QZ_TEST_UNDEFINED%QZ_TEST_DIR% keeps the first name with its opening sign and then expands
    // %QZ_TEST_DIR%.
    struct {
        const char* pszSource;
        const char* pszExpected;
    } cases[] = {
        {"%QZ_TEST_DIR%\\bin", "/opt/qz\\bin"},
        {"a%QZ_TEST_DIR%b%QZ_TEST_DIR%c", "a/opt/qzb/opt/qzc"},
        {"[%QZ_TEST_EMPTY%]", "[]"},
        {"%QZ_TEST_UNDEFINED%", "%QZ_TEST_UNDEFINED%"},
        {"%QZ_TEST_UNDEFINED%QZ_TEST_DIR%", "%QZ_TEST_UNDEFINED/opt/qz"},
        {"100%", "100%"},
        {"%%", "%%"},
        {"", ""},
    };
    for (const auto& c : cases) {
        char sz[64];
        DWORD n = QzExpandEnvironmentStrings(c.pszSource, sz, sizeof(sz));
        EXPECT_STREQ(sz, c.pszExpected) << c.pszSource;
        // The result counts the terminator: /opt/qz\bin has 11 characters and gives 12.
        EXPECT_EQ(n, std::strlen(c.pszExpected) + 1) << c.pszSource;
    }
    char small[4] = "old";
    // The expansion /opt/qz needs 8 bytes and the buffer has 4. The return value is the size
    // needed, so a caller detects the failure by comparing it with the buffer's size.
    EXPECT_EQ(QzExpandEnvironmentStrings("%QZ_TEST_DIR%", small, sizeof(small)), 8u);
    EXPECT_STREQ(small, "old");  // too small: untouched
    EXPECT_EQ(QzExpandEnvironmentStrings(nullptr, small, sizeof(small)), 0u);
    QzTestUnsetEnv("QZ_TEST_DIR");
    QzTestUnsetEnv("QZ_TEST_EMPTY");
}
