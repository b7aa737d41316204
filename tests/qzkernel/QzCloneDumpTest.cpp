// Shallow and deep copies of collections, and their dump text.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/QzTestUtil.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzArray.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzFrame.h"

namespace {

struct Thrown {
    long nCode;
    std::string strMessage;
    std::string strReason;
};

template <typename Fn>
Thrown Catch(Fn fn)
{
    try {
        fn();
    } catch (CQzException* e) {
        // Message and reason can be null, and building a std::string from null is undefined. The
        // texts are copied before Delete releases the exception.
        Thrown t{e->GetCode(), e->GetMessage() ? e->GetMessage() : "", e->GetReason() ? e->GetReason() : ""};
        e->Delete();
        return t;
    }
    return {qzSuccess, "", ""};
}

// Writes the data address in lowercase hex without a prefix, the way it appears in the dump; the
// expected texts put 0x in front.
std::string Address(const CQzCollection& c)
{
    char sz[32];
    std::snprintf(sz, sizeof(sz), "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(c.GetData())));
    return sz;
}

std::string DumpOf(CQzCollection& c)
{
    CQzString s;
    c.Dump(s);
    return std::string(s);
}

TEST(QzClone, CloneSharesNestedCollectionsAndDeepCloneDoesNot)
{
    CQzFrame f;
    f.SetLong("sub.n", 1);
    f.SetString("s", "text");
    CQzFrame shallow = f.Clone();
    CQzFrame deep = f.DeepClone();
    EXPECT_NE(f.GetData(), shallow.GetData());
    EXPECT_NE(f.GetData(), deep.GetData());
    // The shallow copy has its own top level but shares the nested frame, so an entry added under
    // "sub" through the copy also appears in f. The deep copy does not see it.
    ASSERT_EQ(qzSuccess, shallow.SetLong("sub.added", 2));
    // Passing null for the output only asks whether the entry exists.
    EXPECT_EQ(qzSuccess, f.GetLong("sub.added", nullptr));
    EXPECT_EQ(qzPathError, deep.GetLong("sub.added", nullptr));
    // Top-level entries of the clone are its own.
    shallow.SetLong("top", 3);
    EXPECT_EQ(qzPathError, f.GetLong("top", nullptr));
    long n = 0;
    EXPECT_EQ(qzSuccess, deep.GetLong("sub.n", &n));
    EXPECT_EQ(1, n);
}

TEST(QzClone, ArrayClonesKeepTheOrder)
{
    CQzArray a;
    // Twenty entries reach two-digit indexes, where an order by text would put 10 before 2.
    for (long i = 0; i < 20; ++i)
        a.Add(i);
    for (CQzArray copy : {a.Clone(), a.DeepClone()}) {
        ASSERT_EQ(20, copy.GetCount());
        for (long i = 0; i < 20; ++i) {
            long n = -1;
            EXPECT_EQ(qzSuccess, copy.GetAt(i, &n));
            EXPECT_EQ(i, n);
        }
    }
}

TEST(QzClone, CloneIntoAddsAndDeepCloneIntoReplaces)
{
    CQzFrame source;
    source.SetLong("a", 1);
    CQzFrame target;
    target.SetLong("b", 2);
    // CloneInto keeps what the target holds, so "a" joins "b". DeepCloneInto below clears "b" out
    // and leaves only "a".
    source.CloneInto(target);
    EXPECT_EQ(2, target.GetCount());
    source.DeepCloneInto(target);
    EXPECT_EQ(1, target.GetCount());
    // Into itself: the content survives.
    source.DeepCloneInto(source);
    EXPECT_EQ(1, source.GetCount());
    EXPECT_EQ(qzSuccess, source.GetLong("a", nullptr));
}

TEST(QzClone, FailuresThrow)
{
    CQzFrame source;
    source.SetLong("a", 1);
    CQzFrame empty(static_cast<CQzCollectionData*>(nullptr));
    Thrown t = Catch([&] { source.CloneInto(empty); });
    EXPECT_EQ(qzGenericError, t.nCode);
    EXPECT_EQ("Error while doing Clone", t.strMessage);

    CQzArray array;
    // A deep clone goes through a byte form, as the two reasons tested here show. A frame's bytes
    // do not fit an array, so the step that reads them back fails.
    t = Catch([&] { source.DeepCloneInto(array); });
    EXPECT_EQ(qzGenericError, t.nCode);
    EXPECT_EQ("Error while doing DeepClone", t.strMessage);
    EXPECT_EQ("ConvertFromBuffer", t.strReason);

    // A frame that contains itself has no finite byte form, so here the first step fails already.
    source.SetFrame("me", source);
    t = Catch([&] { source.DeepClone(); });
    EXPECT_EQ("ConvertToBuffer error", t.strReason);
    // Takes the cycle out again, so that the next failure comes from the undefined field alone.
    source.Remove("me");

    // Merely indexing an unknown name creates an undefined entry, which Clone refuses.
    source["undefined"];
    t = Catch([&] { source.Clone(); });
    EXPECT_EQ(qzWrongUserType, t.nCode);
    EXPECT_EQ("Error while doing Clone", t.strMessage);
}

TEST(QzDump, NestedFrameIsIndentedByItsName)
{
    CQzFrame f;
    f.SetString("id", "x1");
    CQzFrame sub;
    sub.SetLong("n", 5);
    f.SetFrame("sub", sub);
    std::string dump = DumpOf(f);
    std::string id = "\tid : \"x1\" (String),\r\n";
    // Nested lines are indented by the width of "sub : ", six characters, after the tab.
    std::string nested = "\tsub : {frame at 0x" + Address(sub) + "\r\n\t      \tn : 5 (Long),\r\n\t      },\r\n";
    std::string head = "{frame at 0x" + Address(f) + "\r\n";
    // The order of a frame's entries is not fixed, so both orders pass.
    EXPECT_TRUE(dump == head + id + nested + "}\r\n" || dump == head + nested + id + "}\r\n") << dump;
}

TEST(QzDump, EmptyFrameAndArray)
{
    CQzFrame f;
    EXPECT_EQ("{frame at 0x" + Address(f) + "\r\n}\r\n", DumpOf(f));
    CQzArray a;
    a.Add(1L);
    a.Add(CQzBuffer("abc", 3));
    a.Add("s");
    EXPECT_EQ("[array at 0x" + Address(a) + "\r\n\t0 : 1 (Long),\r\n\t1 : Byte Array (3 bytes),\r\n" +
                  "\t2 : \"s\" (String),\r\n]\r\n",
              DumpOf(a));
}

TEST(QzDump, RefusalsAndStopsAreReportedInTheText)
{
    // With 501 entries the dump prints a notice in place of the content but still closes the
    // brace. The undefined field below ends the text at once, without a closing brace.
    CQzFrame big;
    for (int i = 0; i < 501; ++i)
        big.SetLong(("k" + std::to_string(i)).c_str(), i);
    EXPECT_EQ("{frame at 0x" + Address(big) + "\r\nUnable to display this collection\r\n}\r\n", DumpOf(big));

    CQzFrame undefined;
    undefined["u"];
    EXPECT_EQ("{frame at 0x" + Address(undefined) + "\r\n\tu : Error : Undefined field !\r\n", DumpOf(undefined));
}

TEST(QzDump, PrivateNestedCollectionsShowOnlyTheirAddress)
{
    // A nested collection is hidden when its name starts with "$_", the bare prefix included. A
    // lone "$" is dumped as usual.
    struct Case {
        const char* pszName;
        bool bHidden;
    } cases[] = {{"$_cache", true}, {"$_", true}, {"$", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CQzFrame f;
        CQzFrame sub;
        f.SetFrame(c.pszName, sub);
        std::string head = "{frame at 0x" + Address(f) + "\r\n\t" + c.pszName;
        std::string expected = c.bHidden ? head + " : [cannot dump this frame (address: 0x" + Address(sub) + ")],\r\n}\r\n"
                                         : head + " : {frame at 0x" + Address(sub) + "\r\n\t    },\r\n}\r\n";
        EXPECT_EQ(expected, DumpOf(f));
    }
    CQzFrame f;
    CQzArray list;
    f.SetArray("$_list", list);
    EXPECT_NE(std::string::npos, DumpOf(f).find("[cannot dump this array (address: 0x" + Address(list) + ")]"));
}

TEST(QzDump, DeepOrSelfContainingCollectionsStopAtTheIndentLimit)
{
    CQzFrame f;
    // Each level down indents further, so the dump of a frame inside itself ends once the indent
    // limit is met. The size check below would catch output that runs on.
    f.SetFrame("me", f);
    std::string dump = DumpOf(f);
    EXPECT_NE(std::string::npos, dump.find("Unable to display this collection"));
    EXPECT_LT(dump.size(), 10000u);
    f.Remove("me");
}

TEST(QzDump, DebugOutputReceivesTheText)
{
    QzDebugLines lines;
    CQzFrame f;
    f.SetLong("n", 1);
    // With TRUE the text is returned and also sent to the debug output, which the collector
    // records.
    CQzString s = f.Dump(TRUE);
    EXPECT_EQ(std::string(s), lines.All());
    EXPECT_EQ(DumpOf(f), std::string(s));
    CQzString quiet = f.Dump(FALSE);
    // The recorded text is still that of the first call, so Dump(FALSE) sent nothing.
    EXPECT_EQ(std::string(s), lines.All());
}

}  // namespace
