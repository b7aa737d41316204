// Collections to and from buffers and files, and single slots to and from files.
#include <gtest/gtest.h>

#include <string>

#include "QzStreamTestUtil.h"
#include "common/QzTestUtil.h"
#include "qzkernel/QzArray.h"
#include "qzkernel/QzFileRef.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzGenericHeader.h"

using namespace qzstream;

namespace {

// Offset of the files flag from the start of the serialized bytes. The tests index whole files
// with it, so it counts from the first byte of the file.
const int kFlag = CQzGenericHeader::FILES_FLAG_OFFSET;

// Gives each test a temporary directory of its own, so the same short file names can be used in
// several tests.
class QzConvert : public ::testing::Test {
protected:
    std::string Path(const char* pszName) const { return m_dir.File(pszName); }
    QzTempDir m_dir;
};

// The target starts with "a" as a string and "keep" as a long. Decoding the buffer turns "a" into
// the long 2 and leaves "keep", so the count is 2; loading the same bytes from a file leaves "a"
// alone, so the count is 1.
TEST_F(QzConvert, ConvertFromBufferAddsAndReplacesWhileLoadEmptiesFirst)
{
    CQzFrame source;
    source.SetLong("a", 2);
    CQzBuffer bytes;
    ASSERT_EQ(qzSuccess, source.ConvertToBuffer(bytes));
    ASSERT_EQ(qzSuccess, source.Save(Path("a.qz").c_str()));
    EXPECT_EQ(Bytes(bytes), QzReadFileBytes(Path("a.qz")));

    CQzFrame target;
    target.SetString("a", "old");
    target.SetLong("keep", 1);
    ASSERT_EQ(qzSuccess, target.ConvertFromBuffer(bytes));
    long n = 0;
    EXPECT_EQ(qzSuccess, target.GetLong("a", &n));
    EXPECT_EQ(2, n);
    EXPECT_EQ(2, target.GetCount());

    ASSERT_EQ(qzSuccess, target.Load(Path("a.qz").c_str()));
    EXPECT_EQ(1, target.GetCount());
    EXPECT_EQ(qzPathError, target.GetLong("keep", nullptr));
}

// The flag is 0 in one case here: a frame with a file reference written by plain Save, which does
// not carry the file's content. It is 1 when the content goes along, and also when the frame has
// no reference at all.
TEST_F(QzConvert, FilesFlagFollowsTheFileRefs)
{
    QzWriteFileBytes(Path("r.txt"), "r");
    CQzFrame plain;
    plain.SetLong("n", 1);
    CQzFrame withRef;
    withRef.SetFileRef("f", CQzFileRef(Path("r.txt").c_str(), "r.txt", FALSE));
    ASSERT_EQ(qzSuccess, plain.Save(Path("plain.qz").c_str()));
    ASSERT_EQ(qzSuccess, withRef.Save(Path("path.qz").c_str()));
    ASSERT_EQ(qzSuccess, withRef.SaveWithFiles(Path("files.qz").c_str()));
    EXPECT_EQ('\x01', QzReadFileBytes(Path("plain.qz"))[kFlag]);
    EXPECT_EQ('\0', QzReadFileBytes(Path("path.qz"))[kFlag]);
    EXPECT_EQ('\x01', QzReadFileBytes(Path("files.qz"))[kFlag]);

    CQzFrame loaded;
    // Set before Load, so that the file carried in the stream has a directory to go to.
    loaded.SetFileDirectory(m_dir.Path().c_str());
    ASSERT_EQ(qzSuccess, loaded.Load(Path("files.qz").c_str()));
    CQzFileRef r;
    ASSERT_EQ(qzSuccess, loaded.GetFileRef("f", &r));
    EXPECT_EQ("r", QzReadFileBytes(std::string(r.GetPath())));
}

// The code tells how far a load came: a file that cannot be opened, one with no bytes at all, and
// one whose bytes are not a valid stream each give a different one.
TEST_F(QzConvert, FailuresReportTheirCode)
{
    CQzFrame f;
    f.SetLong("n", 1);
    EXPECT_EQ(qzOpenFileError, f.Save(Path("missing/dir/x.qz").c_str()));
    EXPECT_EQ(qzOpenFileError, f.Load(Path("missing.qz").c_str()));
    QzWriteFileBytes(Path("empty.qz"), "");
    EXPECT_EQ(qzGenericError, f.Load(Path("empty.qz").c_str()));
    QzWriteFileBytes(Path("bad.qz"), std::string(100, 'x'));
    EXPECT_EQ(qzBuffError, f.Load(Path("bad.qz").c_str()));
    EXPECT_EQ(qzGenericError, f.ConvertFromBuffer(CQzBuffer()));
    // A failed load keeps what was decoded before the error.
    std::string two = Header() + '\x01' + Le32(2) + Text("a") + '\x05' + Le32(1) + Text("b") + '\x0d';
    // The count announces two elements, but the bytes end one byte after the name "b". By then "a"
    // is complete and stays in the frame.
    QzWriteFileBytes(Path("half.qz"), two);
    EXPECT_EQ(qzGenericError, f.Load(Path("half.qz").c_str()));
    EXPECT_EQ(1, f.GetCount());
    // A null value pointer is accepted: the call then only tells whether the entry can be read as
    // a long.
    EXPECT_EQ(qzSuccess, f.GetLong("a", nullptr));
}

TEST_F(QzConvert, LoadSlotFromFileMakesAFileRefFromItsSpecification)
{
    struct Case {
        const char* pszSpec;
        long nCode;
        const char* pszName;
        const char* pszPath;
    } cases[] = {
        {"QZFR::report??PN??D:/data/r.txt", qzSuccess, "report", "D:/data/r.txt"},
        {"QZFR::D:/data/r.txt", qzSuccess, "r.txt", "D:/data/r.txt"},
        {"QZFR::??PN??D:/data/r.txt", qzSuccess, "r.txt", "D:/data/r.txt"},
        {"QZFR::C:\\data\\w.txt", qzSuccess, "w.txt", "C:\\data\\w.txt"},
        {"QZFR::plain", qzSuccess, "plain", "plain"},
        {"QZFR::", qzInvalidParameter, nullptr, nullptr},
        {"QZFR::name??PN??", qzInvalidParameter, nullptr, nullptr},
        {"QZFR::D:/data/", qzInvalidParameter, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszSpec);
        CQzFrame f;
        ASSERT_EQ(c.nCode, f.LoadSlotFromFile("f", c.pszSpec));
        if (c.nCode != qzSuccess) {
            // A refused specification must not leave an empty entry behind.
            EXPECT_EQ(0, f.GetCount());
            continue;
        }
        CQzFileRef r;
        ASSERT_EQ(qzSuccess, f.GetFileRef("f", &r));
        EXPECT_STREQ(c.pszName, r.GetName());
        EXPECT_STREQ(c.pszPath, r.GetPath());
        // Named and not autodelete: releasing the reference leaves the user's file in place.
        EXPECT_TRUE(r.IsNamed());
        EXPECT_FALSE(r.GetAutoDelete());
    }
}

TEST_F(QzConvert, SlotsMoveToAndFromFilesAsBuffs)
{
    // The length is given because the first byte is zero, which would otherwise end the text at
    // once. The zero and the 0xff show that the bytes pass through unchanged.
    std::string bytes("\0\x01 binary \xff", 11);
    QzWriteFileBytes(Path("in.bin"), bytes);
    CQzFrame f;
    ASSERT_EQ(qzSuccess, f.LoadSlotFromFile("data.b", Path("in.bin").c_str()));
    CQzBuffer b;
    ASSERT_EQ(qzSuccess, f.GetBuff("data.b", &b));
    EXPECT_EQ(bytes, Bytes(b));
    ASSERT_EQ(qzSuccess, f.SaveSlotToFile("data.b", Path("out.bin").c_str()));
    EXPECT_EQ(bytes, QzReadFileBytes(Path("out.bin")));

    EXPECT_EQ(qzOpenFileError, f.LoadSlotFromFile("x", Path("missing.bin").c_str()));
    EXPECT_EQ(qzInvalidParameter, f.LoadSlotFromFile("x", nullptr));
    f.SetLong("n", 1);
    // Only a buffer can be saved this way. A slot of another type and a name that is not there
    // give different codes.
    EXPECT_EQ(qzTypeMismatch, f.SaveSlotToFile("n", Path("n.bin").c_str()));
    EXPECT_EQ(qzPathError, f.SaveSlotToFile("none", Path("n.bin").c_str()));
    EXPECT_EQ(qzOpenFileError, f.SaveSlotToFile("data.b", Path("missing/out.bin").c_str()));
}

TEST_F(QzConvert, ArrayElementsMoveToAndFromFiles)
{
    QzWriteFileBytes(Path("in.bin"), "element");
    CQzArray a;
    // Loading at index 3 of an empty array makes it grow to four elements, with 0 to 2 as gaps.
    ASSERT_EQ(qzSuccess, a.LoadAtFromFile(3, Path("in.bin").c_str()));
    EXPECT_EQ(4, a.GetCount());
    ASSERT_EQ(qzSuccess, a.SaveBuffAtToFile(3, Path("out.bin").c_str()));
    EXPECT_EQ("element", QzReadFileBytes(Path("out.bin")));
    ASSERT_EQ(qzSuccess, a.LoadAtFromFile(0, "QZFR::x??PN?" "?/tmp/y"));
    CQzFileRef r;
    ASSERT_EQ(qzSuccess, a.GetAt(0, &r));
    EXPECT_STREQ("x", r.GetName());
    EXPECT_EQ(qzTypeMismatch, a.SaveBuffAtToFile(0, Path("o.bin").c_str()));
    EXPECT_EQ(qzPathError, a.SaveBuffAtToFile(9, Path("o.bin").c_str()));
}

}  // namespace
