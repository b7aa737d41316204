/*
 * Checks counted references to a file on disk. Copies share one data block with the path, the name
 * and the flags, so a change through one copy shows in the others, and the last release decides
 * whether the file is deleted: it stays only if it is named and not autodelete. Name moves a
 * received, still unnamed file to its final place and marks it named, which also ends its deletion
 * on release. The tests watch the disk as well as the reference, since both must agree.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "common/QzTestUtil.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzFile.h"
#include "qzkernel/QzFileRef.h"
#include "qzkernel/QzReturnCode.h"

namespace {

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class QzFileRefTest : public ::testing::Test {
protected:
    // The content records the name the file was made under, so a test can still tell which file it
    // has after a move.
    std::string Make(const std::string& name)
    {
        std::string path = m_dir.File(name);
        QzWriteFileBytes(path, "content of " + name);
        return path;
    }
    // A reference as the decoder makes it for a received file: unnamed, in the directory.
    CQzFileRef Received(const std::string& file, const char* pszName)
    {
        CQzFileRef ref(Make(file).c_str(), pszName, FALSE);
        // The flag lives in the shared data, so the copy handed to the caller is unnamed too.
        ref.GetFileRefData()->m_bNamed = FALSE;
        return ref;
    }
    QzTempDir m_dir;
};

}  // namespace

TEST_F(QzFileRefTest, LastReleaseDeletesOnlyUnnamedOrAutodeleteFiles)
{
    struct Case {
        BOOL bNamed;
        BOOL bAutoDelete;
        bool bKept;
    } cases[] = {
        {TRUE, FALSE, true},
        {TRUE, TRUE, false},
        {FALSE, FALSE, false},
        {FALSE, TRUE, false},
    };
    for (const Case& c : cases) {
        // Made anew for each case, as three of the four delete it. The inner block ends the only
        // reference before the disk is checked.
        std::string path = Make("file");
        {
            CQzFileRef ref(path.c_str(), "file", c.bAutoDelete);
            ref.GetFileRefData()->m_bNamed = c.bNamed;
            EXPECT_EQ(ref.GetError(), qzSuccess);
            EXPECT_EQ(ref.IsNamed(), c.bNamed);
        }
        EXPECT_EQ(Exists(path), c.bKept) << c.bNamed << c.bAutoDelete;
    }
    // An empty reference has nothing to remove.
    CQzFileRef empty;
    EXPECT_EQ(empty.IsNamed(), TRUE);
    EXPECT_EQ(empty.GetAutoDelete(), FALSE);
    EXPECT_STREQ(empty.GetPath(), "");
}

TEST_F(QzFileRefTest, CopiesInTwoPlacesKeepTheFileUntilBothAreGone)
{
    std::string path;
    std::vector<CQzFileRef> first;
    {
        // The count goes to 2 with the copy in the vector and back to 1 when this block ends, so
        // the file must outlive the reference it came with.
        CQzFileRef received = Received("tmpA1", "report.txt");
        path = received.GetPath();
        first.push_back(received);
    }
    CQzFileRef second;
    second = first.front();
    EXPECT_EQ(second.GetFileRefData()->m_nRefCount, 2);
    first.clear();
    EXPECT_TRUE(Exists(path));
    // With a count of 1, an assignment that released the old data before taking the new would
    // delete the file here.
    const CQzFileRef& self = second;
    second = self;
    EXPECT_TRUE(Exists(path));
    second = CQzFileRef();  // the last reference goes
    EXPECT_FALSE(Exists(path));
}

// Each round takes and drops two references, 320000 in all, while the outer one keeps the count
// above zero. A lost update would leave a count other than 1 or delete the file early.
TEST_F(QzFileRefTest, CopiesReleasedOnManyThreadsDeleteTheFileOnce)
{
    CQzFileRef received = Received("tmpT1", "t.txt");
    std::string path(received.GetPath());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&received] {
            for (int i = 0; i < 20000; ++i) {
                CQzFileRef copy(received);
                CQzFileRef other;
                other = copy;
            }
        });
    }
    // The threads use the outer reference, so all must have ended before it is checked and
    // replaced.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(received.GetFileRefData()->m_nRefCount, 1);
    EXPECT_TRUE(Exists(path));
    received = CQzFileRef();
    EXPECT_FALSE(Exists(path));
}

TEST_F(QzFileRefTest, SettersChangeTheSharedData)
{
    CQzFileRef a("/p/one", "one", FALSE);
    CQzFileRef b(a);
    EXPECT_EQ(b.Set("/p/two", "two", TRUE), TRUE);
    EXPECT_STREQ(a.GetPath(), "/p/two");
    EXPECT_STREQ(a.GetName(), "two");
    EXPECT_EQ(a.GetAutoDelete(), TRUE);
    a.SetAutoDelete(FALSE);  // the paths do not exist: nothing to delete either way
    EXPECT_EQ(b.GetAutoDelete(), FALSE);
    // A reference made from the data pointer joins the same count: a, b and this one make 3.
    CQzFileRef shared(a.GetFileRefData());
    EXPECT_EQ(a.GetFileRefData()->m_nRefCount, 3);
}

// A bare new name stays in the file's own directory. Only the path changes: GetName still gives
// the name the file came with. A second call is refused, as the file is named by then.
TEST_F(QzFileRefTest, NameMovesAReceivedFileNextToIt)
{
    CQzFileRef ref = Received("tmp1A.tmp", "a.txt");
    std::string from(ref.GetPath());
    ASSERT_EQ(ref.Name("b.txt"), qzSuccess);
    EXPECT_FALSE(Exists(from));
    EXPECT_STREQ(ref.GetPath(), m_dir.File("b.txt").c_str());
    EXPECT_EQ(QzReadFileBytes(m_dir.File("b.txt")), "content of tmp1A.tmp");
    EXPECT_EQ(ref.IsNamed(), TRUE);
    EXPECT_STREQ(ref.GetName(), "a.txt");
    EXPECT_EQ(ref.Name("c.txt"), qzAlreadyNamed);
    ref = CQzFileRef();
    EXPECT_TRUE(Exists(m_dir.File("b.txt")));  // named now: it stays
}

TEST_F(QzFileRefTest, NameWithAnExplicitPathMovesThere)
{
    // Name does not create missing directories, so the target's must be there first.
    ASSERT_EQ(QzCreateDirectory(m_dir.File("kept").c_str()), qzSuccess);
    CQzFileRef ref = Received("tmp2B.tmp", "x");
    std::string target = m_dir.File("kept/final.dat");
    ASSERT_EQ(ref.Name(target.c_str()), qzSuccess);
    EXPECT_STREQ(ref.GetPath(), target.c_str());
    EXPECT_TRUE(Exists(target));
}

TEST_F(QzFileRefTest, NameWithoutANewNameUsesOnlyTheLastPartOfItsOwn)
{
    // The name of a received file comes from the other side: it never chooses the directory.
    const char* names[] = {"a.txt", "sub/dir/a.txt", "../a.txt", "../../../a.txt", "/etc/a.txt",
                           "..\\..\\a.txt", "C:\\data\\a.txt"};
    // Both slashes and backslashes separate parts, whatever the platform, so every name here ends
    // as "a.txt" beside the received file.
    for (const char* pszName : names) {
        CQzFileRef ref = Received("tmp3C.tmp", pszName);
        ASSERT_EQ(ref.Name(nullptr), qzSuccess) << pszName;
        EXPECT_STREQ(ref.GetPath(), m_dir.File("a.txt").c_str()) << pszName;
        // Naming refuses an existing target and the named file outlives its reference, so it must
        // go before the next round.
        ASSERT_EQ(QzUnlink(m_dir.File("a.txt").c_str()), qzSuccess) << pszName;
    }
    CQzFileRef ref = Received("tmp4D.tmp", "e.txt");
    ASSERT_EQ(ref.Name(""), qzSuccess);
    EXPECT_TRUE(Exists(m_dir.File("e.txt")));
}

TEST_F(QzFileRefTest, NameFailuresChangeNothing)
{
    // With no new name, an own name whose last part is empty, "." or ".." gives no file name to
    // use. The marker at the start of the last own name makes the reference invalid even though a
    // usable new name is given.
    struct Case {
        const char* pszOwnName;
        const char* pszNewName;
        long nCode;
    } cases[] = {
        {"", nullptr, qzGenericError},
        {"..", nullptr, qzGenericError},
        {"dir/", nullptr, qzGenericError},
        {"sub/.", nullptr, qzGenericError},
        {"taken.txt", nullptr, qzGenericError},  // an existing file is not replaced
        {"x", "taken.txt", qzGenericError},
        {"x", "no/such/dir/y", qzGenericError},
        {"$$JWQZInvalidFileRef$$a.txt", "y", qzInvalidFileRef},
    };
    // Must exist before the loop: two cases aim at it and must find it in the way.
    std::string taken = Make("taken.txt");
    for (const Case& c : cases) {
        CQzFileRef ref = Received("tmp5E.tmp", c.pszOwnName);
        std::string path(ref.GetPath());
        EXPECT_EQ(ref.Name(c.pszNewName), c.nCode) << c.pszOwnName << " -> " << c.pszNewName;
        EXPECT_STREQ(ref.GetPath(), path.c_str());
        // Still unnamed, so the received file is deleted at the end of the round and made again
        // for the next.
        EXPECT_EQ(ref.IsNamed(), FALSE);
        EXPECT_TRUE(Exists(path));
        EXPECT_EQ(QzReadFileBytes(taken), "content of taken.txt");
    }
    // An invalid reference has an empty path: nothing is touched or removed.
    {
        CQzFileRef invalid("", "$$JWQZInvalidFileRef$$b.txt", FALSE);
        invalid.GetFileRefData()->m_bNamed = FALSE;
        EXPECT_EQ(invalid.Name(nullptr), qzInvalidFileRef);
    }
    EXPECT_TRUE(Exists(taken));
}

TEST_F(QzFileRefTest, ReferenceWithoutDataThrows)
{
    // Without data, GetError and Name report by return code, while the getters and setters that
    // need the data throw.
    CQzFileRef none(static_cast<SQzFileRefData*>(nullptr));
    EXPECT_EQ(none.GetError(), qzGenericError);
    try {
        none.GetPath();
        ADD_FAILURE() << "no exception";
    } catch (CQzException* e) {
        EXPECT_EQ(e->GetCode(), qzGenericError);
        EXPECT_STREQ(e->GetMessage(), "A pointer is not valid");
        // The exception is thrown by pointer, so whoever catches it has to release it.
        e->Delete();
    }
    long nCode = QzCatchCode([&]() -> long {
        // If nothing were thrown, the lambda would return qzSuccess and the check below would
        // fail.
        none.SetName("x");
        return qzSuccess;
    });
    EXPECT_EQ(nCode, qzGenericError);
    EXPECT_EQ(none.Name("x"), qzGenericError);
    CQzFileRef copy(none);
    EXPECT_EQ(copy.GetError(), qzGenericError);
    EXPECT_EQ(copy.GetFileRefData(), nullptr);
}
