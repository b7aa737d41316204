/*
 * Checks the file object, which holds one descriptor and reports through return codes, and the
 * path functions for size, rename, delete, directories, temporary names and copying. A read or
 * write either moves the full length or fails, and the code tells reading, writing, opening and
 * other failures apart. The object closes its descriptor on destruction and when another file is
 * opened. Each test works in its own temporary directory and compares the bytes on disk with what
 * the calls reported.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/QzTestUtil.h"
#include "common/platform/QzTestPlatform.h"
#include "qzkernel/QzFile.h"
#include "qzkernel/QzReturnCode.h"

namespace {

// True for a directory as well as for a file.
bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Bytes that differ from their neighbours: 7, 38, 69 and so on, modulo 256. As 31 is odd, all 256
// values come up before the sequence repeats, so a shifted or missing byte shows in a comparison.
std::string Pattern(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>(i * 31 + 7);
    return s;
}

class QzFileTest : public ::testing::Test {
protected:
    std::string Make(const std::string& name, const std::string& content)
    {
        std::string path = m_dir.File(name);
        QzWriteFileBytes(path, content);
        return path;
    }
    QzTempDir m_dir;
};

}  // namespace

// Each operation fails with its own kind of code, and the handle and path have fixed values, -1
// and an empty text, that can be read before any open.
TEST_F(QzFileTest, NeverOpenedFileRefusesEverything)
{
    CQzFile file;
    char c = 0;
    unsigned long nSize = 0;
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Read(&c, 1), qzGenericReadError);
    EXPECT_EQ(file.Write(&c, 1), qzGenericWriteError);
    EXPECT_EQ(file.WriteAt(0, &c, 1), qzGenericWriteError);
    EXPECT_EQ(file.Seek(0, QZ_SEEK_SET), qzGenericError);
    EXPECT_EQ(file.GetSize(&nSize), qzGenericError);
    EXPECT_EQ(file.Close(), qzGenericError);
    EXPECT_EQ(file.GetHandle(), -1);
    EXPECT_STREQ(file.GetPath(), "");
}

// A short read is an error, yet the bytes that were left are delivered and the position moves past
// them. A caller that wants to try again has to seek first.
TEST_F(QzFileTest, ReadsExactlyOrFails)
{
    std::string path = Make("ten", "0123456789");
    CQzFile file;
    ASSERT_EQ(file.OpenForRead(path.c_str()), qzSuccess);
    char area[16] = {};
    ASSERT_EQ(file.Read(area, 4), qzSuccess);
    EXPECT_EQ(std::string(area, 4), "0123");
    EXPECT_EQ(file.Read(area, 10), qzGenericReadError);  // 6 remain, and are consumed
    EXPECT_EQ(std::string(area, 6), "456789");
    EXPECT_EQ(file.Read(area, 1), qzGenericReadError);
    // A length of zero succeeds even at the end of the file, while a null area or a negative
    // length is refused.
    EXPECT_EQ(file.Read(area, 0), qzSuccess);
    EXPECT_EQ(file.Read(nullptr, 1), qzGenericReadError);
    EXPECT_EQ(file.Read(area, -1), qzGenericReadError);
    EXPECT_EQ(file.Write("x", 1), qzGenericWriteError);  // read-only
    unsigned long nSize = 0;
    EXPECT_EQ(file.GetSize(&nSize), qzSuccess);
    EXPECT_EQ(nSize, 10u);
    // Seeking works again after a failed read: two back from the end of ten bytes gives "89".
    ASSERT_EQ(file.Seek(-2, QZ_SEEK_END), qzSuccess);
    ASSERT_EQ(file.Read(area, 2), qzSuccess);
    EXPECT_EQ(std::string(area, 2), "89");
    EXPECT_EQ(file.Seek(-20, QZ_SEEK_SET), qzGenericError);
    // An offset of 2^40 is refused rather than cut to 32 bits. Where long has 32 bits it cannot be
    // passed at all.
    if (QzLongHolds64Bits) {
        EXPECT_EQ(file.Seek(QzTestLong(INT64_C(1) << 40), QZ_SEEK_SET), qzGenericError);
    }
}

TEST_F(QzFileTest, WritingCreatesOrTruncatesWithOwnerPermission)
{
    // The old content is longer than the new, so any of it left over would show at the end.
    std::string path = Make("out", "previous content, longer");
    {
        CQzFile file;
        ASSERT_EQ(file.OpenForWrite(path.c_str()), qzSuccess);
        EXPECT_EQ(file.Write("new", 3), qzSuccess);
        EXPECT_EQ(file.Write(nullptr, 2), qzGenericWriteError);
    }  // closed by the destructor
    EXPECT_EQ(QzReadFileBytes(path), "new");

    std::string created = m_dir.File("created");
    CQzFile file;
    ASSERT_EQ(file.OpenForWrite(created.c_str()), qzSuccess);
    ASSERT_EQ(file.Close(), qzSuccess);
    struct stat st;
    ASSERT_EQ(stat(created.c_str(), &st), 0);
    // Mode 0600 gives access to the owner alone; the check is left out where the platform has no
    // such modes.
    if (QzTestHasOwnerModes()) {
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(file.Close(), qzGenericError);
    EXPECT_EQ(file.GetHandle(), -1);
}

TEST_F(QzFileTest, ReopeningClosesTheFirstFile)
{
    std::string first = Make("first", "1");
    std::string second = Make("second", "2");
    CQzFile file;
    ASSERT_EQ(file.OpenForRead(first.c_str()), qzSuccess);
    // Kept to check at the end that this descriptor was really closed, which the object itself can
    // no longer tell.
    int nFirst = file.GetHandle();
    ASSERT_EQ(file.OpenForRead(second.c_str()), qzSuccess);
    char c = 0;
    ASSERT_EQ(file.Read(&c, 1), qzSuccess);
    EXPECT_EQ(c, '2');

    std::string missing = m_dir.File("missing");
    // A failed open still gives up the file held before, and GetPath names the file that could not
    // be opened.
    EXPECT_EQ(file.OpenForRead(missing.c_str()), qzOpenFileError);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetHandle(), -1);
    EXPECT_STREQ(file.GetPath(), missing.c_str());
    // No descriptor of the object is left open.
    EXPECT_FALSE(QzTestIsOpenDescriptor(nFirst));
    EXPECT_EQ(file.OpenForRead(nullptr), qzOpenFileError);
}

TEST_F(QzFileTest, WriteAtChangesOneByteAndLeavesThePositionAtTheEnd)
{
    std::string path = Make("hundred", std::string(100, 'a'));
    CQzFile file;
    // Opened without truncation, as OpenForWrite would discard the hundred bytes.
    ASSERT_EQ(file.Open(path.c_str(), QZ_O_WRONLY | QZ_O_CLOEXEC, 0), qzSuccess);
    EXPECT_EQ(file.WriteAt(10, "B", 1), qzSuccess);
    // WriteAt left the position at the end, so this byte is appended at offset 100 instead of
    // landing at 11. The file grows to 101 bytes.
    EXPECT_EQ(file.Write("C", 1), qzSuccess);
    EXPECT_EQ(file.WriteAt(-1, "D", 1), qzGenericError);
    ASSERT_EQ(file.Close(), qzSuccess);
    std::string expected = std::string(10, 'a') + "B" + std::string(89, 'a') + "C";
    EXPECT_EQ(QzReadFileBytes(path), expected);
}

TEST_F(QzFileTest, PathFunctions)
{
    std::string path = Make("sized", "12345");
    long nSize = -1;
    EXPECT_EQ(QzGetFileSize(path.c_str(), &nSize), qzSuccess);
    EXPECT_EQ(nSize, 5);
    EXPECT_EQ(QzGetFileSize(m_dir.File("missing").c_str(), &nSize), qzGenericError);

    std::string moved = m_dir.File("moved");
    EXPECT_EQ(QzRename(path.c_str(), moved.c_str()), qzSuccess);
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(QzReadFileBytes(moved), "12345");
    // The source is gone after the first rename, and the failed call must leave the moved file as
    // it is.
    EXPECT_EQ(QzRename(path.c_str(), moved.c_str()), qzGenericError);
    // An existing target is never replaced.
    std::string other = Make("other", "keep me");
    EXPECT_EQ(QzRename(moved.c_str(), other.c_str()), qzGenericError);
    EXPECT_EQ(QzReadFileBytes(other), "keep me");
    EXPECT_EQ(QzReadFileBytes(moved), "12345");

    EXPECT_EQ(QzUnlink(moved.c_str()), qzSuccess);
    EXPECT_FALSE(Exists(moved));
    EXPECT_EQ(QzUnlink(moved.c_str()), qzGenericError);
    EXPECT_EQ(QzUnlink(nullptr), qzGenericError);

    std::string sub = m_dir.File("sub");
    EXPECT_EQ(QzCreateDirectory(sub.c_str()), qzSuccess);
    EXPECT_TRUE(Exists(sub));
    // An existing directory is an error, not a success, and missing parents are not created.
    EXPECT_EQ(QzCreateDirectory(sub.c_str()), qzGenericError);
    EXPECT_EQ(QzCreateDirectory(m_dir.File("no/such").c_str()), qzGenericError);

    char szCwd[4096];
    ASSERT_NE(getcwd(szCwd, sizeof(szCwd)), nullptr);
    EXPECT_STREQ(QzGetCurrentDirectory(), szCwd);
}

TEST_F(QzFileTest, TempFilesAreNewAndUnique)
{
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        CQzString sPath;
        // The call creates the empty file as well as choosing the name, so the name is already
        // taken when the next call looks for one.
        ASSERT_EQ(QzGetTempFileName(m_dir.Path().c_str(), sPath), qzSuccess);
        std::string path(sPath);
        EXPECT_EQ(path.rfind(m_dir.Path() + "/tmp", 0), 0u) << path;
        EXPECT_TRUE(Exists(path));
        EXPECT_EQ(QzReadFileBytes(path), "");
        // The insertion reports false for a path seen before.
        EXPECT_TRUE(seen.insert(path).second) << path;
    }
    CQzString sPath;
    std::string withSlash = m_dir.Path() + "/";
    ASSERT_EQ(QzGetTempFileName(withSlash.c_str(), sPath), qzSuccess);
    // A directory given with a trailing slash must not get a second one.
    EXPECT_EQ(std::string(sPath).find("//"), std::string::npos);
    EXPECT_EQ(QzGetTempFileName(m_dir.File("missing").c_str(), sPath), qzOpenFileError);
    EXPECT_EQ(QzGetTempFileName(nullptr, sPath), qzOpenFileError);
}

TEST_F(QzFileTest, CopyFileCopiesEveryByte)
{
    // The lengths lie just below, on and just above 2048, with an empty file and longer ones
    // besides, where a copy made in blocks could lose or add bytes. The target stays from round to
    // round, so this also shows that copying replaces an existing file, which QzRename refuses.
    for (size_t n : {0u, 1u, 2047u, 2048u, 2049u, 4096u, 10000u}) {
        std::string from = Make("from", Pattern(n));
        std::string to = m_dir.File("to");
        ASSERT_EQ(QzCopyFile(from.c_str(), to.c_str()), qzSuccess) << n;
        EXPECT_EQ(QzReadFileBytes(to), Pattern(n)) << n;
    }
}

TEST_F(QzFileTest, CopyFileErrors)
{
    std::string from = Make("from", "source bytes");
    EXPECT_EQ(QzCopyFile(m_dir.File("missing").c_str(), m_dir.File("to").c_str()), qzOpenFileError);
    // A missing source must be noticed before the target is created.
    EXPECT_FALSE(Exists(m_dir.File("to")));
    EXPECT_EQ(QzCopyFile(from.c_str(), m_dir.File("no/such/to").c_str()), qzOpenFileError);
    // A directory can be opened for reading on POSIX systems, but reading from it fails, hence the
    // read error and not the open error.
    EXPECT_EQ(QzCopyFile(m_dir.Path().c_str(), m_dir.File("to").c_str()), qzGenericReadError);
    // Copying a file onto itself would truncate it before reading.
    EXPECT_EQ(QzCopyFile(from.c_str(), from.c_str()), qzOpenFileError);
    // The same file under another spelling: comparing the two path texts would not notice it.
    std::string alias = m_dir.Path() + "/./from";
    EXPECT_EQ(QzCopyFile(from.c_str(), alias.c_str()), qzOpenFileError);
    EXPECT_EQ(QzReadFileBytes(from), "source bytes");
}
