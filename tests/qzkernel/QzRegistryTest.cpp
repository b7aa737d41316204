/*
 * Checks how CQzRegistry moves frames to and from registry keys, where a slot becomes a value and
 * a sub-frame becomes a sub-key. Typical tests plant values through StoreKey, run LoadFrame,
 * ReadValue or SaveFrame, and then look at both sides: the slots of the frame and the bytes in the
 * store. LoadFrame works in both directions, since it can also write missing defaults to the key.
 * The tests at the end need no store and cover the functions that turn arrays into separated text
 * or multi-strings and back.
 */
#include <gtest/gtest.h>


#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/QzTestPlatform.h"
#include "common/QzRegistryFixture.h"
#include "common/QzStoreKey.h"
#include "qzkernel/QzArray.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzFileRef.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzRegistry.h"
#include "qzkernel/QzReturnCode.h"
#include "qzkernel/platform/QzRegistryStore.h"

namespace {

// Some tests spell this path out again to reach a sub-key, so a change here must be made there
// too.
const char kApp[] = "Software\\QzKit\\Settings";

// A value's type and bytes, as StoreKey::Get answers them.
std::pair<DWORD, std::string> Typed(DWORD dwType, const std::string& data)
{
    return {dwType, data};
}

// Gives the tests the value-level operations.
class CTestRegistry : public CQzRegistry {
public:
    explicit CTestRegistry(BOOL bNoFlush = FALSE) : CQzRegistry(HKEY_CURRENT_USER, bNoFlush) {}
    using CQzRegistry::ReadValue;
};

// Direct access to the store, to look at what was written and to plant what another program
// could have left there.

bool KeyExists(const char* pszPath)
{
    // Any failure to open counts as absent. The handle is closed at once and does not stay open
    // while later steps delete keys.
    HKEY hKey = nullptr;
    if (QzRegOpenKeyEx(HKEY_CURRENT_USER, pszPath, KEY_READ, &hKey) != ERROR_SUCCESS)
        return false;
    QzRegCloseKey(hKey);
    return true;
}

std::string Dword(DWORD n)
{
    return std::string(reinterpret_cast<const char*>(&n), 4);
}

// The parameter is not const because the array is read through GetAt. Elements of other types
// leave a marker, so they show up in a comparison at their own position.
std::vector<std::string> Strings(CQzArray& array)
{
    std::vector<std::string> out;
    for (long i = 0; i < array.GetCount(); ++i) {
        CQzString s;
        out.push_back(array.GetAt(i, &s) == qzSuccess ? std::string(s) : "<not a string>");
    }
    return out;
}

CQzArray MakeArray(std::initializer_list<const char*> items)
{
    CQzArray array;
    for (const char* psz : items)
        array.Add(psz);
    return array;
}

// The length is passed on because buffers may hold zero bytes, where a plain C string would end.
std::string Bytes(const CQzBuffer& buffer)
{
    return std::string(buffer.GetData(), static_cast<size_t>(buffer.GetLength()));
}

// A frame of defaults with one slot of every storable type and a sub-frame.
CQzFrame Defaults()
{
    CQzFrame frame;
    frame.SetString("Name", "demo");
    frame.SetByte("Level", 200);
    frame.SetShort("Offset", -2);
    frame.SetBool("Enabled", TRUE);
    frame.SetLong("Count", -70000);
    frame.SetBuff("Key", CQzBuffer("\x01\x00\xff", 3));
    frame.SetArray("Hosts", MakeArray({"alpha", "beta"}));
    frame.SetLong("Window.Width", 640);  // a sub-frame "Window"
    return frame;
}

class QzRegistry : public QzRegistryFixture {};

}  // namespace

TEST_F(QzRegistry, DefaultsGoIntoANewKeyAndComeBackTyped)
{
    CQzFrame defaults = Defaults();
    CQzRegistry registry(HKEY_CURRENT_USER, FALSE);
    // The first flag, if TRUE, accepts an existing key only: none is created and no defaults are
    // written. The second, if TRUE, leaves out the merge, so entries without a slot are not
    // adopted.
    ASSERT_EQ(registry.LoadFrame(kApp, defaults, FALSE, FALSE), 0);

    StoreKey key(kApp);
    ASSERT_TRUE(key.IsOpen());
    // Texts go out as REG_EXPAND_SZ with their terminator counted, so demo takes 5 bytes. Hosts
    // takes 12: alpha with its terminator 6, beta with its terminator 5, and one more zero to end
    // the list.
    struct {
        const char* pszName;
        DWORD dwType;
        std::string data;
    } stored[] = {
        {"Name", REG_EXPAND_SZ, std::string("demo", 5)},
        {"Level", REG_DWORD, Dword(200)},
        {"Offset", REG_DWORD, Dword(0xFFFFFFFE)},  // sign-extended
        {"Enabled", REG_DWORD, Dword(1)},
        {"Count", REG_DWORD, Dword(static_cast<DWORD>(-70000))},
        {"Key", REG_BINARY, std::string("\x01\x00\xff", 3)},
        {"Hosts", REG_MULTI_SZ, std::string("alpha\0beta\0\0", 12)},
    };
    for (const auto& c : stored)
        EXPECT_EQ(key.Get(c.pszName), std::make_pair(c.dwType, c.data)) << c.pszName;
    StoreKey window("Software\\QzKit\\Settings\\Window");
    EXPECT_EQ(window.Get("Width"), Typed(REG_DWORD, Dword(640)));

    // A frame of the same shape with other values reads back what was stored.
    CQzFrame loaded;
    // The slots have the types of the stored values, since loading follows the slot's type, but
    // different contents. A slot that was not loaded would keep its wrong value and fail below.
    loaded.SetString("Name", "other");
    loaded.SetByte("Level", 1);
    loaded.SetShort("Offset", 1);
    loaded.SetBool("Enabled", FALSE);
    loaded.SetLong("Count", 1);
    loaded.SetBuff("Key", CQzBuffer());
    loaded.SetEmptyArray("Hosts");
    loaded.SetLong("Window.Width", 1);
    ASSERT_EQ(registry.LoadFrame(kApp, loaded, TRUE, TRUE), 0);
    CQzString name;
    BYTE nLevel = 0;
    short nOffset = 0;
    BOOL bEnabled = FALSE;
    long nCount = 0, nWidth = 0;
    CQzBuffer buff;
    CQzArray hosts;
    EXPECT_EQ(loaded.GetString("Name", &name), qzSuccess);
    EXPECT_STREQ(name, "demo");
    EXPECT_EQ(loaded.GetByte("Level", &nLevel), qzSuccess);
    EXPECT_EQ(nLevel, 200);
    EXPECT_EQ(loaded.GetShort("Offset", &nOffset), qzSuccess);
    EXPECT_EQ(nOffset, -2);
    EXPECT_EQ(loaded.GetBool("Enabled", &bEnabled), qzSuccess);
    EXPECT_EQ(bEnabled, TRUE);
    EXPECT_EQ(loaded.GetLong("Count", &nCount), qzSuccess);
    EXPECT_EQ(nCount, -70000);
    EXPECT_EQ(loaded.GetBuff("Key", &buff), qzSuccess);
    EXPECT_EQ(Bytes(buff), std::string("\x01\x00\xff", 3));
    EXPECT_EQ(loaded.GetArray("Hosts", &hosts), qzSuccess);
    EXPECT_EQ(Strings(hosts), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(loaded.GetLong("Window.Width", &nWidth), qzSuccess);
    EXPECT_EQ(nWidth, 640);
    // Loading filled the existing slots and added none.
    EXPECT_EQ(loaded.GetCount(), 8);
}

// Covers the three ways key and frame can differ: a stored value wins over the slot's default, an
// entry without a slot gets one by its registry type, and a slot without a value is written to the
// key.
TEST_F(QzRegistry, LoadingAnExistingKeyAdoptsItsEntriesAndWritesBackMissingDefaults)
{
    {
        StoreKey key(kApp);
        ASSERT_EQ(key.Set("Name", REG_SZ, std::string("stored", 7)), ERROR_SUCCESS);
        ASSERT_EQ(key.Set("Extra", REG_SZ, std::string("adopted", 8)), ERROR_SUCCESS);
        ASSERT_EQ(key.SetDword("Number", 9), ERROR_SUCCESS);
        ASSERT_EQ(key.Set("Blob", REG_BINARY, "xyz"), ERROR_SUCCESS);
        ASSERT_EQ(key.Set("List", REG_MULTI_SZ, std::string("p\0q\0\0", 5)), ERROR_SUCCESS);
        ASSERT_EQ(key.Set("Big", REG_QWORD, std::string(8, '\1')), ERROR_SUCCESS);
        ASSERT_EQ(key.SetDword("42", 1), ERROR_SUCCESS);  // an index, never a slot name
        StoreKey sub("Software\\QzKit\\Settings\\Sub");
        ASSERT_EQ(sub.SetDword("Inner", 5), ERROR_SUCCESS);
    }
    CQzFrame frame;
    frame.SetString("Name", "default");
    frame.SetLong("Missing", 77);
    frame.SetLong("Sub", 3);  // replaced by a frame for the sub-key
    CQzRegistry registry(HKEY_CURRENT_USER, FALSE);
    ASSERT_EQ(registry.LoadFrame(kApp, frame, FALSE, FALSE), 0);

    CQzString s;
    long n = 0;
    CQzBuffer buff;
    CQzArray list;
    EXPECT_EQ(frame.GetString("Name", &s), qzSuccess);
    EXPECT_STREQ(s, "stored");
    EXPECT_EQ(frame.GetString("Extra", &s), qzSuccess);
    EXPECT_STREQ(s, "adopted");
    EXPECT_EQ(frame.GetLong("Number", &n), qzSuccess);
    EXPECT_EQ(n, 9);
    EXPECT_EQ(frame.GetBuff("Blob", &buff), qzSuccess);
    EXPECT_EQ(Bytes(buff), "xyz");
    EXPECT_EQ(frame.GetArray("List", &list), qzSuccess);
    EXPECT_EQ(Strings(list), (std::vector<std::string>{"p", "q"}));
    EXPECT_EQ(frame.GetLong("Sub.Inner", &n), qzSuccess);
    EXPECT_EQ(n, 5);
    // The value is skipped and the load still succeeds, so a type without a slot does not stop the
    // entries around it.
    EXPECT_EQ(frame.Lookup("Big", nullptr), qzPathError);  // no slot type for REG_QWORD
    EXPECT_EQ(frame.GetCount(), 7);  // Name Missing Sub Extra Number Blob List; no "42"

    StoreKey key(kApp);
    EXPECT_EQ(key.Get("Missing"), Typed(REG_DWORD, Dword(77)));  // written back
}

TEST_F(QzRegistry, ExistingOnlyOnAMissingKeyChangesNothing)
{
    CQzFrame frame = Defaults();
    CQzRegistry registry(HKEY_CURRENT_USER, FALSE);
    EXPECT_EQ(registry.LoadFrame(kApp, frame, TRUE, FALSE), -1);
    // Not even the first level of the path was created on the way to the failure.
    EXPECT_FALSE(KeyExists("Software"));
    EXPECT_EQ(frame.GetCount(), 8);
    CQzString s;
    EXPECT_EQ(frame.GetString("Name", &s), qzSuccess);
    EXPECT_STREQ(s, "demo");

    // On an existing key, values it lacks leave their slots and the key alone.
    StoreKey key(kApp);
    ASSERT_EQ(registry.LoadFrame(kApp, frame, TRUE, FALSE), 0);
    // StoreKey::Get answers this text for a value that is not there. The missing Window sub-key
    // likewise neither fails the load nor gets created.
    EXPECT_EQ(key.Get("Name").second, "<missing>");
    EXPECT_FALSE(KeyExists("Software\\QzKit\\Settings\\Window"));
}

TEST_F(QzRegistry, ValuesAreReadByTheTypeOfTheirSlot)
{
    StoreKey key(kApp);
    ASSERT_EQ(key.SetDword("Dword", 300), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword("Wide", 0x12345), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword("AllOnes", 0xFFFFFFFF), ERROR_SUCCESS);
    ASSERT_EQ(key.Set("Short", REG_DWORD, "\x07"), ERROR_SUCCESS);  // a short DWORD value
    ASSERT_EQ(key.Set("List", REG_SZ, std::string("a;b;;c", 7)), ERROR_SUCCESS);
    ASSERT_EQ(key.Set("Unterminated", REG_SZ, "open"), ERROR_SUCCESS);
    CTestRegistry registry;

    CQzFrame frame;
    // A byte slot keeps the low 8 bits of the DWORD: 300 is 256 + 44, so 44 remains.
    frame.SetByte("Dword", 0);
    ASSERT_EQ(registry.ReadValue(key, "Dword", frame, TRUE, nullptr), 0);
    BYTE nByte = 0;
    EXPECT_EQ(frame.GetByte("Dword", &nByte), qzSuccess);
    EXPECT_EQ(nByte, 44);

    // The short keeps the low 16 bits of 0x12345, which are 0x2345. Any non-zero DWORD becomes
    // TRUE, all ones become -1, and a value of one byte counts as if its upper bytes were zero,
    // giving 7.
    frame.SetShort("Wide", 0);
    // Setting the name again as another type retypes the slot, so the same stored 300 is now read
    // as a BOOL.
    frame.SetBool("Dword", FALSE);
    frame.SetLong("AllOnes", 0);
    frame.SetLong("Short", 0);
    for (const char* psz : {"Wide", "Dword", "AllOnes", "Short"})
        ASSERT_EQ(registry.ReadValue(key, psz, frame, TRUE, nullptr), 0) << psz;
    short nShort = 0;
    BOOL b = FALSE;
    long n = 0;
    EXPECT_EQ(frame.GetShort("Wide", &nShort), qzSuccess);
    EXPECT_EQ(nShort, 0x2345);
    EXPECT_EQ(frame.GetBool("Dword", &b), qzSuccess);
    EXPECT_EQ(b, TRUE);
    EXPECT_EQ(frame.GetLong("AllOnes", &n), qzSuccess);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(frame.GetLong("Short", &n), qzSuccess);
    EXPECT_EQ(n, 7);

    // A plain text read into an array slot is split at the list separator, and the empty piece
    // between the two semicolons is dropped.
    frame.SetEmptyArray("List");
    ASSERT_EQ(registry.ReadValue(key, "List", frame, TRUE, nullptr), 0);
    CQzArray list;
    ASSERT_EQ(frame.GetArray("List", &list), qzSuccess);
    EXPECT_EQ(Strings(list), (std::vector<std::string>{"a", "b", "c"}));
    // The call returns the separator it replaces. With a comma in force, the same text has nothing
    // to split at and stays one element.
    EXPECT_EQ(registry.SetListSeparator(','), ';');
    ASSERT_EQ(registry.ReadValue(key, "List", frame, TRUE, nullptr), 0);
    // list is not fetched again. It shows the new content because it shares its data with the
    // array in the slot.
    EXPECT_EQ(Strings(list), (std::vector<std::string>{"a;b;;c"}));

    // The four stored bytes have no zero at the end, so the reader must end the text itself by the
    // value's size.
    frame.SetString("Unterminated", "");
    ASSERT_EQ(registry.ReadValue(key, "Unterminated", frame, TRUE, nullptr), 0);
    CQzString s;
    EXPECT_EQ(frame.GetString("Unterminated", &s), qzSuccess);
    EXPECT_STREQ(s, "open");
}

TEST_F(QzRegistry, AMismatchLeavesTheSlotAsItWas)
{
    StoreKey key(kApp);
    ASSERT_EQ(key.Set("Text", REG_SZ, std::string("12", 3)), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword("Number", 5), ERROR_SUCCESS);
    ASSERT_EQ(key.Set("Blob", REG_BINARY, "b"), ERROR_SUCCESS);
    ASSERT_EQ(key.Set("Multi", REG_MULTI_SZ, std::string("m\0\0", 3)), ERROR_SUCCESS);
    CTestRegistry registry;
    CQzFrame frame;
    frame.SetLong("Text", 1);
    frame.SetString("Number", "keep");
    frame.SetDouble("Blob", 2.5);
    frame.SetString("Multi", "keep too");
    // -2 means the value was read but its type does not suit the slot. Nothing is converted: the
    // text 12 does not become a number for a long slot. A failed read gives -1 instead.
    for (const char* psz : {"Text", "Number", "Blob", "Multi"})
        EXPECT_EQ(registry.ReadValue(key, psz, frame, TRUE, nullptr), -2) << psz;
    long n = 0;
    CQzString s;
    double d = 0;
    EXPECT_EQ(frame.GetLong("Text", &n), qzSuccess);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(frame.GetString("Number", &s), qzSuccess);
    EXPECT_STREQ(s, "keep");
    EXPECT_EQ(frame.GetDouble("Blob", &d), qzSuccess);
    EXPECT_EQ(frame.GetString("Multi", &s), qzSuccess);

    // A value larger than the reading buffer of 131072 bytes is a failed read.
    ASSERT_EQ(key.Set("Huge", REG_BINARY, std::string(131073, 'h')), ERROR_SUCCESS);
    ASSERT_EQ(key.Set("Fits", REG_BINARY, std::string(131072, 'f')), ERROR_SUCCESS);
    frame.SetBuff("Huge", CQzBuffer("old", 3));
    frame.SetBuff("Fits", CQzBuffer());
    EXPECT_EQ(registry.ReadValue(key, "Huge", frame, TRUE, nullptr), -1);
    EXPECT_EQ(registry.ReadValue(key, "Fits", frame, TRUE, nullptr), 0);
    CQzBuffer buff;
    EXPECT_EQ(frame.GetBuff("Huge", &buff), qzSuccess);
    EXPECT_EQ(Bytes(buff), "old");
    EXPECT_EQ(frame.GetBuff("Fits", &buff), qzSuccess);
    EXPECT_EQ(buff.GetLength(), 131072);

    // LoadFrame goes on past such values.
    ASSERT_EQ(registry.LoadFrame(kApp, frame, TRUE, TRUE), 0);
    EXPECT_EQ(frame.GetLong("Text", &n), qzSuccess);
    EXPECT_EQ(n, 1);
}

TEST_F(QzRegistry, ExpandableTextsAreExpandedOnReading)
{
    QzTestSetEnv("QZ_TEST_ROOT", "/srv/qz");
    StoreKey key(kApp);
    // The length counts the terminator: 14 for the variable with its percent signs, 5 for /data
    // and 1 for the zero make 20.
    ASSERT_EQ(key.Set("Dir", REG_EXPAND_SZ, std::string("%QZ_TEST_ROOT%/data", 20)),
              ERROR_SUCCESS);
    ASSERT_EQ(key.Set("Dirs", REG_EXPAND_SZ, std::string("%QZ_TEST_ROOT%/a;/b", 20)),
              ERROR_SUCCESS);
    CTestRegistry registry;
    CQzFrame frame;
    frame.SetString("Dir", "");
    frame.SetEmptyArray("Dirs");
    ASSERT_EQ(registry.LoadFrame(kApp, frame, TRUE, TRUE), 0);
    CQzString s;
    CQzArray dirs;
    EXPECT_EQ(frame.GetString("Dir", &s), qzSuccess);
    EXPECT_STREQ(s, "/srv/qz/data");
    EXPECT_EQ(frame.GetArray("Dirs", &dirs), qzSuccess);
    // The variable is replaced in an array slot too, and the text is split at the semicolon.
    EXPECT_EQ(Strings(dirs), (std::vector<std::string>{"/srv/qz/a", "/b"}));

    // An expansion that would not fit the value buffer is refused, not cut.
    QzTestSetEnv("QZ_TEST_ROOT", std::string(70000, 'r').c_str());
    ASSERT_EQ(key.Set("Twice", REG_EXPAND_SZ, std::string("%QZ_TEST_ROOT%%QZ_TEST_ROOT%", 29)),
              ERROR_SUCCESS);
    frame.SetString("Twice", "as it was");
    EXPECT_EQ(registry.ReadValue(key, "Twice", frame, TRUE, nullptr), -1);
    EXPECT_EQ(frame.GetString("Twice", &s), qzSuccess);
    EXPECT_STREQ(s, "as it was");
    QzTestUnsetEnv("QZ_TEST_ROOT");
}

TEST_F(QzRegistry, MergeAdoptsEntriesByTheirExactNames)
{
    StoreKey key(kApp);
    ASSERT_EQ(key.Set("a.b", REG_SZ, std::string("dotted", 7)), ERROR_SUCCESS);
    ASSERT_EQ(key.Set("", REG_SZ, std::string("default", 8)), ERROR_SUCCESS);
    // Digits alone read as an index, even with leading zeros, so this entry gets no slot and the
    // count below is two.
    ASSERT_EQ(key.SetDword("007", 1), ERROR_SUCCESS);
    CQzRegistry registry(HKEY_CURRENT_USER, FALSE);
    CQzFrame frame;
    ASSERT_EQ(registry.LoadFrame(kApp, frame, TRUE, FALSE), 0);

    // "a.b" is one slot, not a frame "a" holding "b" (which a later save would turn into a
    // new key).
    EXPECT_EQ(frame.GetCount(), 2);
    CQzSlot* pSlot = nullptr;
    // The lookup goes through the frame's data, which takes the name as it stands. A frame path
    // such as Window.Width is divided at the dot instead.
    ASSERT_EQ(frame.GetData()->Lookup("a.b", 0, &pSlot), qzSuccess);
    EXPECT_STREQ(pSlot->GetString(), "dotted");
    CQzString s;
    EXPECT_EQ(frame.GetString("", &s), qzSuccess);
    EXPECT_STREQ(s, "default");

    // Saving must treat the dotted name as one value too. It was planted as REG_SZ and leaves as
    // REG_EXPAND_SZ, the type used for every text slot.
    ASSERT_EQ(registry.SaveFrame("Software\\Copy", frame), 0);
    EXPECT_FALSE(KeyExists("Software\\Copy\\a"));
    StoreKey copy("Software\\Copy");
    EXPECT_EQ(copy.Get("a.b"), Typed(REG_EXPAND_SZ, std::string("dotted", 7)));
}

TEST_F(QzRegistry, MergeStopsAtTheEleventhFailedRead)
{
    // Values are listed in the order they were created, so the order of these three calls matters:
    // the unreadable name has to stand between the other two.
    StoreKey key(kApp);
    ASSERT_EQ(key.SetDword("before", 1), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword(std::string(600, 'n').c_str(), 2), ERROR_SUCCESS);  // over 511
    ASSERT_EQ(key.SetDword("after", 3), ERROR_SUCCESS);
    CQzRegistry registry(HKEY_CURRENT_USER, FALSE);
    CQzFrame frame;
    // A merge that gives up still counts as a successful load. There is one bad name, yet the
    // entry behind it is not reached, so callers cannot take 0 as proof that every entry was
    // adopted.
    ASSERT_EQ(registry.LoadFrame(kApp, frame, TRUE, FALSE), 0);
    EXPECT_EQ(frame.Lookup("before", nullptr), qzSuccess);
    EXPECT_EQ(frame.Lookup("after", nullptr), qzPathError);
}

TEST_F(QzRegistry, AnIndexNamedSubKeyMakesTheMergeThrow)
{
    // Constructing it is enough to create the sub-key, whose name reads as an index and so cannot
    // name a slot.
    StoreKey sub("Software\\QzKit\\Settings\\12");
    CQzRegistry registry(HKEY_CURRENT_USER, FALSE);
    CQzFrame frame;
    frame.SetLong("Count", 4);
    // The exception does not leave LoadFrame; the caller sees it as the return value 1.
    EXPECT_EQ(registry.LoadFrame(kApp, frame, FALSE, FALSE), 1);
    // With no merge the same key loads.
    EXPECT_EQ(registry.LoadFrame(kApp, frame, FALSE, TRUE), 0);
    StoreKey key(kApp);
    EXPECT_EQ(key.Get("Count"), Typed(REG_DWORD, Dword(4)));
}

TEST_F(QzRegistry, SavingStopsAtTheFirstSlotThatCannotBeStored)
{
    // One-letter names enumerate in letter order: a, b, c, d.
    CQzFrame frame;
    frame.SetLong("a", 1);
    frame.SetString("b", "two");
    frame.SetDouble("c", 3.0);
    frame.SetLong("d", 4);
    CQzRegistry registry(HKEY_CURRENT_USER, FALSE);
    // There is no undo: a and b are already in the key when c fails, and d is not tried. After -1
    // the key may therefore hold part of the frame.
    EXPECT_EQ(registry.SaveFrame(kApp, frame), -1);
    StoreKey key(kApp);
    EXPECT_EQ(key.Get("a"), Typed(REG_DWORD, Dword(1)));
    EXPECT_EQ(key.Get("b"), Typed(REG_EXPAND_SZ, std::string("two", 4)));
    EXPECT_EQ(key.Get("c").second, "<missing>");
    EXPECT_EQ(key.Get("d").second, "<missing>");

    // The plus sign turns a lambda into a plain function pointer, giving the three one common type
    // for the list. A double of 0.0 fails like 3.0, so the type decides and not the value.
    for (auto fnSet : {+[](CQzFrame& f) { return f.SetFloat("c", 1.5f); },
                       +[](CQzFrame& f) { return f.SetDate("c", CQzDateTime()); },
                       +[](CQzFrame& f) { return f.SetDouble("c", 0.0); }}) {
        CQzFrame other;
        other.SetLong("a", 1);
        fnSet(other);
        EXPECT_EQ(registry.SaveFrame("Software\\Other", other), -1);
    }
    CQzFrame undefined;
    // Access by operator[] creates the slot without giving it a type, and such a slot cannot be
    // saved.
    undefined["u"];  // created Undefined
    EXPECT_EQ(registry.SaveFrame("Software\\Other", undefined), -1);
}

// An address means nothing once the process has ended, so the value keeps the name alone: type
// REG_NONE and no bytes. Unlike a double, such a slot does not make the save fail.
TEST_F(QzRegistry, FileRefsAndPointersAreStoredWithoutData)
{
    CQzFrame frame;
    int nTarget = 0;
    frame.SetPointer("p", &nTarget);
    frame.SetFileRef("f", CQzFileRef(m_dir.File("data.bin").c_str(), "data.bin", FALSE));
    CQzRegistry registry(HKEY_CURRENT_USER, FALSE);
    ASSERT_EQ(registry.SaveFrame(kApp, frame), 0);
    StoreKey key(kApp);
    EXPECT_EQ(key.Get("p"), Typed(REG_NONE, std::string()));
    EXPECT_EQ(key.Get("f"), Typed(REG_NONE, std::string()));
}

TEST_F(QzRegistry, AFrameHoldingItselfEndsWithAnErrorNotACrash)
{
    CQzFrame frame;
    frame.SetLong("n", 1);
    // The slot shares the frame's data and does not copy it, so saving goes down through self
    // again and again until an error ends it.
    frame.SetFrame("self", frame);
    CQzRegistry registry(HKEY_CURRENT_USER, TRUE);
    EXPECT_EQ(registry.SaveFrame("Loop", frame), -1);
    frame.Remove("self");  // breaks the cycle, so the data is freed
    // An empty parent path means the root. The failed save has left a chain of nested keys, and
    // the call must clear all of it.
    EXPECT_EQ(registry.DeleteKey("", "Loop"), 0);
    EXPECT_FALSE(KeyExists("Loop"));
}

// The store refuses to delete a key that still has sub-keys, so DeleteKey has to work from the
// deepest level upwards.
TEST_F(QzRegistry, DeleteKeyRemovesEverythingUnderTheKey)
{
    CQzFrame frame;
    frame.SetLong("A.B.C.depth", 3);
    frame.SetLong("A.B.other", 2);
    frame.SetLong("A.top", 1);
    frame.SetLong("Keep.me", 1);
    CQzRegistry registry(HKEY_CURRENT_USER, FALSE);
    ASSERT_EQ(registry.SaveFrame("App", frame), 0);
    ASSERT_TRUE(KeyExists("App\\A\\B\\C"));

    EXPECT_EQ(registry.DeleteKey("App", "A"), 0);
    EXPECT_FALSE(KeyExists("App\\A"));
    EXPECT_TRUE(KeyExists("App\\Keep"));
    // The key is gone by now. A missing key and a missing parent both give -1, so a caller cannot
    // tell them apart.
    EXPECT_EQ(registry.DeleteKey("App", "A"), -1);
    EXPECT_EQ(registry.DeleteKey("Nowhere", "A"), -1);
    EXPECT_EQ(registry.DeleteKey("App", ""), -1);  // never the key itself
    EXPECT_TRUE(KeyExists("App\\Keep"));

    // Saves the frame again to bring A back. DeleteSubKeys then empties the level below App but
    // keeps App itself, unlike DeleteKey.
    ASSERT_EQ(registry.SaveFrame("App", frame), 0);
    EXPECT_EQ(registry.DeleteSubKeys("App"), 0);
    EXPECT_TRUE(KeyExists("App"));
    EXPECT_FALSE(KeyExists("App\\A"));
    EXPECT_FALSE(KeyExists("App\\Keep"));
}

TEST(QzRegistryText, SplitDropsEmptyPieces)
{
    struct {
        const char* pszText;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a;b;;c", {"a", "b", "c"}},
        {";a;", {"a"}},
        {" a ; b", {" a ", " b"}},
        {"", {}},
        {";;", {}},
        {"single", {"single"}},
    };
    for (const auto& c : cases) {
        // The old element must disappear, which shows that the split replaces the array's content
        // and does not add to it. Blanks around a piece are kept.
        CQzArray array = MakeArray({"stale"});
        EXPECT_EQ(QzSplit(c.pszText, ';', array), qzSuccess);
        EXPECT_EQ(Strings(array), c.pieces) << c.pszText;
    }
}

TEST(QzRegistryText, JoinTakesStringsAndThePathOfFrames)
{
    CQzArray array = MakeArray({"smtp.example", ""});
    CQzFrame withPath;
    withPath.SetString("PATH", "/var/mail");
    array.Add(withPath);
    // A frame without PATH and a number both give an empty piece but keep their separator. Six
    // elements therefore make five commas, and positions stay readable. Splitting the result would
    // not restore the array, since QzSplit drops empty pieces.
    array.Add(CQzFrame());
    array.Add(5L);
    array.Add("last");
    CQzString out = "replaced";
    EXPECT_EQ(QzJoin(out, ',', array), qzSuccess);
    EXPECT_STREQ(out, "smtp.example,,/var/mail,,,last");
    CQzArray empty;
    EXPECT_EQ(QzJoin(out, ',', empty), qzSuccess);
    EXPECT_STREQ(out, "");
}

TEST(QzRegistryText, MultiStringsInBothDirections)
{
    struct {
        std::string bytes;
        std::vector<std::string> strings;
        // The expected return value. For x and y it is 4: two bytes for each string with its
        // terminator, while the zero that ends the list is not counted. An empty string between
        // others is kept and adds its one byte, as in 2 + 1 + 2 = 5.
        long nWalked;
    } cases[] = {
        {std::string("x\0y\0\0", 5), {"x", "y"}, 4},
        {std::string("\0\0", 2), {}, 0},
        {std::string("\0", 1), {}, 0},
        {"", {}, 0},
        {std::string("a\0\0b\0\0", 6), {"a", "", "b"}, 5},
        {"abc", {"abc"}, 2},  // no terminator: nothing is read past the bytes
    };
    for (const auto& c : cases) {
        CQzArray array = MakeArray({"stale"});
        EXPECT_EQ(QzMultiStringToArray(CQzBuffer(c.bytes.data(), static_cast<long>(c.bytes.size())),
                                       array, nullptr),
                  c.nWalked);
        EXPECT_EQ(Strings(array), c.strings);
    }

    CQzArray array = MakeArray({"x", "yz"});
    CQzFrame element;
    element.SetString("NAME", "f");
    array.Add(element);
    array.Add(3L);
    CQzBuffer buffer("stale", 5);
    // With a slot name a frame contributes that slot's text, and the number becomes an empty
    // string. The sizes are 2 for x, 3 for yz, 2 for f, 1 for the number and 1 for the end, 9 in
    // all.
    EXPECT_EQ(QzArrayToMultiString(buffer, array, "NAME"), qzSuccess);
    EXPECT_EQ(Bytes(buffer), std::string("x\0yz\0f\0\0\0", 9));
    // Without a slot name the frame becomes an empty string as well, which takes one byte less and
    // gives 8.
    EXPECT_EQ(QzArrayToMultiString(buffer, array, nullptr), qzSuccess);
    EXPECT_EQ(Bytes(buffer), std::string("x\0yz\0\0\0", 8));
    CQzArray none;
    EXPECT_EQ(QzArrayToMultiString(buffer, none, nullptr), qzSuccess);
    // An empty array still writes the zero that ends the list, and the old content is gone.
    EXPECT_EQ(Bytes(buffer), std::string("\0", 1));

    // With an element slot name the strings come back as frames.
    CQzArray frames;
    // The walked length does not depend on the kind of element built. Index 1 is the second
    // string, q, now held in the NAME slot of its own frame.
    EXPECT_EQ(QzMultiStringToArray(CQzBuffer("p\0q\0\0", 5), frames, "NAME"), 4);
    ASSERT_EQ(frames.GetCount(), 2);
    CQzFrame f;
    CQzString s;
    ASSERT_EQ(frames.GetAt(1, &f), qzSuccess);
    EXPECT_EQ(f.GetString("NAME", &s), qzSuccess);
    EXPECT_STREQ(s, "q");
}
