// The qzframe program run on files the kit wrote: its dump text, the JSON form and the way
// back to the same bytes, the files it must leave alone, and how it refuses bad input.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "common/QzTestUtil.h"
#include "qzkernel/QzArray.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzFileRef.h"
#include "qzkernel/QzFrame.h"

namespace {

// The text with every "0x" followed by hexadecimal digits shown as "0x?".
std::string MaskAddresses(const std::string& text)
{
    // Text is copied one character at a time until a "0x" starts at i; from there the hexadecimal
    // digits are dropped. "{frame at 0x7f12 x" becomes "{frame at 0x? x", so two dumps of equal
    // data compare equal though their addresses differ in value and length.
    std::string out;
    for (size_t i = 0; i < text.size();) {
        // compare clamps the length at the end of the text, so a lone final "0" is an ordinary
        // character and nothing is read past the end.
        if (text.compare(i, 2, "0x") != 0) {
            out += text[i++];
            continue;
        }
        out += "0x?";
        i += 2;
        // The cast is needed because isxdigit is undefined for negative values, which a plain char
        // can hold for bytes of 0x80 and up.
        while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])))
            ++i;
    }
    return out;
}

// Outcome of one run of the tool. Both texts are copies, so a result stays valid after a later run
// has overwritten the capture files.
struct SRun {
    // The exit code, or -1 when the status from system() does not describe a normal exit.
    int nExit;
    std::string out;
    std::string err;
};

// googletest builds a new fixture object for each TEST_F, so the input, output and capture files
// of one test live under that test's own m_dir. The helpers use EXPECT and not ASSERT where they
// return a value, because ASSERT needs a function returning void.
class QzFrameToolTest : public ::testing::Test {
protected:
    // Runs the tool, in cwd when it is given.
    SRun Run(const std::vector<std::string>& args, const std::string& cwd = "")
    {
        // The "&&" keeps the tool from running in the wrong directory: when cd fails, the shell's
        // nonzero status becomes the result. The directory change happens in the child shell and
        // does not move the test process.
        std::string command = cwd.empty() ? "" : "cd " + QzShellQuote(cwd) + " && ";
        command += QzShellQuote(QZ_FRAME_TOOL);
        for (const std::string& arg : args)
            command += " " + QzShellQuote(arg);
        // The shell opens these redirections after the cd, so m_dir.File must give paths that hold
        // from any directory. Every run writes to the same two names.
        command += " >" + QzShellQuote(m_dir.File("stdout")) + " 2>" + QzShellQuote(m_dir.File("stderr"));
        int nStatus = std::system(command.c_str());
        // system() returns a wait status, not an exit code. A tool killed by a signal shows up as
        // -1 or as the shell's 128 plus the signal number; the tests expect codes from 0 to 5, so
        // neither can pass for a normal result.
        int nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
        return {nExit, QzReadFileBytes(m_dir.File("stdout")), QzReadFileBytes(m_dir.File("stderr"))};
    }

    // json FILE, then pack of that JSON taking every name; returns the bytes pack wrote.
    std::string RoundTrip(const std::string& file)
    {
        // Both products are written beside the input, as FILE.json and FILE.packed. Callers may
        // read FILE.packed afterwards, as the byte comparison test does.
        SRun json = Run({"json", file});
        EXPECT_EQ(json.nExit, 0) << json.err;
        QzWriteFileBytes(file + ".json", json.out);
        // Without --any-names pack refuses names such as "a.b" and "007", which FillEveryType
        // stores on purpose.
        SRun pack = Run({"pack", "--any-names", file + ".json", file + ".packed"});
        EXPECT_EQ(pack.nExit, 0) << pack.err;
        return QzReadFileBytes(file + ".packed");
    }

    // Runs json and parses what it printed. When the tool fails and prints nothing, parse throws,
    // and googletest reports the exception as a failure of the calling test.
    nlohmann::json JsonOf(const std::string& file)
    {
        SRun json = Run({"json", file});
        EXPECT_EQ(json.nExit, 0) << json.err;
        return nlohmann::json::parse(json.out);
    }

    // Besides the test's own files this directory holds "stdout" and "stderr" from the latest Run,
    // so a test that lists a directory must allow for them.
    QzTempDir m_dir;
};

// One slot of every type the format carries, nested collections and File Refs by path among
// them. The references name files that do not exist while this frame lives.
void FillEveryType(CQzFrame& f, const std::string& dir)
{
    // Holds each byte value once, in order, so the buffer covers zero bytes and bytes above 0x7f,
    // and its base64 text starts with a known sequence.
    unsigned char bytes[256];
    for (int i = 0; i < 256; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    // Static, so the address stored in the Pointer slot stays valid after this function returns.
    static int s_target = 0;
    f.SetString("text", "hello, world");
    f.SetString("empty", "");
    f.SetString("utf8", "caf\xc3\xa9 \xe2\x9c\x93");
    // A lone 0xe9 is not valid UTF-8, so a JSON string cannot carry it as it stands. This slot
    // forces the base64 form.
    f.SetString("latin1", "caf\xe9");
    f.SetByte("byte", static_cast<BYTE>(200));
    f.SetShort("short", static_cast<short>(-12345));
    f.SetBool("yes", TRUE);
    f.SetBool("no", FALSE);
    f.SetLong("long_min", static_cast<long>(INT32_MIN));
    f.SetLong("long_max", static_cast<long>(INT32_MAX));
    f.SetFloat("float", 0.1f);
    f.SetDouble("double", 0.1);
    // Negative zero equals zero when compared as a number; its sign survives only if the tool
    // handles the bits or the text with care.
    f.SetDouble("double_neg_zero", -0.0);
    f.SetDate("date", CQzDateTime(2026, 12, 21, 7, 5, 59));
    f.SetBuff("buff", CQzBuffer(bytes, 256));
    f.SetBuff("buff_empty", CQzBuffer());
    f.SetPointer("pointer", &s_target);
    f.SetFileRef("doc", CQzFileRef((dir + "/doc.txt").c_str(), "doc.txt", FALSE));
    f.SetFileRef("received", CQzFileRef((dir + "/victim.txt").c_str(), "victim.txt", TRUE));
    // The handle fetched here shares its data with the slot, so clearing m_bNamed through it
    // changes what the frame saves. The JSON test relies on this when it expects "named" false for
    // "received". It must happen before the frame is saved.
    CQzFileRef received;
    f.GetFileRef("received", &received);
    received.GetFileRefData()->m_bNamed = FALSE;
    f.SetString("order.customer", "ACME");
    // Missing levels are made from the path: index texts make "lines" an array, while "qty" and
    // "sku" make its first two entries frames. In "order.lines.2.0" the last part is an index too,
    // so entry 2 becomes an array holding one Double.
    f.SetLong("order.lines.0.qty", 3L);
    f.SetString("order.lines.1.sku", "X-1");
    f.SetDouble("order.lines.2.0", 2.5);
    f.SetEmptyFrame("order.extra");
    f.SetEmptyArray("order.none");
    // Names that no path can address: a dot inside, and an index text.
    CQzSlot* pSlot = nullptr;
    // SetAt on the frame's data takes the name literally instead of splitting it at dots, and
    // hands back the slot to fill through pSlot.
    f.GetData()->SetAt("a.b", 0, &pSlot);
    pSlot->SetLong(1L);
    pSlot = nullptr;
    f.GetData()->SetAt("007", 0, &pSlot);
    pSlot->SetString("seven");
    // Private slots travel as "$_" placeholders.
    f.SetLong("$_private", 9L);
    // With the slot above, this gives two private slots. Each leaves one nameless trace in the
    // file, which is why the JSON test counts exactly two placeholders.
    f.SetString("$_secret", "not for the file");
}

void FillFloats(CQzFrame& f)
{
    // The order matters: NonFiniteFloatsAreTextsWithTheirBits looks up entries 9, 10 and 11 for
    // the infinities and the NaN. Append new values at the end or adjust those indexes. 16777217
    // is 2^24 + 1, which a float cannot hold, so it is stored as 16777216.
    const float floats[] = {0.1f, 1.0f / 3, 16777217.0f, FLT_MIN, FLT_MAX, FLT_TRUE_MIN, -0.0f,
                            123456.789f, 1e-10f, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    // The NaN must stay at index 8, where the same test reads it. 4.9e-324 is the smallest
    // positive double, a subnormal.
    const double doubles[] = {0.1, 1.0 / 3, DBL_MAX, DBL_MIN, 4.9e-324, -0.0, 1e300,
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
    CQzArray fa, da;
    for (float x : floats)
        fa.Add(x);
    for (double x : doubles)
        da.Add(x);
    // A quiet NaN with the extra bits 0x1234 set: 0x7fc00000 + 0x1234. It becomes entry 12 of
    // "floats" and shows whether NaN bits survive or are replaced by a standard NaN.
    uint32_t nPayload = 0x7fc01234;
    float fNaN;
    // Copying the bytes keeps the exact bit pattern; a numeric conversion of nPayload would give
    // an ordinary large number.
    std::memcpy(&fNaN, &nPayload, sizeof(fNaN));
    fa.Add(fNaN);
    f.SetArray("floats", fa);
    f.SetArray("doubles", da);
}

// Writes every.qz under dir and returns its path. The frame is gone when this returns, so what
// later happens to the named files is the tool's doing.
std::string SaveEveryType(const std::string& dir)
{
    CQzFrame f;
    FillEveryType(f, dir);
    std::string path = dir + "/every.qz";
    // Saving has to come before the flags are changed below: the file keeps "received" as unnamed
    // and autodelete, which the JSON and the deletion tests depend on.
    EXPECT_EQ(f.Save(path.c_str()), qzSuccess);
    // The frame's own references would delete their files as it goes: keep them.
    CQzFileRef received;
    f.GetFileRef("received", &received);
    received.GetFileRefData()->m_bNamed = TRUE;
    received.GetFileRefData()->m_bAutoDelete = FALSE;
    return path;
}

// Finds a slot by its name member in a "slots" array. The result refers into the caller's JSON
// document, which must outlive it.
const nlohmann::json& SlotNamed(const nlohmann::json& slots, const std::string& name)
{
    for (const nlohmann::json& slot : slots) {
        // value() gives null for a slot without a name, and null equals no string, so unnamed
        // array entries are passed over instead of causing an error.
        if (slot.value("name", nlohmann::json()) == name)
            return slot;
    }
    // A static null gives the returned reference something that outlives the call. The failure is
    // already recorded by then, and a caller that goes on to index the null by key gets an
    // exception, which ends its test.
    static const nlohmann::json s_missing;
    ADD_FAILURE() << "no slot " << name;
    return s_missing;
}

// The strongest check of the JSON form: whatever the stream depends on must be in the JSON, or
// pack could not rebuild the same bytes.
TEST_F(QzFrameToolTest, JsonThenPackGivesTheSameBytes)
{
    struct SCase {
        const char* pszName;
        // A plain function pointer is enough because the lambdas below capture nothing. Each
        // writer saves its file under dir and returns the path.
        std::string (*pfnWrite)(const std::string& dir);
    };
    const SCase cases[] = {
        {"every type", SaveEveryType},
        {"floats",
         [](const std::string& dir) {
             CQzFrame f;
             FillFloats(f);
             EXPECT_EQ(f.Save((dir + "/floats.qz").c_str()), qzSuccess);
             return dir + "/floats.qz";
         }},
        {"array at the top",
         [](const std::string& dir) {
             CQzArray a;
             CQzFrame item;
             item.SetLong("id", 1L);
             a.Add(item);
             a.Add("second");
             a.Add(static_cast<short>(2));
             // Three Add calls have filled indexes 0 to 2, so index 3 lies just past the end and
             // the empty array becomes the fourth entry.
             a.SetEmptyArrayAt(3);
             EXPECT_EQ(a.Save((dir + "/array.qz").c_str()), qzSuccess);
             return dir + "/array.qz";
         }},
        {"frame with its own table size",
         [](const std::string& dir) {
             // Explicit constructor arguments make the byte comparison cover a frame that was not
             // built with the defaults. The slots include a private one, "$_tmp", and a nested
             // frame.
             CQzFrame f(23, 10);
             for (const char* pszName : {"a", "b", "x", "$_tmp", "name", "zz", "w"})
                 f.SetString(pszName, pszName);
             f.SetLong("sub.n", 1L);
             EXPECT_EQ(f.Save((dir + "/sized.qz").c_str()), qzSuccess);
             return dir + "/sized.qz";
         }},
        {"empty frame",
         [](const std::string& dir) {
             CQzFrame f;
             EXPECT_EQ(f.Save((dir + "/empty.qz").c_str()), qzSuccess);
             return dir + "/empty.qz";
         }},
        {"embedded files",
         [](const std::string& dir) {
             // The length 12 is given because the data starts with a zero byte, which would
             // otherwise end the string at once.
             QzWriteFileBytes(dir + "/attached.bin", std::string("\x00\x01 attached\xff", 12));
             CQzFrame f;
             f.SetFileRef("attached", CQzFileRef((dir + "/attached.bin").c_str(), "attached.bin", FALSE));
             // missing.bin is not created, so the round trip also covers a reference whose
             // contents could not be embedded.
             f.SetFileRef("lost", CQzFileRef((dir + "/missing.bin").c_str(), "missing.bin", FALSE));
             f.SetLong("n", 5L);
             EXPECT_EQ(f.SaveWithFiles((dir + "/embedded.qz").c_str()), qzSuccess);
             return dir + "/embedded.qz";
         }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::string file = c.pfnWrite(m_dir.Path());
        std::string original = QzReadFileBytes(file);
        // Offset 64 holds the kind byte, so a real stream is longer than 64 bytes. This stops the
        // comparison from passing on two empty or header-only files.
        ASSERT_GT(original.size(), 64u);
        // Compared inside EXPECT_TRUE, so a mismatch does not print both binary strings. The JSON
        // comparison that follows shows a readable difference instead, and needs the .packed file
        // this call leaves behind.
        EXPECT_TRUE(RoundTrip(file) == original);
        EXPECT_EQ(JsonOf(file + ".packed"), JsonOf(file));
    }
}

TEST_F(QzFrameToolTest, JsonShowsEveryValueWithItsType)
{
    nlohmann::json j = JsonOf(SaveEveryType(m_dir.Path()));
    EXPECT_EQ(j["kind"], "frame");
    EXPECT_EQ(j["files"], "paths");
    const nlohmann::json& slots = j["slots"];
    using nlohmann::json;
    EXPECT_EQ(SlotNamed(slots, "text"), json({{"name", "text"}, {"type", "String"}, {"value", "hello, world"}}));
    EXPECT_EQ(SlotNamed(slots, "utf8")["value"], "caf\xc3\xa9 \xe2\x9c\x93");
    // The base64 text stands for the bytes 63 61 66 e9, the four characters of the string
    // unchanged.
    EXPECT_EQ(SlotNamed(slots, "latin1")["value"], json({{"base64", "Y2Fm6Q=="}}));
    EXPECT_EQ(SlotNamed(slots, "byte"), json({{"name", "byte"}, {"type", "Byte"}, {"value", 200}}));
    EXPECT_EQ(SlotNamed(slots, "short")["value"], -12345);
    EXPECT_EQ(SlotNamed(slots, "yes")["value"], true);
    EXPECT_EQ(SlotNamed(slots, "no")["value"], false);
    EXPECT_EQ(SlotNamed(slots, "long_min")["value"], INT32_MIN);
    EXPECT_EQ(SlotNamed(slots, "float")["type"], "Float");
    // The text is compared, not the number: a float widened to double would print as
    // 0.10000000149011612. The tool has to write the short digits that still give back the same
    // float.
    EXPECT_EQ(SlotNamed(slots, "float")["value"].dump(), "0.1");
    // A comparison of numbers would accept 0.0 here, so the sign is checked in the text.
    EXPECT_EQ(SlotNamed(slots, "double_neg_zero")["value"].dump(), "-0.0");
    EXPECT_EQ(SlotNamed(slots, "date")["value"],
              json({{"year", 2026}, {"month", 12}, {"day", 21}, {"hour", 7}, {"minute", 5}, {"second", 59}}));
    // Eight base64 characters cover six bytes, here 00 to 05, the start of the buffer.
    EXPECT_EQ(SlotNamed(slots, "buff")["value"].get<std::string>().substr(0, 8), "AAECAwQF");
    EXPECT_EQ(SlotNamed(slots, "buff_empty")["value"], "");
    // The whole object is compared, which proves that no "value" member is present: an address
    // means nothing outside the process that stored it.
    EXPECT_EQ(SlotNamed(slots, "pointer"), json({{"name", "pointer"}, {"type", "Pointer"}}));
    EXPECT_EQ(SlotNamed(slots, "doc")["value"],
              json({{"path", m_dir.File("doc.txt")}, {"name", "doc.txt"}, {"named", true}, {"autodelete", false}}));
    EXPECT_EQ(SlotNamed(slots, "received")["value"]["named"], false);
    EXPECT_EQ(SlotNamed(slots, "received")["value"]["autodelete"], true);
    EXPECT_EQ(SlotNamed(slots, "a.b")["value"], 1);
    EXPECT_EQ(SlotNamed(slots, "007")["value"], "seven");
    int nPlaceholders = 0;
    for (const json& slot : slots) {
        // Counted in a loop because the placeholders share one name, and SlotNamed would return
        // just the first of them.
        if (slot["name"] == "$_") {
            EXPECT_EQ(slot, json({{"name", "$_"}, {"type", "Undefined"}}));
            ++nPlaceholders;
        }
    }
    EXPECT_EQ(nPlaceholders, 2);
    const json& order = SlotNamed(slots, "order");
    EXPECT_EQ(order["type"], "Frame");
    const json& lines = SlotNamed(order["slots"], "lines");
    // ASSERT, because the lines below index up to entry 2, and a const JSON array does not check
    // its bounds.
    ASSERT_EQ(lines["slots"].size(), 3u);
    EXPECT_FALSE(lines["slots"][0].contains("name"));
    EXPECT_EQ(lines["slots"][0]["slots"][0], json({{"name", "qty"}, {"type", "Long"}, {"value", 3}}));
    // In the nested braces the innermost pairs form an object and the braces around it an array,
    // so "slots" is an array of one Double entry.
    EXPECT_EQ(lines["slots"][2], json({{"type", "Array"}, {"slots", {{{"type", "Double"}, {"value", 2.5}}}}}));
    // An empty collection still has its "slots" member, as an empty array and not as null.
    EXPECT_EQ(SlotNamed(order["slots"], "none")["slots"], json::array());
}

// JSON written by hand, in any order, read from standard input: the kit loads what it says.
TEST_F(QzFrameToolTest, PackedJsonIsWhatTheKitLoads)
{
    // The members avoid the order the tool would print, and the values are easy to follow: "AAH/"
    // is the three bytes 00 01 ff. The File Ref is named and not autodelete, so the loaded frame
    // has no claim to delete its path.
    QzWriteFileBytes(m_dir.File("hand.json"), R"({"kind": "frame", "files": "paths", "slots": [
        {"name": "qty", "type": "Short", "value": -3},
        {"name": "order", "type": "Frame", "slots": [
            {"name": "lines", "type": "Array", "slots": [
                {"type": "Float", "value": 0.1}, {"type": "Bool", "value": true}]},
            {"name": "when", "type": "Date",
             "value": {"year": 2026, "month": 2, "day": 28, "hour": 23, "minute": 59, "second": 1}}]},
        {"name": "blob", "type": "Buff", "value": "AAH/"},
        {"name": "doc", "type": "File Ref",
         "value": {"path": "/nowhere/r.txt", "name": "report", "named": true, "autodelete": false}}]})");
    // Built by hand because Run has no way to feed standard input. The "-" in place of the JSON
    // file makes pack read from there; error output goes to the test's own stderr.
    std::string command = QzShellQuote(QZ_FRAME_TOOL) + " pack - " + QzShellQuote(m_dir.File("hand.qz")) + " <" +
                          QzShellQuote(m_dir.File("hand.json"));
    ASSERT_EQ(std::system(command.c_str()), 0);
    CQzFrame f;
    ASSERT_EQ(f.Load(m_dir.File("hand.qz").c_str()), qzSuccess);
    short nQty = 0;
    float fLine = 0;
    BOOL bLine = FALSE;
    CQzDateTime when;
    CQzBuffer blob;
    CQzFileRef doc;
    EXPECT_EQ(f.GetShort("qty", &nQty), qzSuccess);
    EXPECT_EQ(nQty, -3);
    EXPECT_EQ(f.GetFloat("order.lines.0", &fLine), qzSuccess);
    // Exact equality is intended: the JSON number 0.1 narrowed to float must give the same bits as
    // the literal 0.1f.
    EXPECT_EQ(fLine, 0.1f);
    EXPECT_EQ(f.GetBool("order.lines.1", &bLine), qzSuccess);
    EXPECT_EQ(bLine, TRUE);
    EXPECT_EQ(f.GetDate("order.when", &when), qzSuccess);
    EXPECT_EQ(when.Compare(CQzDateTime(2026, 2, 28, 23, 59, 1)), 0);
    EXPECT_EQ(f.GetBuff("blob", &blob), qzSuccess);
    // The explicit length keeps the leading zero byte from ending the data.
    EXPECT_TRUE(blob == CQzBuffer("\x00\x01\xff", 3));
    EXPECT_EQ(f.GetFileRef("doc", &doc), qzSuccess);
    EXPECT_EQ(doc.GetPath(), "/nowhere/r.txt");
    EXPECT_EQ(doc.GetName(), "report");
}

// Without "files" the JSON gives the stream the kit writes for a frame without File Refs;
// names that only the data level makes need --any-names.
TEST_F(QzFrameToolTest, PackWithoutFilesMemberAndWithAnyNames)
{
    CQzFrame f;
    f.SetLong("n", 5);
    ASSERT_EQ(f.Save(m_dir.File("kit.qz").c_str()), qzSuccess);
    QzWriteFileBytes(m_dir.File("short.json"), R"({"kind":"frame","slots":[{"name":"n","type":"Long","value":5}]})");
    SRun run = Run({"pack", m_dir.File("short.json"), m_dir.File("short.qz")});
    ASSERT_EQ(run.nExit, 0) << run.err;
    // Byte equality with the kit's own file is stronger than loading the result, since it also
    // covers the header and any flags in the stream.
    EXPECT_EQ(QzReadFileBytes(m_dir.File("short.qz")), QzReadFileBytes(m_dir.File("kit.qz")));

    QzWriteFileBytes(m_dir.File("odd.json"), R"({"kind":"frame","slots":[{"name":"a.b","type":"Long","value":1},{"name":"7","type":"Long","value":2}]})");
    // The first attempt must fail with the bad input code; the second differs from it in the
    // option alone, so the option is what lets both names through.
    EXPECT_EQ(Run({"pack", m_dir.File("odd.json"), m_dir.File("odd.qz")}).nExit, 4);
    run = Run({"pack", "--any-names", m_dir.File("odd.json"), m_dir.File("odd.qz")});
    ASSERT_EQ(run.nExit, 0) << run.err;
    // Slot 1 is the second one in odd.json, so this also checks that "7" was kept as a name in its
    // place and not taken as an index.
    EXPECT_EQ(JsonOf(m_dir.File("odd.qz"))["slots"][1]["name"], "7");
}

// JSON has no numbers for infinity and NaN, so they are written as texts. For a NaN the
// hexadecimal bits follow, eight digits for a float and sixteen for a double, so that pack can
// restore them exactly.
TEST_F(QzFrameToolTest, NonFiniteFloatsAreTextsWithTheirBits)
{
    CQzFrame f;
    FillFloats(f);
    ASSERT_EQ(f.Save(m_dir.File("floats.qz").c_str()), qzSuccess);
    nlohmann::json j = JsonOf(m_dir.File("floats.qz"));
    const nlohmann::json& floats = SlotNamed(j["slots"], "floats")["slots"];
    EXPECT_EQ(floats[9]["value"], "Infinity");
    EXPECT_EQ(floats[10]["value"], "-Infinity");
    EXPECT_EQ(floats[11]["value"], "NaN:7fc00000");
    // The payload added in FillFloats comes through; printing a standard NaN would give 7fc00000,
    // as in the entry before.
    EXPECT_EQ(floats[12]["value"], "NaN:7fc01234");
    EXPECT_EQ(SlotNamed(j["slots"], "doubles")["slots"][8]["value"], "NaN:7ff8000000000000");
}

// Compares the tool's output with a dump made in this process from the same file, so the expected
// text follows the kit when its dump format changes.
TEST_F(QzFrameToolTest, DumpPrintsTheKitsDumpText)
{
    std::string file = SaveEveryType(m_dir.Path());
    SRun run = Run({"dump", file});
    ASSERT_EQ(run.nExit, 0) << run.err;
    CQzFrame loaded;
    ASSERT_EQ(loaded.Load(file.c_str()), qzSuccess);
    CQzString strDump;
    loaded.Dump(strDump);
    CQzFileRef received;
    // The loaded reference has the file's unnamed and autodelete flags, which would delete
    // victim.txt when "loaded" is destroyed. They are changed after Dump, so that the expected
    // text still shows the flags as stored.
    loaded.GetFileRef("received", &received);
    received.GetFileRefData()->m_bNamed = TRUE;
    received.GetFileRefData()->m_bAutoDelete = FALSE;
    // Data addresses differ between the two processes.
    EXPECT_EQ(MaskAddresses(run.out), MaskAddresses(std::string(strDump)));
    // Checks one line literally, with its CRLF ending, so the test does not rest on the kit's
    // output alone.
    EXPECT_NE(run.out.find("\ttext : \"hello, world\" (String),\r\n"), std::string::npos);
}

// The dump shows nesting past its indentation limit, and collections of more than 500
// entries, as one line; the tool says so, and only then.
TEST_F(QzFrameToolTest, DumpSaysWhenItsTextIsCut)
{
    struct SCase {
        const char* pszName;
        void (*pfnFill)(CQzFrame& f);
        const char* pszWarning;  // null: no warning
    };
    // The shallow frame holds the cut message as an ordinary String value. It must cause no
    // warning, so the tool cannot simply search the dump text for those words.
    const SCase cases[] = {
        {"shallow", [](CQzFrame& f) { f.SetString("note", "Unable to display this collection"); }, nullptr},
        {"deep",
         [](CQzFrame& f) {
             // Forty repetitions after the first "a" give 41 names: 40 nested frames with the Long
             // in the innermost. The whole cut branch counts as one collection.
             std::string path = "a";
             for (int i = 0; i < 40; ++i)
                 path += ".a";
             f.SetLong(path.c_str(), 1);
         },
         "leaves out 1 collection(s)"},
        {"wide",
         [](CQzFrame& f) {
             // 501 slots are one more than the dump shows. The small frame "other" beside it is
             // printed in full and must not be counted, so the expected number stays 1.
             for (int i = 0; i < 501; ++i)
                 f.SetLong(("inner.n" + std::to_string(i)).c_str(), i);
             f.SetLong("other.n", 1);
         },
         "leaves out 1 collection(s)"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CQzFrame f;
        c.pfnFill(f);
        std::string file = m_dir.File(std::string(c.pszName) + ".qz");
        ASSERT_EQ(f.Save(file.c_str()), qzSuccess);
        SRun run = Run({"dump", file});
        // A cut dump is still a success; the notice goes to standard error and leaves the exit
        // code at 0.
        EXPECT_EQ(run.nExit, 0) << run.err;
        EXPECT_EQ(run.out.substr(0, 12), "{frame at 0x");
        // Without an expected warning the error output must be entirely empty, which also catches
        // a warning with other wording.
        if (c.pszWarning)
            EXPECT_NE(run.err.find(c.pszWarning), std::string::npos) << run.err;
        else
            EXPECT_EQ(run.err, "");
    }
}

TEST_F(QzFrameToolTest, DumpOfAnArrayFile)
{
    CQzArray a;
    a.Add(5L);
    ASSERT_EQ(a.Save(m_dir.File("a.qz").c_str()), qzSuccess);
    SRun run = Run({"dump", m_dir.File("a.qz")});
    ASSERT_EQ(run.nExit, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, 12), "[array at 0x");
    // Array entries are labelled by index where a frame shows the name, and the closing bracket
    // ends the text with nothing after it.
    EXPECT_NE(run.out.find("\t0 : 5 (Long),\r\n]\r\n"), std::string::npos);
}

// References decoded from a file carry the file's flags: an unnamed or autodelete one would
// delete the file it names when the tool's collection goes.
TEST_F(QzFrameToolTest, ReferencedFilesAreNeverDeleted)
{
    std::string file = SaveEveryType(m_dir.Path());
    // Written after SaveEveryType has returned, so the destruction of the frame there cannot touch
    // it. From here on just the tool runs could remove the file.
    QzWriteFileBytes(m_dir.File("victim.txt"), "keep me");
    for (const char* pszCommand : {"json", "dump"}) {
        SRun run = Run({pszCommand, file});
        EXPECT_EQ(run.nExit, 0) << run.err;
        EXPECT_EQ(QzReadFileBytes(m_dir.File("victim.txt")), "keep me") << pszCommand;
    }
    // The JSON carries "autodelete" true for victim.txt, so pack builds the same dangerous
    // reference from text and must leave the file alone as well.
    QzWriteFileBytes(m_dir.File("every.json"), Run({"json", file}).out);
    SRun pack = Run({"pack", "--any-names", m_dir.File("every.json"), m_dir.File("out.qz")});
    EXPECT_EQ(pack.nExit, 0) << pack.err;
    EXPECT_EQ(QzReadFileBytes(m_dir.File("victim.txt")), "keep me");
}

TEST_F(QzFrameToolTest, EmbeddedContentsShowInTheJson)
{
    QzWriteFileBytes(m_dir.File("attached.bin"), "abc");
    CQzFrame f;
    f.SetFileRef("attached", CQzFileRef(m_dir.File("attached.bin").c_str(), "attached.bin", FALSE));
    // Nothing writes missing.bin, so this reference is saved as an invalid one with no contents.
    f.SetFileRef("lost", CQzFileRef(m_dir.File("missing.bin").c_str(), "missing.bin", FALSE));
    ASSERT_EQ(f.SaveWithFiles(m_dir.File("e.qz").c_str()), qzSuccess);
    nlohmann::json j = JsonOf(m_dir.File("e.qz"));
    EXPECT_EQ(j["files"], "embedded");
    // In an embedded stream a reference shows its name and its contents, "YWJj" for "abc", and has
    // no path or flag members.
    EXPECT_EQ(SlotNamed(j["slots"], "attached")["value"],
              nlohmann::json({{"name", "attached.bin"}, {"contents", "YWJj"}}));
    // A file that could not be read is marked by a prefix on the name. The empty contents alone
    // would look the same as an empty file.
    EXPECT_EQ(SlotNamed(j["slots"], "lost")["value"],
              nlohmann::json({{"name", "$$JWQZInvalidFileRef$$missing.bin"}, {"contents", ""}}));
    // dump unpacks the embedded file for the kit, elsewhere than the current directory, and
    // takes it away again.
    SRun dump = Run({"dump", "e.qz"}, m_dir.Path());
    EXPECT_EQ(dump.nExit, 0) << dump.err;
    EXPECT_NE(dump.out.find("\tattached : "), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find(", attached.bin, not named, not autodelete (File Ref),"), std::string::npos);
    int nEntries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
        nEntries += entry.path().filename().string().rfind("tmp", 0) == 0;
    EXPECT_EQ(nEntries, 0);
}

// A stream cut inside embedded contents leaves nothing in the current directory.
TEST_F(QzFrameToolTest, DumpOfACutEmbeddedFileLeavesNoFileBehind)
{
    // The contents alone are longer than the 3000 bytes kept below, so the stream ends before they
    // are complete.
    QzWriteFileBytes(m_dir.File("big.bin"), std::string(5000, 'z'));
    CQzFrame f;
    f.SetFileRef("big", CQzFileRef(m_dir.File("big.bin").c_str(), "big.bin", FALSE));
    ASSERT_EQ(f.SaveWithFiles(m_dir.File("e.qz").c_str()), qzSuccess);
    // A directory of its own is needed for the exact listing at the end: the stdout and stderr
    // captures go to m_dir and would otherwise appear in it.
    std::filesystem::create_directory(m_dir.File("work"));
    QzWriteFileBytes(m_dir.File("work/cut.qz"), QzReadFileBytes(m_dir.File("e.qz")).substr(0, 3000));
    SRun run = Run({"dump", "cut.qz"}, m_dir.File("work"));
    EXPECT_EQ(run.nExit, 4) << run.err;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.File("work")))
        left.push_back(entry.path().filename().string());
    // Comparing the full list catches a leftover under any name, not just a "tmp" prefix.
    EXPECT_EQ(left, std::vector<std::string>{"cut.qz"});
}

TEST_F(QzFrameToolTest, UnreadableAndMalformedFilesAreRefused)
{
    std::string valid = QzReadFileBytes(SaveEveryType(m_dir.Path()));
    std::string wrongKind = valid;
    // The kind byte follows the 64 bytes of header; 1 means frame and 2 means array, so 7 is
    // invalid while the rest of the stream stays intact.
    wrongKind[64] = 7;
    struct SCase {
        const char* pszName;
        std::string bytes;  // "" leaves the file missing
        int nExit;
        const char* pszError;
        const char* pszCode;
    };
    // Exit code 3 stands for a file that cannot be opened and 4 for one whose contents are
    // refused. The cases are cut or changed at different places: inside the header, at the kind
    // byte, near the end and after it.
    const SCase cases[] = {
        {"missing", "", 3, "cannot open", "(qzOpenFileError)"},
        {"garbage", std::string(200, 'x'), 4, "not a serialized stream: no signature", "(qzBuffError)"},
        {"short", valid.substr(0, 30), 4, "not a serialized stream: shorter than its header", "(qzGenericError)"},
        {"truncated", valid.substr(0, valid.size() - 9), 4, "damaged or truncated stream", "(qzGenericError)"},
        {"wrong kind", wrongKind, 4, "kind byte 7 at offset 64 names neither 1 (frame) nor 2 (array)",
         "(qzTypeMismatch)"},
        {"trailing bytes", valid + "xyz", 4, "3 byte(s) after the end of the stream", "(qzInvalidSize)"},
    };
    for (const SCase& c : cases) {
        std::string file = m_dir.File(std::string(c.pszName) + ".qz");
        // The missing case has empty bytes, so no file is created for it.
        if (!c.bytes.empty())
            QzWriteFileBytes(file, c.bytes);
        for (const char* pszCommand : {"dump", "json"}) {
            SCOPED_TRACE(std::string(c.pszName) + " " + pszCommand);
            SRun run = Run({pszCommand, file});
            EXPECT_EQ(run.nExit, c.nExit);
            // Holds for the truncated and trailing bytes cases too, where the fault lies at the
            // very end: the tool must decode the whole stream before it prints anything.
            EXPECT_TRUE(run.out.empty());
            EXPECT_NE(run.err.find(file + ": "), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(c.pszError), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(c.pszCode), std::string::npos) << run.err;
        }
    }
    // A directory exists but cannot be read as a file, so it counts as an open failure, not as bad
    // contents.
    EXPECT_EQ(Run({"json", m_dir.Path()}).nExit, 3);
    EXPECT_EQ(Run({"dump", m_dir.Path()}).nExit, 3);
}

TEST_F(QzFrameToolTest, BadJsonIsRefusedAndNothingIsWritten)
{
    struct SCase {
        const char* pszJson;
        // Part of the message, starting with the route to the faulty member:
        // "slots[0].slots[0].name" is the name of the first slot inside the first slot.
        const char* pszError;
        // A value of the wrong JSON type and a value out of range have different codes: for a
        // Long, "5" and 1.5 give qzTypeMismatch, while 2147483648, one past the maximum, gives
        // qzInvalidParameter.
        const char* pszCode;
    };
    // Some inputs are wrong in ways that are easy to miss. "NaN:00000000" has the right form, but
    // its bits are zero and not a NaN; "YQBi" decodes to an "a", a zero byte and a "b"; "AB=C" has
    // padding in the middle; 1e39 fits a double but exceeds the largest float, about 3.4e38.
    const SCase cases[] = {
        {"{\"kind\": \"frame\", ", "not JSON", "(qzInvalidParameter)"},
        {"[]", "expected an object", "(qzTypeMismatch)"},
        {R"({"kind":"list","files":"paths","slots":[]})", "kind: expected \"frame\" or \"array\"", "(qzInvalidParameter)"},
        {R"({"kind":"frame","files":"paths"})", "missing member \"slots\"", "(qzMissingSlotValueError)"},
        {R"({"kind":"frame","files":"paths","slots":{}})", "slots: expected an array of slots", "(qzTypeMismatch)"},
        {R"({"kind":"frame","files":"paths","slots":[{"name":"n","type":"Long","value":"5"}]})",
         "slots[0].value: expected an integer from -2147483648 to 2147483647", "(qzTypeMismatch)"},
        {R"({"kind":"frame","files":"paths","slots":[{"name":"n","type":"Long","value":2147483648}]})",
         "slots[0].value: expected an integer", "(qzInvalidParameter)"},
        {R"({"kind":"frame","files":"paths","slots":[{"name":"n","type":"Long","value":1.5}]})",
         "slots[0].value: expected an integer", "(qzTypeMismatch)"},
        {R"({"kind":"frame","files":"paths","slots":[{"name":"n","type":"Byte","value":256}]})",
         "slots[0].value: expected an integer from 0 to 255", "(qzInvalidParameter)"},
        {R"({"kind":"frame","files":"paths","slots":[{"name":"n","type":"Integer","value":1}]})",
         "slots[0].type: unknown slot type \"Integer\"", "(qzSlotTypeNotSupported)"},
        {R"({"kind":"frame","files":"paths","slots":[{"type":"Long","value":1}]})",
         "slots[0]: missing member \"name\"", "(qzMissingSlotValueError)"},
        {R"({"kind":"frame","files":"paths","slots":[{"name":"n","type":"Long"}]})",
         "slots[0]: missing member \"value\"", "(qzMissingSlotValueError)"},
        {R"({"kind":"frame","files":"paths","slots":[{"name":"n","type":"Long","value":1,"unit":"kg"}]})",
         "slots[0]: unexpected member \"unit\"", "(qzInvalidParameter)"},
        {R"({"kind":"frame","files":"paths","slots":[{"name":"n","type":"Pointer","value":1}]})",
         "slots[0].value: a Pointer slot has no value", "(qzInvalidParameter)"},
        {R"({"kind":"frame","files":"paths","slots":[{"name":"n","type":"Float","value":1e39}]})",
         "slots[0].value: the number is beyond the range of a Float", "(qzInvalidParameter)"},
        {R"({"kind":"frame","files":"paths","slots":[{"name":"n","type":"Double","value":"NaN:zz"}]})",
         "slots[0].value: expected a number, \"Infinity\"", "(qzInvalidParameter)"},
        {R"({"kind":"frame","files":"paths","slots":[{"name":"n","type":"Float","value":"NaN:00000000"}]})",
         "slots[0].value: expected a number", "(qzInvalidParameter)"},
        {R"({"kind":"frame","files":"paths","slots":[{"name":"n","type":"Buff","value":"AB=C"}]})",
         "slots[0].value: not a canonical base64 text", "(qzInvalidParameter)"},
        {R"({"kind":"frame","files":"paths","slots":[{"name":{"base64":"YQBi"},"type":"Bool","value":true}]})",
         "slots[0].name: a text cannot hold a zero character", "(qzInvalidParameter)"},
        {R"({"kind":"frame","files":"paths","slots":[{"name":"d","type":"Date","value":{"year":2026}}]})",
         "slots[0].value: missing member \"month\"", "(qzMissingSlotValueError)"},
        {R"({"kind":"frame","files":"paths","slots":[{"name":"d","type":"Date","value":{"year":2026,"month":1,"day":1,"hour":0,"minute":0,"second":40000}}]})",
         "slots[0].value.second: expected an integer from -32768 to 32767", "(qzInvalidParameter)"},
        {R"({"kind":"frame","files":"paths","slots":[{"name":"7","type":"Long","value":1}]})",
         "slots[0].name: \"7\" is an index text, not a slot name", "(qzInvalidSlotName)"},
        {R"({"kind":"frame","slots":[{"name":"f","type":"Frame","slots":[{"name":"a.b","type":"Long","value":1}]}]})",
         "slots[0].slots[0].name: \"a.b\" holds a '.'", "(qzInvalidSlotName)"},
        {R"({"kind":"frame","files":"paths","slots":[{"name":"n","type":"Bool","value":1}]})",
         "slots[0].value: expected true or false", "(qzTypeMismatch)"},
        {R"({"kind":"frame","files":"paths","slots":[{"name":"n","type":"Long","value":1},{"name":"n","type":"Long","value":2}]})",
         "slots[1].name: the frame already has a slot named \"n\"", "(qzInvalidSlotName)"},
        {R"({"kind":"frame","files":"paths","slots":[{"name":"f","type":"Frame","slots":[{"type":"Long","value":1}]}]})",
         "slots[0].slots[0]: missing member \"name\"", "(qzMissingSlotValueError)"},
        {R"({"kind":"array","files":"paths","slots":[{"name":"a","type":"Long","value":1}]})",
         "slots[0]: unexpected member \"name\"", "(qzInvalidParameter)"},
        {R"({"kind":"frame","files":"paths","slots":[{"name":"r","type":"File Ref","value":{"name":"x","contents":""}}]})",
         "slots[0].value: unexpected member \"contents\"", "(qzInvalidParameter)"},
        {R"({"kind":"frame","files":"embedded","slots":[{"name":"r","type":"File Ref","value":{"name":"$$JWQZInvalidFileRef$$x","contents":"YQ=="}}]})",
         "slots[0].value.contents: a reference marked invalid carries no contents", "(qzInvalidParameter)"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszJson);
        QzWriteFileBytes(m_dir.File("in.json"), c.pszJson);
        // Packed without --any-names, which the cases with the names "7" and "a.b" need in order
        // to fail. All cases share one output name.
        SRun run = Run({"pack", m_dir.File("in.json"), m_dir.File("out.qz")});
        EXPECT_EQ(run.nExit, 4);
        EXPECT_NE(run.err.find(m_dir.File("in.json") + ": "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.pszError), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.pszCode), std::string::npos) << run.err;
        // No earlier case may have created the file either, so one wrong success makes the cases
        // after it fail here too.
        EXPECT_FALSE(std::filesystem::exists(m_dir.File("out.qz")));
    }
    // 300 frames inside each other exceed the limit of 256. Every level is closed properly and the
    // last "]}" closes the top frame, so the text is valid JSON and the depth is the sole reason
    // to refuse it.
    std::string deep = R"({"kind":"frame","files":"paths","slots":[)";
    for (int i = 0; i < 300; ++i)
        deep += R"({"name":"f","type":"Frame","slots":[)";
    for (int i = 0; i < 300; ++i)
        deep += "]}";
    QzWriteFileBytes(m_dir.File("deep.json"), deep + "]}");
    SRun run = Run({"pack", m_dir.File("deep.json"), m_dir.File("out.qz")});
    EXPECT_EQ(run.nExit, 4);
    EXPECT_NE(run.err.find("nested deeper than 256 levels"), std::string::npos) << run.err;
}

TEST_F(QzFrameToolTest, PackOfAMissingJsonOrToAnUnwritablePlace)
{
    // An unreadable input gives 3, as for dump and json; failing to write the output has its own
    // code, 5.
    SRun missing = Run({"pack", m_dir.File("none.json"), m_dir.File("out.qz")});
    EXPECT_EQ(missing.nExit, 3);
    EXPECT_NE(missing.err.find("none.json: cannot read (qzOpenFileError)"), std::string::npos) << missing.err;
    QzWriteFileBytes(m_dir.File("ok.json"), R"({"kind":"frame","files":"paths","slots":[]})");
    // The JSON is valid and the parent directories do not exist, so the failure can come from
    // writing alone.
    SRun unwritable = Run({"pack", m_dir.File("ok.json"), m_dir.File("no/such/dir/out.qz")});
    EXPECT_EQ(unwritable.nExit, 5);
    EXPECT_NE(unwritable.err.find("out.qz: cannot write (qzOpenFileError)"), std::string::npos) << unwritable.err;
}

TEST_F(QzFrameToolTest, UsageAndHelp)
{
    struct SCase {
        std::vector<std::string> args;
        int nExit;
        const char* pszText;  // on standard output for 0, else on standard error
    };
    // Mistakes in the command line give 2. The files named here do not exist, so the argument
    // checks must come before any file is opened. Asking for help wins over the missing FILE
    // argument, and --any-names belongs to pack alone.
    const SCase cases[] = {
        {{}, 2, "no command given"},
        {{"frob", "x"}, 2, "unknown command \"frob\""},
        {{"dump"}, 2, "dump: expected 1 argument(s), got 0"},
        {{"pack", "a.json"}, 2, "pack: expected 2 argument(s), got 1"},
        {{"json", "a", "b"}, 2, "json: expected 1 argument(s), got 2"},
        {{"--help"}, 0, "Usage: qzframe COMMAND"},
        {{"dump", "--help"}, 0, "Usage: qzframe dump FILE"},
        {{"json", "-h"}, 0, "Usage: qzframe json FILE"},
        {{"pack", "--help"}, 0, "Usage: qzframe pack [--any-names] JSON OUT"},
        {{"dump", "--any-names", "x"}, 2, "dump: unknown option \"--any-names\""},
        {{"--version"}, 0, "qzframe 1."},
    };
    for (const SCase& c : cases) {
        SRun run = Run(c.args);
        EXPECT_EQ(run.nExit, c.nExit) << c.pszText;
        // Requested text such as help goes to standard output and complaints go to standard error,
        // so looking in one stream also checks that the text was sent to the right place.
        EXPECT_NE((c.nExit == 0 ? run.out : run.err).find(c.pszText), std::string::npos)
            << run.out << run.err;
    }
}

}  // namespace
