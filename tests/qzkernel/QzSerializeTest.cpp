// The serialized stream byte by byte: element encodings, block cutting, the placeholder, wide
// strings, file references both ways, and decoding of broken and hostile streams.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/platform/QzTestPlatform.h"
#include "QzStreamTestUtil.h"
#include "common/QzTestUtil.h"
#include "qzkernel/QzArray.h"
#include "qzkernel/QzFileRef.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzGenericHeader.h"

using namespace qzstream;

namespace {

// Goes through ConvertToBuffer, so file references travel by path and not with their contents. The
// check is EXPECT_EQ because gtest's ASSERT macros return without a value and cannot be used in a
// function that returns a string.
std::string Encode(CQzCollection& c)
{
    CQzBuffer b;
    EXPECT_EQ(qzSuccess, c.ConvertToBuffer(b));
    return Bytes(b);
}

// Counts directory entries of every kind, without descending into subdirectories. The tests use it
// to prove that a failed read leaves nothing in the file directory.
size_t FileCount(const std::string& dir)
{
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(dir); it != std::filesystem::directory_iterator(); ++it)
        ++n;
    return n;
}

// A frame holding a Buff of nBytes bytes under "b": its stream is 81 + nBytes bytes long.
CQzFrame FrameWithBuff(long nBytes)
{
    // The 81 bytes are 64 of header, 1 for the collection kind, 4 for the element count, 7 for the
    // name "b" (form byte, length, letter and terminator), 1 for the type and 4 for the Buff
    // length.
    CQzFrame f;
    std::string bytes(static_cast<size_t>(nBytes), 'x');
    // The bytes step by 7, so neighbouring values differ and a lost or repeated byte shifts the
    // pattern and shows in the comparison.
    for (long i = 0; i < nBytes; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>(i * 7);
    f.SetBuff("b", CQzBuffer(bytes.data(), nBytes));
    return f;
}

TEST(QzSerialize, FrameWithOneLongIs81Bytes)
{
    CQzFrame f;
    f.SetLong("n", 5);
    // The files flag is 1 although the frame holds no file. FileRefByPathCarriesPathNameAndFlags
    // shows the case where it is 0: a reference written as a path.
    std::string expected = Header(1) + '\x01' + Le32(1) + Text("n") + '\x05' + Le32(5);
    ASSERT_EQ(81u, expected.size());
    EXPECT_EQ(expected, Encode(f));
}

TEST(QzSerialize, EmptyFrameIsOneLastBlockOf69Bytes)
{
    CQzFrame f;
    CQzRecordingPutBlock block(2048, FALSE, FALSE);
    ASSERT_EQ(qzSuccess, f.WriteToBlock(block));
    // An empty collection still writes its kind and a count of zero: 64 + 1 + 4 = 69 bytes. They
    // fit in one block, which must therefore be marked as the last one.
    EXPECT_EQ(Header(1) + '\x01' + Le32(0), block.m_strBytes);
    ASSERT_EQ(1u, block.m_blocks.size());
    EXPECT_EQ(std::make_pair(69L, true), block.m_blocks[0]);
}

TEST(QzSerialize, BlocksOf2048AreCutAndReadBackInTheSameViews)
{
    // Subtracting the 81 bytes of overhead makes the whole stream exactly 5000 bytes long, which
    // cuts into 2048 + 2048 + 904.
    CQzFrame f = FrameWithBuff(5000 - 81);
    CQzRecordingPutBlock block(2048, FALSE, FALSE);
    ASSERT_EQ(qzSuccess, f.WriteToBlock(block));
    std::vector<std::pair<long, bool>> expected = {{2048, false}, {2048, false}, {904, true}};
    EXPECT_EQ(expected, block.m_blocks);

    CQzCountingGetBlock reader(Buffer(block.m_strBytes));
    CQzFrame back;
    ASSERT_EQ(qzSuccess, back.ReadFromBlock(reader));
    // The reader has the whole stream in one buffer but must still step through it in the sizes
    // the writer cut, not take it as one view.
    EXPECT_EQ((std::vector<long>{2048, 2048, 904}), reader.m_views);
    CQzBuffer b;
    ASSERT_EQ(qzSuccess, back.GetBuff("b", &b));
    CQzBuffer original;
    f.GetBuff("b", &original);
    EXPECT_TRUE(b == original);
}

TEST(QzSerialize, StreamOfTwoFullBlocksEndsWithTheSecond)
{
    // The stream is exactly 4096 bytes. The writer may not send the second full block as an
    // ordinary one and then add an empty last block, so it has to know that nothing follows before
    // it marks that block.
    CQzFrame f = FrameWithBuff(4096 - 81);
    CQzRecordingPutBlock block(2048, FALSE, FALSE);
    ASSERT_EQ(qzSuccess, f.WriteToBlock(block));
    std::vector<std::pair<long, bool>> expected = {{2048, false}, {2048, true}};
    EXPECT_EQ(expected, block.m_blocks);
}

// The final block carries the last flag even when the stream ends with a write of nothing on
// a block boundary (an empty Buff, or file contents of a whole number of pieces).
TEST(QzSerialize, LastFlagGoesWithTheFinalBytes)
{
    QzTempDir dir;
    QzWriteFileBytes(dir.File("whole.bin"), std::string(2048, 'w'));
    CQzFrame emptyBuff;
    emptyBuff.SetBuff("b", CQzBuffer());
    CQzFrame wholeFile;
    wholeFile.SetFileRef("f", CQzFileRef(dir.File("whole.bin").c_str(), "whole.bin", FALSE));
    struct Case {
        const char* pszName;
        CQzFrame* pFrame;
        BOOL bWithFiles;
    } cases[] = {{"empty Buff", &emptyBuff, FALSE}, {"file of 2048 bytes", &wholeFile, TRUE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The first pass uses a block far larger than the stream, only to learn the length. The
        // second pass uses a block of exactly that length, so the data fills it to the brim and
        // the write of nothing comes at the boundary.
        CQzRecordingPutBlock sizing(1 << 16, FALSE, c.bWithFiles);
        ASSERT_EQ(qzSuccess, c.pFrame->WriteToBlock(sizing));
        long nLength = static_cast<long>(sizing.m_strBytes.size());
        CQzRecordingPutBlock exact(nLength, FALSE, c.bWithFiles);
        ASSERT_EQ(qzSuccess, c.pFrame->WriteToBlock(exact));
        ASSERT_EQ(1u, exact.m_blocks.size());
        EXPECT_EQ(std::make_pair(nLength, true), exact.m_blocks[0]);
    }
}

TEST(QzSerialize, StreamedBlockAnnouncesFilesFromTheStart)
{
    CQzFrame f;
    // The path need not exist: the flag sits in the header, and a streamed block may already be on
    // its way before the writer reaches the first file reference, so it cannot be set afterwards.
    f.SetFileRef("f", CQzFileRef("/nonexistent/a", "a", FALSE));
    CQzRecordingPutBlock block(2048, TRUE, TRUE);
    ASSERT_EQ(qzSuccess, f.WriteToBlock(block));
    EXPECT_EQ('\x01', block.m_strBytes[CQzGenericHeader::FILES_FLAG_OFFSET]);
}

TEST(QzSerialize, PrivateSlotsTravelAsPlaceholders)
{
    // A name beginning with "$_" is private, "$_" itself included, while a lone "$" is an ordinary
    // name. Both private slots are replaced by the same placeholder, whatever their type or value.
    CQzFrame f;
    f.SetLong("$_tmp", 7);
    f.SetString("$_", "hidden");
    f.SetString("$", "shown");
    std::string bytes = Encode(f);
    std::string placeholder = Text("$_") + '\x0c' + '\0';
    size_t nFirst = bytes.find(placeholder);
    ASSERT_NE(std::string::npos, nFirst);
    EXPECT_NE(std::string::npos, bytes.find(placeholder, nFirst + 1));
    EXPECT_EQ(std::string::npos, bytes.find("$_tmp"));
    EXPECT_EQ(std::string::npos, bytes.find("hidden"));
    // The count follows 64 header bytes and the kind byte. It includes the placeholders, so a
    // reader must consume them as elements: 3 are announced, 2 are dropped and only "$" is stored.
    EXPECT_EQ(Le32(3), bytes.substr(65, 4));

    CQzFrame back;
    ASSERT_EQ(qzSuccess, back.ConvertFromBuffer(Buffer(bytes)));
    EXPECT_EQ(1, back.GetCount());
    CQzString s;
    EXPECT_EQ(qzSuccess, back.GetString("$", &s));
    EXPECT_STREQ("shown", s);
}

// Every slot type through a buffer and through a file, nesting included.
class QzRoundTrip : public ::testing::TestWithParam<bool> {
protected:
    // The parameter picks the route: false encodes to a buffer, true saves to a file and loads it.
    // A failed save returns its own code at once, so the loading of an absent file cannot hide the
    // cause.
    long RoundTrip(CQzFrame& f, CQzFrame& back)
    {
        if (!GetParam())
            return back.ConvertFromBuffer(Buffer(Encode(f)));
        std::string path = m_dir.File("frame.qz");
        long nCode = f.Save(path.c_str());
        return nCode != qzSuccess ? nCode : back.Load(path.c_str());
    }
    QzTempDir m_dir;
};

TEST_P(QzRoundTrip, EverySlotTypeComesBack)
{
    CQzFrame f;
    f.SetString("s", "text");
    f.SetString("empty", "");
    f.SetByte("b", 200);
    f.SetShort("h", -12345);
    f.SetBool("t", TRUE);
    // Written as a subtraction because 2147483648 would not fit a 32-bit long before the minus
    // sign is applied. It gives the lowest value that the four bytes of a long can carry.
    f.SetLong("n", -2147483647L - 1);
    f.SetFloat("f", 0.1f);
    f.SetDouble("d", 0.1);
    // The seven arguments are year, month, day of week, day, hour, minute and second. The 3 is
    // there to show that the day of week does not travel: after reading, m_nDayOfWeek is 0 while
    // the date and time are equal.
    f.SetDate("w", CQzDateTime(2024, 2, 3, 29, 23, 59, 58));
    f.SetBuff("u", CQzBuffer("\0\1\2\3", 4));
    f.SetBuff("u0", CQzBuffer());
    // An address has no meaning outside its process, so the slot survives but its value comes back
    // null. The variable p below starts out non-null to prove that GetPointer really writes the
    // null.
    f.SetPointer("p", &f);
    // The dotted paths create what lies between: "sub" becomes a frame and "list" an array whose
    // elements 0 and 1 have different types.
    f.SetLong("sub.list.0", 1);
    f.SetString("sub.list.1.k", "v");
    f.SetEmptyArray("sub.none");
    f.SetFileRef("r", CQzFileRef("/data/r.txt", "report", FALSE));

    CQzFrame back;
    ASSERT_EQ(qzSuccess, RoundTrip(f, back));
    EXPECT_EQ(f.GetCount(), back.GetCount());
    CQzString s;
    BYTE by = 0;
    short h = 0;
    BOOL t = FALSE;
    long n = 0;
    float fl = 0;
    double d = 0;
    CQzDateTime w;
    CQzBuffer u;
    void* p = &n;
    EXPECT_EQ(qzSuccess, back.GetString("s", &s));
    EXPECT_STREQ("text", s);
    EXPECT_EQ(qzSuccess, back.GetString("empty", &s));
    EXPECT_STREQ("", s);
    EXPECT_EQ(qzSuccess, back.GetByte("b", &by));
    EXPECT_EQ(200, by);
    EXPECT_EQ(qzSuccess, back.GetShort("h", &h));
    EXPECT_EQ(-12345, h);
    EXPECT_EQ(qzSuccess, back.GetBool("t", &t));
    EXPECT_EQ(TRUE, t);
    EXPECT_EQ(qzSuccess, back.GetLong("n", &n));
    EXPECT_EQ(-2147483647L - 1, n);
    EXPECT_EQ(qzSuccess, back.GetFloat("f", &fl));
    // Exact equality is right here, since the value is carried in its binary form and never passes
    // through decimal text.
    EXPECT_EQ(0.1f, fl);
    EXPECT_EQ(qzSuccess, back.GetDouble("d", &d));
    EXPECT_EQ(0.1, d);
    EXPECT_EQ(qzSuccess, back.GetDate("w", &w));
    EXPECT_EQ(0, w.Compare(CQzDateTime(2024, 2, 29, 23, 59, 58)));
    EXPECT_EQ(0, w.m_nDayOfWeek);
    EXPECT_EQ(qzSuccess, back.GetBuff("u", &u));
    EXPECT_EQ(std::string("\0\1\2\3", 4), Bytes(u));
    EXPECT_EQ(qzSuccess, back.GetBuff("u0", &u));
    EXPECT_EQ(0, u.GetLength());
    EXPECT_EQ(qzSuccess, back.GetPointer("p", &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(qzSuccess, back.GetLong("sub.list.0", &n));
    EXPECT_EQ(1, n);
    EXPECT_EQ(qzSuccess, back.GetString("sub.list.1.k", &s));
    EXPECT_STREQ("v", s);
    CQzArray none;
    EXPECT_EQ(qzSuccess, back.GetArray("sub.none", &none));
    EXPECT_EQ(0, none.GetCount());
    CQzFileRef r;
    EXPECT_EQ(qzSuccess, back.GetFileRef("r", &r));
    EXPECT_STREQ("/data/r.txt", r.GetPath());
    EXPECT_STREQ("report", r.GetName());
}

TEST_P(QzRoundTrip, NestedCollectionsTakeTheParentsFileDirectory)
{
    CQzFrame f;
    f.SetLong("a.b.0", 1);
    CQzFrame back;
    // The directory is not part of the stream. It has to be set before reading, because nested
    // collections take it from their parent while they are being built.
    ASSERT_EQ(qzSuccess, back.SetFileDirectory(m_dir.Path().c_str()));
    ASSERT_EQ(qzSuccess, RoundTrip(f, back));
    CQzFrame a;
    CQzArray b;
    ASSERT_EQ(qzSuccess, back.GetFrame("a", &a));
    ASSERT_EQ(qzSuccess, back.GetArray("a.b", &b));
    EXPECT_STREQ(m_dir.Path().c_str(), a.GetFileDirectory());
    EXPECT_STREQ(m_dir.Path().c_str(), b.GetFileDirectory());
}

TEST_P(QzRoundTrip, ArrayKeepsItsOrder)
{
    CQzArray a;
    for (long i = 0; i < 50; ++i)
        a.Add(i * 3);
    CQzArray back;
    if (GetParam()) {
        std::string path = m_dir.File("array.qz");
        ASSERT_EQ(qzSuccess, a.Save(path.c_str()));
        ASSERT_EQ(qzSuccess, back.Load(path.c_str()));
    } else {
        ASSERT_EQ(qzSuccess, back.ConvertFromBuffer(Buffer(Encode(a))));
    }
    ASSERT_EQ(50, back.GetCount());
    for (long i = 0; i < 50; ++i) {
        // The stored values are three times the index and n restarts at -1, so neither a swapped
        // element nor an output left unwritten can pass.
        long n = -1;
        EXPECT_EQ(qzSuccess, back.GetAt(i, &n));
        EXPECT_EQ(i * 3, n);
    }
}

INSTANTIATE_TEST_SUITE_P(BufferAndFile, QzRoundTrip, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "File" : "Buffer";
                         });

TEST(QzSerialize, WideStringsDecodeAsUtf16)
{
    // Wide text is converted to the multibyte encoding of the current locale, and the expected
    // strings are UTF-8. The C locale is put back at the end because the setting holds for the
    // whole process.
    ASSERT_TRUE(QzTestSetUtf8Locale());
    // "ab", U+00E9 and U+1F600 as a surrogate pair, a terminator, then units after it.
    const unsigned char units[] = {'a', 0, 'b', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0, 'z', 0};
    std::string wide(reinterpret_cast<const char*>(units), sizeof(units));
    CQzFrame f;
    // The first zero is the string type and the second the wide form; the length counts bytes,
    // here 14 for seven units. D83D and DE00 combine into U+1F600, four bytes in UTF-8, and the
    // "z" after the terminator is dropped.
    ASSERT_EQ(qzSuccess, f.ConvertFromBuffer(Buffer(FrameOf("w", std::string(1, '\0') + '\0' +
                                                                    Le32(sizeof(units)) + wide))));
    CQzString s;
    ASSERT_EQ(qzSuccess, f.GetString("w", &s));
    EXPECT_STREQ("ab\xC3\xA9\xF0\x9F\x98\x80", s);
    // The form of the example: length 6, "ab" and the terminator; and an odd last byte.
    ASSERT_EQ(qzSuccess, f.ConvertFromBuffer(Buffer(FrameOf("w", std::string(2, '\0') + Le32(6) +
                                                                    std::string("a\0b\0\0\0", 6)))));
    ASSERT_EQ(qzSuccess, f.GetString("w", &s));
    EXPECT_STREQ("ab", s);
    ASSERT_EQ(qzSuccess, f.ConvertFromBuffer(Buffer(FrameOf("w", std::string(2, '\0') + Le32(3) +
                                                                    std::string("a\0b", 3)))));
    // Three bytes make one whole unit, "a", and half of another. The half is ignored and the
    // string ends without a terminator of its own.
    ASSERT_EQ(qzSuccess, f.GetString("w", &s));
    EXPECT_STREQ("a", s);
    // Lone surrogates become U+FFFD.
    ASSERT_EQ(qzSuccess, f.ConvertFromBuffer(Buffer(FrameOf("w", std::string(2, '\0') + Le32(6) +
                                                                    std::string("\x00\xD8x\0\x00\xDC", 6)))));
    // The units are D800, "x" and DC00. Neither surrogate has its partner next to it, so each is
    // replaced separately, and the "x" after the high one must not be swallowed as part of a pair.
    ASSERT_EQ(qzSuccess, f.GetString("w", &s));
    EXPECT_STREQ("\xEF\xBF\xBDx\xEF\xBF\xBD", s);
    QzTestSetCLocale();
}

TEST(QzSerialize, NarrowTextStopsAtItsFirstTerminatorOrItsLength)
{
    // Form byte 1 marks narrow text. Its length is an upper bound: with 5 announced, reading ends
    // at the zero after "ab"; with 3 announced and no zero, all of "xyz" is taken and nothing
    // beyond it is touched.
    CQzFrame f;
    ASSERT_EQ(qzSuccess, f.ConvertFromBuffer(Buffer(FrameOf("s", std::string(1, '\0') + '\x01' +
                                                                    Le32(5) + std::string("ab\0cd", 5)))));
    CQzString s;
    ASSERT_EQ(qzSuccess, f.GetString("s", &s));
    EXPECT_STREQ("ab", s);
    ASSERT_EQ(qzSuccess, f.ConvertFromBuffer(Buffer(FrameOf("s", std::string(1, '\0') + '\x01' +
                                                                    Le32(3) + "xyz"))));
    ASSERT_EQ(qzSuccess, f.GetString("s", &s));
    EXPECT_STREQ("xyz", s);
}

// One stream that must be refused, the label shown when a check fails, and the exact error code
// the reader has to return.
struct BrokenCase {
    const char* pszName;
    std::string strBytes;
    long nCode;
};

TEST(QzSerialize, BrokenStreamsAreRefused)
{
    std::string valid = FrameOf("n", '\x05' + Le32(5));
    // The codes follow the kind of damage. Input that ends too early, or a type or string form
    // that is not known, gives qzGenericError; a wrong signature, a negative length, or contents
    // behind an invalid reference gives qzBuffError; a collection kind other than a frame gives
    // qzTypeMismatch. Strings with zero bytes are built with an explicit length, because a plain
    // literal would end at the first zero.
    const BrokenCase cases[] = {
        {"empty input", "", qzGenericError},
        {"header cut short", valid.substr(0, 40), qzGenericError},
        {"bad signature", "$QZBUFFEX$" + valid.substr(10), qzBuffError},
        {"array kind read into a frame", Header() + '\x02' + Le32(0), qzTypeMismatch},
        {"unknown kind", Header() + '\x07' + Le32(0), qzTypeMismatch},
        {"type code 1", FrameOf("x", std::string("\x01\0", 2)), qzGenericError},
        {"type code 13", FrameOf("x", std::string("\x0d\0", 2)), qzGenericError},
        {"type code 16", FrameOf("x", std::string("\x10", 1) + std::string(8, '\0')), qzGenericError},
        {"type code 200", FrameOf("x", std::string("\xc8\0", 2)), qzGenericError},
        {"string form 2", Header() + '\x01' + Le32(1) + "\x02" + Le32(2) + std::string("n\0\x05", 3) + Le32(5), qzGenericError},
        {"negative name length", Header() + '\x01' + Le32(1) + "\x01" + Le32(-2) + "n", qzBuffError},
        {"negative text length", FrameOf("s", std::string("\0\x01", 2) + Le32(-1)), qzBuffError},
        {"negative Buff length", FrameOf("u", "\x09" + Le32(-100)), qzBuffError},
        {"negative file size", Header(1) + '\x01' + Le32(1) + Text("f") + '\x0e' + Text("a") + Le32(-1), qzBuffError},
        {"contents after an invalid reference", Header(1) + '\x01' + Le32(1) + Text("f") + '\x0e' +
                                                     Text(QZ_INVALID_FILEREF_MARKER "a") + Le32(3) + "abc", qzBuffError},
        {"Buff of 2 GB in a short stream", FrameOf("u", "\x09" + Le32(0x7ffffff0) + std::string(20, 'x')), qzGenericError},
        {"text of 2 GB in a short stream", FrameOf("s", std::string("\0\x01", 2) + Le32(0x7ffffff0) + "abc"), qzGenericError},
        {"file of 2 GB in a short stream", Header(1) + '\x01' + Le32(1) + Text("f") + '\x0e' + Text("a") + Le32(0x7ffffff0) + "abc", qzGenericError},
        {"count larger than the elements", Header() + '\x01' + Le32(2) + Text("n") + '\x05' + Le32(5), qzGenericError},
    };
    QzTempDir dir;
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CQzFrame f;
        ASSERT_EQ(qzSuccess, f.SetFileDirectory(dir.Path().c_str()));
        EXPECT_EQ(c.nCode, f.ConvertFromBuffer(Buffer(c.strBytes)));
        // A reference with contents is received into a new file here, so a read that fails
        // halfway, as in the 2 GB file case, must also remove what it has begun.
        EXPECT_EQ(0u, FileCount(dir.Path()));
    }
}

TEST(QzSerialize, FrameStreamIntoAnArrayIsATypeMismatch)
{
    CQzFrame f;
    f.SetLong("n", 5);
    CQzArray a;
    // The kind byte is compared with the collection being filled, so the refusal works in this
    // direction too, not only for an array stream read into a frame.
    EXPECT_EQ(qzTypeMismatch, a.ConvertFromBuffer(Buffer(Encode(f))));
}

TEST(QzSerialize, NegativeOrZeroCountIsAnEmptyBody)
{
    // Unlike a negative length, which is refused, a negative count just means no elements. The
    // last value is the lowest 32-bit integer, where negating the count would overflow.
    for (int32_t nCount : {0, -1, -2147483647 - 1}) {
        CQzFrame f;
        EXPECT_EQ(qzSuccess, f.ConvertFromBuffer(Buffer(Header() + '\x01' + Le32(nCount))));
        EXPECT_EQ(0, f.GetCount());
    }
}

// Every prefix of a stream holding every element type, embedded file included, fails and
// leaves no received file behind.
TEST(QzSerialize, EveryTruncationFailsAndLeavesNoFile)
{
    // Sources and received files live apart, so the final count covers only what the failed reads
    // left behind.
    QzTempDir source;
    QzTempDir received;
    QzWriteFileBytes(source.File("a.txt"), "contents of a");
    CQzFrame f;
    f.SetString("s", "text");
    f.SetLong("sub.n", 1);
    f.SetFileRef("sub.f", CQzFileRef(source.File("a.txt").c_str(), "a.txt", FALSE));
    f.SetBuff("u", CQzBuffer("bytes", 5));
    f.SetDate("w", CQzDateTime(2020, 1, 2, 3, 4, 5));
    CQzBuffer whole;
    ASSERT_EQ(qzSuccess, f.ConvertToBufferWithFiles(whole));
    std::string bytes = Bytes(whole);
    // The loop stops one short of the full size, since the complete stream would succeed. Each
    // prefix is read twice: from a buffer whose end is known, and in blocks of 7 bytes, where the
    // end shows only when the next block does not come.
    for (size_t n = 0; n < bytes.size(); ++n) {
        CQzFrame back;
        back.SetFileDirectory(received.Path().c_str());
        EXPECT_NE(qzSuccess, back.ConvertFromBuffer(Buffer(bytes.substr(0, n)))) << n;
        CQzTrickleGetBlock trickle(bytes.substr(0, n), 7);
        CQzFrame trickled;
        trickled.SetFileDirectory(received.Path().c_str());
        EXPECT_NE(qzSuccess, trickled.ReadFromBlock(trickle)) << n;
    }
    EXPECT_EQ(0u, FileCount(received.Path()));
}

// A reader that cannot tell how much follows grows a large value as its bytes arrive.
TEST(QzSerialize, ValuesGrowAsTheirBytesArrive)
{
    // Both values are many times larger than the 2048-byte blocks, so each has to be put together
    // from a long run of blocks.
    CQzFrame f = FrameWithBuff(300000);
    f.SetString("s", std::string(100000, 'q').c_str());
    std::string bytes = Encode(f);
    CQzTrickleGetBlock trickle(bytes, 2048);
    CQzFrame back;
    ASSERT_EQ(qzSuccess, back.ReadFromBlock(trickle));
    CQzBuffer a;
    CQzBuffer b;
    f.GetBuff("b", &a);
    back.GetBuff("b", &b);
    EXPECT_TRUE(a == b);
    CQzString s;
    ASSERT_EQ(qzSuccess, back.GetString("s", &s));
    EXPECT_EQ(100000, s.GetLength());

    // The stream announces almost 2 GB but brings 20 bytes. This reader cannot compare the length
    // with what remains, so it must fail when the input ends, without first reserving the
    // announced size.
    CQzTrickleGetBlock hostile(FrameOf("u", "\x09" + Le32(0x7ffffff0) + std::string(20, 'x')), 2048);
    CQzFrame refused;
    EXPECT_EQ(qzGenericError, refused.ReadFromBlock(hostile));
}

// Names are read where they lie in a block; a reader that replaces its blocks must keep each
// name whole while its value comes in the next blocks. Every block size from 1 byte puts the
// cut at every place of names and values of every length.
TEST(QzSerialize, NamesSurviveTheirBlockBeingReplaced)
{
    CQzFrame f;
    for (int i = 0; i < 40; ++i) {
        // Filler of 0 to 12 letters varies the length and the number keeps the names unique: 14
        // gives "n", one "o" and "14", so "no14". Value types take turns by i % 3: a long, a
        // string of 0 to 16 characters, or a Buff holding the name's own bytes.
        std::string name = "n" + std::string(static_cast<size_t>(i % 13), static_cast<char>('a' + i % 26)) + std::to_string(i);
        if (i % 3 == 0)
            ASSERT_EQ(qzSuccess, f.SetLong(name.c_str(), i));
        else if (i % 3 == 1)
            ASSERT_EQ(qzSuccess, f.SetString(name.c_str(), std::string(static_cast<size_t>(i % 17), 'v').c_str()));
        else
            ASSERT_EQ(qzSuccess, f.SetBuff(name.c_str(), CQzBuffer(name.data(), static_cast<long>(name.size()))));
    }
    std::string bytes = Encode(f);
    // With 1 byte per block, every length and every name is split; 64 lets several short elements
    // share a block, so the cut falls between them as well as inside them.
    for (long nBlock : {1L, 2L, 3L, 5L, 7L, 11L, 16L, 23L, 64L}) {
        CQzTrickleGetBlock trickle(bytes, nBlock);
        CQzFrame back;
        ASSERT_EQ(qzSuccess, back.ReadFromBlock(trickle)) << nBlock;
        ASSERT_EQ(f.GetCount(), back.GetCount()) << nBlock;
        CQzString sName;
        CQzSlot* pSlot = nullptr;
        // Each slot is looked up by name in the frame read back, so the test does not depend on
        // both frames listing their slots in the same order.
        for (POSITION pos = f.GetStartPosition(); pos;) {
            f.GetNextAssoc(pos, sName, pSlot);
            CQzSlot* pBack = nullptr;
            ASSERT_EQ(qzSuccess, back.Lookup(sName, &pBack)) << nBlock << " " << sName;
            // Buffs are compared by their contents; the other slot types go through Compare, which
            // returns 0 for equal values.
            if (pSlot->GetType() == qzSlotBuff)
                EXPECT_TRUE(pSlot->GetBuff() == pBack->GetBuff()) << nBlock << " " << sName;
            else
                EXPECT_EQ(0, pSlot->Compare(*pBack)) << nBlock << " " << sName;
        }
    }
}

// A chain of frames nDepth levels deep, the top one included.
CQzFrame Chain(int nDepth)
{
    CQzFrame top;
    // Copying a CQzFrame gives a second handle to the same contents. Each new frame is therefore
    // hung into its parent while still empty and filled afterwards through current, and top sees
    // the whole chain grow.
    CQzFrame current = top;
    for (int i = 1; i < nDepth; ++i) {
        CQzFrame next;
        current.SetFrame("d", next);
        current = next;
    }
    return top;
}

// Builds the bytes of the same chain by hand, so that depths the writer refuses can still be given
// to the reader. Each level but the last is a count of 1, the name "d" and the nested frame type,
// 12 bytes; the innermost frame is a count of zero.
std::string ChainStream(int nDepth)
{
    std::string level = Le32(1) + Text("d") + '\x0a';
    std::string bytes = Header() + '\x01';
    for (int i = 1; i < nDepth; ++i)
        bytes += level;
    return bytes + Le32(0);
}

TEST(QzSerialize, NestingIsBounded)
{
    // The limit itself is allowed in both directions and one level more is refused in both, with
    // different codes: qzFrameError for a collection that cannot be written, qzBuffError for a
    // stream that cannot be read. The bound keeps recursion from being driven by the depth that
    // the input chooses.
    CQzFrame deepest = Chain(QZ_MAX_NESTING_DEPTH);
    std::string bytes = Encode(deepest);
    EXPECT_EQ(ChainStream(QZ_MAX_NESTING_DEPTH), bytes);
    CQzFrame back;
    EXPECT_EQ(qzSuccess, back.ConvertFromBuffer(Buffer(bytes)));

    CQzFrame tooDeep = Chain(QZ_MAX_NESTING_DEPTH + 1);
    CQzBuffer b;
    EXPECT_EQ(qzFrameError, tooDeep.ConvertToBuffer(b));
    CQzFrame refused;
    EXPECT_EQ(qzBuffError, refused.ConvertFromBuffer(Buffer(ChainStream(QZ_MAX_NESTING_DEPTH + 1))));
    EXPECT_EQ(qzBuffError, refused.ConvertFromBuffer(Buffer(ChainStream(5000))));
}

TEST(QzSerialize, CollectionContainingItselfIsRefused)
{
    CQzFrame f;
    f.SetLong("n", 1);
    f.SetFrame("me", f);
    CQzArray a;
    a.Add(1L);
    f.SetArray("list", a);
    // The array was stored in f before f is added to it. Since both handles share their contents,
    // this closes a second, longer loop, f to list to f, besides the direct one through "me".
    a.Add(f);
    CQzBuffer b("untouched", 9);
    EXPECT_EQ(qzFrameError, f.ConvertToBuffer(b));
    // The target buffer keeps its old contents when the conversion fails, so a caller never finds
    // half a stream in it.
    EXPECT_EQ("untouched", Bytes(b));
    EXPECT_EQ(qzFrameError, a.ConvertToBuffer(b));
    // The cycles are broken so that the collections can go.
    f.Remove("me");
    // Index 1 is f, added after the number 1. Removing it opens the loop through the list, and the
    // conversion that follows shows that f is writable again.
    a.RemoveAt(1);
    EXPECT_EQ(qzSuccess, f.ConvertToBuffer(b));
}

TEST(QzSerialize, SharedNestedCollectionIsWrittenEachTime)
{
    CQzFrame shared;
    shared.SetLong("n", 1);
    CQzFrame f;
    // The same frame hangs under two names, but neither place lies inside the other, so this is no
    // cycle. The stream has no way to say "same as before": the contents are written out twice.
    f.SetFrame("a", shared);
    f.SetFrame("b", shared);
    CQzFrame back;
    ASSERT_EQ(qzSuccess, back.ConvertFromBuffer(Buffer(Encode(f))));
    long n = 0;
    EXPECT_EQ(qzSuccess, back.GetLong("a.n", &n));
    EXPECT_EQ(qzSuccess, back.GetLong("b.n", &n));
}

TEST(QzSerialize, FileRefByPathCarriesPathNameAndFlags)
{
    QzTempDir dir;
    std::string path = dir.File("kept.txt");
    QzWriteFileBytes(path, "keep me");
    CQzFrame f;
    // The third argument asks for deletion of the file. It reaches the stream as the second of the
    // two flag bytes; the first says that the file is named.
    f.SetFileRef("r", CQzFileRef(path.c_str(), "kept", TRUE));
    std::string bytes = Encode(f);
    EXPECT_EQ('\0', bytes[CQzGenericHeader::FILES_FLAG_OFFSET]);
    EXPECT_EQ(Header(0) + '\x01' + Le32(1) + Text("r") + '\x0e' + Text(path) + Text("kept") + '\x01' + '\x01',
              bytes);
    {
        // The inner scope ends the life of both the frame and the reference before the file is
        // read at the end of the test, so any deletion they might cause would have happened by
        // then.
        CQzFrame back;
        ASSERT_EQ(qzSuccess, back.ConvertFromBuffer(Buffer(bytes)));
        CQzFileRef r;
        ASSERT_EQ(qzSuccess, back.GetFileRef("r", &r));
        EXPECT_STREQ(path.c_str(), r.GetPath());
        EXPECT_STREQ("kept", r.GetName());
        // A path named by a stream is never deleted or moved on the stream's word.
        EXPECT_TRUE(r.IsNamed());
        EXPECT_FALSE(r.GetAutoDelete());
    }
    // Unnamed and autodelete by the stream's flags, still kept.
    CQzFrame hostile;
    ASSERT_EQ(qzSuccess, hostile.ConvertFromBuffer(Buffer(FrameOf("r", '\x0e' + Text(path) + Text("x") + '\0' + '\x01', 0))));
    // Dropping the slot releases the reference, the moment at which an unnamed or autodelete file
    // would go. The file must still be there, whatever flags came with its path.
    hostile.RemoveAll();
    EXPECT_EQ("keep me", QzReadFileBytes(path));
}

TEST(QzSerialize, FileRefWithContentsArrivesInANewFileOfTheFileDirectory)
{
    QzTempDir source;
    QzTempDir received;
    std::string contents(5000, '\0');
    // The pattern repeats every 251 bytes, which does not divide the common block sizes, so a
    // piece written twice, left out or swapped with another cannot go unnoticed.
    for (size_t i = 0; i < contents.size(); ++i)
        contents[i] = static_cast<char>(i % 251);
    QzWriteFileBytes(source.File("a.bin"), contents);
    CQzFrame f;
    f.SetFileRef("f", CQzFileRef(source.File("a.bin").c_str(), "a.bin", FALSE));
    CQzBuffer b;
    ASSERT_EQ(qzSuccess, f.ConvertToBufferWithFiles(b));
    std::string bytes = Bytes(b);
    EXPECT_EQ('\x01', bytes[CQzGenericHeader::FILES_FLAG_OFFSET]);
    // With contents, the element carries name, size and bytes. The sender's path is not sent, nor
    // are the two flags used by the path form.
    EXPECT_EQ(Header(1) + '\x01' + Le32(1) + Text("f") + '\x0e' + Text("a.bin") + Le32(5000) + contents, bytes);

    CQzFrame back;
    back.SetFileDirectory(received.Path().c_str());
    ASSERT_EQ(qzSuccess, back.ConvertFromBuffer(b));
    CQzFileRef r;
    ASSERT_EQ(qzSuccess, back.GetFileRef("f", &r));
    std::string local(r.GetPath());
    // The 4 covers "/tmp": the receiver invents the local file name itself and keeps the name from
    // the stream only as a label.
    EXPECT_EQ(received.Path() + "/tmp", local.substr(0, received.Path().size() + 4));
    EXPECT_EQ(contents, QzReadFileBytes(local));
    EXPECT_STREQ("a.bin", r.GetName());
    EXPECT_FALSE(r.IsNamed());
    EXPECT_FALSE(r.GetAutoDelete());
    back.RemoveAll();
    // Both the frame's slot and r hold the received file. It disappears with the last holder
    // although GetAutoDelete is false, because a received file that has not been named is
    // temporary.
    r = CQzFileRef();
    EXPECT_FALSE(std::filesystem::exists(local));
}

TEST(QzSerialize, UnreadableFileTravelsAsAnInvalidReference)
{
    CQzFileRef missing("/nonexistent/dir/m.txt", "m.txt", FALSE);
    CQzFrame f;
    f.SetFileRef("f", missing);
    CQzBuffer b;
    ASSERT_EQ(qzSuccess, f.ConvertToBufferWithFiles(b));
    // The conversion succeeds in spite of the unreadable file and puts the marker in front of the
    // name. The change shows in missing too, because the slot's copy shares its state with it.
    EXPECT_STREQ(QZ_INVALID_FILEREF_MARKER "m.txt", missing.GetName());
    QzTempDir received;
    CQzFrame back;
    back.SetFileDirectory(received.Path().c_str());
    ASSERT_EQ(qzSuccess, back.ConvertFromBuffer(b));
    CQzFileRef r;
    ASSERT_EQ(qzSuccess, back.GetFileRef("f", &r));
    EXPECT_STREQ("", r.GetPath());
    EXPECT_STREQ(QZ_INVALID_FILEREF_MARKER "m.txt", r.GetName());
    // There is no file behind the reference, so giving it a permanent name is refused, and reading
    // it has created none in the receiving directory.
    EXPECT_EQ(qzInvalidFileRef, r.Name("x.txt"));
    EXPECT_EQ(0u, FileCount(received.Path()));
}

TEST(QzSerialize, FileErrorsReachTheCollectionsErrorText)
{
    QzTempDir dir;
    CQzRecordingPutBlock block(2048, FALSE, TRUE);
    // Called directly, the writer reports the failed opening as an error; a whole-frame conversion
    // turns the same situation into an invalid reference instead. Error 2 is the system's code for
    // a file that does not exist.
    EXPECT_EQ(qzFileRefOpenError, block.WriteFileContents("/nonexistent/x", FALSE, TRUE));
    EXPECT_STREQ("can't open file /nonexistent/x, error 2", block.GetErrorText());

    // A directory opens for reading but cannot be read.
    CQzFrame f;
    f.SetFileRef("f", CQzFileRef(dir.Path().c_str(), "d", FALSE));
    CQzBuffer b;
    // A failure while reading, unlike one while opening, ends the whole conversion. The text set
    // by the block writer must be passed on to the frame, the only object the caller can ask.
    EXPECT_EQ(qzFileRefReadError, f.ConvertToBufferWithFiles(b));
    EXPECT_EQ("can't read file " + dir.Path() + ", error 21", std::string(f.GetErrorText()));
}

TEST(QzSerialize, ElementReaderAndWriterWorkAlone)
{
    CQzRecordingPutBlock writer(16, FALSE, FALSE);
    const unsigned char value[4] = {0x2a, 0, 0, 0};
    // The element is 12 bytes of name, 1 of type and 4 of value, 17 in all, so it overflows the
    // 16-byte block by one. Flush must then send that last byte before m_strBytes is complete.
    ASSERT_EQ(qzSuccess, writer.WriteElement("answer", 5, value, 4, TRUE, TRUE));
    ASSERT_EQ(qzSuccess, writer.Flush(TRUE));
    EXPECT_EQ(Text("answer") + '\x05' + Le32(42), writer.m_strBytes);
    // Type 13 cannot be written, just as the reader refuses it, and a null source is an error even
    // though a buffer is ready to take it.
    EXPECT_EQ(qzGenericError, writer.WriteElement("x", 13, value, 1, FALSE, TRUE));
    EXPECT_EQ(qzGenericError, writer.WriteString(nullptr, FALSE));
    EXPECT_EQ(qzGenericError, writer.Write(nullptr, 1, FALSE));

    CQzTrickleGetBlock reader(writer.m_strBytes, 3);
    CQzString sName;
    int nType = 0;
    CQzSlot slot;
    ASSERT_EQ(qzSuccess, reader.ReadElement(sName, &nType, slot, ".", TRUE));
    EXPECT_STREQ("answer", sName);
    EXPECT_EQ(5, nType);
    EXPECT_EQ(42, slot.GetLong());
    char c;
    // The element used up all 17 bytes, so one more byte is simply not there; a negative length is
    // a different error, found without regard to what is left.
    EXPECT_EQ(qzGenericError, reader.Read(&c, 1));
    EXPECT_EQ(qzBuffError, reader.Read(&c, -1));
}

TEST(QzSerialize, BlockLargerThanTheMaximumOrEmptyIsRefused)
{
    CQzFrame f;
    struct CQzSmallMax : CQzTrickleGetBlock {
        using CQzTrickleGetBlock::CQzTrickleGetBlock;
        // Lowers the limit from inside a derived class. The stream is valid and arrives as one
        // block of 69 bytes, so it is the size of the block alone, above 10, that causes the
        // refusal.
        void Limit() { m_nMaxBlockSize = 10; }
    } limited(Header() + '\x01' + Le32(0), 69);
    limited.Limit();
    EXPECT_EQ(qzBuffError, f.ReadFromBlock(limited));
    struct CQzEmptyBlocks : CQzGenericGetBlock {
        CQzEmptyBlocks() : CQzGenericGetBlock(2048) {}
        long InputBlock() override
        {
            // Reports success but delivers no bytes. The reader must treat that as an error,
            // because asking again would bring it no further and it could go on without end.
            m_Block = CQzBuffer();
            return qzSuccess;
        }
    } empty;
    EXPECT_EQ(qzBuffError, f.ReadFromBlock(empty));
}

TEST(QzSerialize, BlockWriterOfNoSizeFailsEveryWrite)
{
    // No byte fits into a block of size zero, so cutting the stream would never advance. The write
    // is refused with qzInvalidParameter and not even an empty block is put out.
    CQzRecordingPutBlock block(0, FALSE, FALSE);
    CQzFrame f;
    EXPECT_EQ(qzInvalidParameter, f.WriteToBlock(block));
    EXPECT_TRUE(block.m_blocks.empty());
}

}  // namespace
