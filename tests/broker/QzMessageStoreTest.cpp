#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/QzTestUtil.h"
#include "qzbroker/QzMessageStore.h"
#include "qzkernel/QzReturnCode.h"

namespace {

class MessageStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(qzSuccess, m_store.Open(m_dir.File("messages.db"), 3)); }

    long StoreOne(const std::string& recipient, const std::string& sender, const std::string& body,
                  const std::string& id = "")
    {
        return m_store.Store({recipient}, sender, id, body);
    }

    QzTempDir m_dir;
    CQzMessageStore m_store;
};

}  // namespace

TEST_F(MessageStoreTest, OldestComesFirstPerRecipientAndStaysUntilRemoved)
{
    ASSERT_EQ(qzSuccess, StoreOne("bob", "alice", "one", "m1"));
    ASSERT_EQ(qzSuccess, StoreOne("carol", "alice", "other"));
    ASSERT_EQ(qzSuccess, StoreOne("bob", "dave", std::string("two\0bytes", 9)));

    SQzStoredMessage m;
    ASSERT_EQ(qzSuccess, m_store.Oldest("bob", "*", &m));
    EXPECT_EQ("one", m.strBody);
    EXPECT_EQ("alice", m.strSender);
    EXPECT_EQ("bob", m.strRecipient);
    EXPECT_EQ("m1", m.strMessageId);
    EXPECT_GT(m.nArrived, 0);
    // Peeking leaves it there.
    SQzStoredMessage again;
    ASSERT_EQ(qzSuccess, m_store.Oldest("bob", "*", &again));
    EXPECT_EQ(m.nId, again.nId);

    ASSERT_EQ(qzSuccess, m_store.Remove(m.nId));
    EXPECT_EQ(qzNoDataInQueue, m_store.Remove(m.nId));
    ASSERT_EQ(qzSuccess, m_store.Oldest("bob", "*", &m));
    EXPECT_EQ(std::string("two\0bytes", 9), m.strBody);
    EXPECT_EQ(qzNoDataInQueue, m_store.Oldest("nobody", "*", &m));
}

TEST_F(MessageStoreTest, OldestFromANamedOrMatchingSender)
{
    StoreOne("bob", "alice", "a1");
    StoreOne("bob", "salesEU", "s1");
    StoreOne("bob", "alice", "a2");
    SQzStoredMessage m;
    ASSERT_EQ(qzSuccess, m_store.Oldest("bob", "salesEU", &m));
    EXPECT_EQ("s1", m.strBody);
    ASSERT_EQ(qzSuccess, m_store.Oldest("bob", "sales*", &m));
    EXPECT_EQ("s1", m.strBody);
    EXPECT_EQ(qzNoDataInQueue, m_store.Oldest("bob", "sales", &m));
    // Pattern characters of SQL mean nothing here.
    EXPECT_EQ(qzNoDataInQueue, m_store.Oldest("bob", "%", &m));
    EXPECT_EQ(qzNoDataInQueue, m_store.Oldest("bob", "alic_", &m));
    EXPECT_EQ(qzNoDataInQueue, m_store.Oldest("bob' OR '1'='1", "*", &m));
}

TEST_F(MessageStoreTest, QueuesAreBoundedAndAStoreForSeveralIsAllOrNone)
{
    ASSERT_EQ(qzSuccess, StoreOne("bob", "alice", "1"));
    ASSERT_EQ(qzSuccess, StoreOne("bob", "alice", "2"));
    ASSERT_EQ(qzSuccess, StoreOne("bob", "alice", "3"));
    EXPECT_EQ(qzWriteBufferFull, StoreOne("bob", "alice", "4"));

    std::vector<int64_t> ids;
    EXPECT_EQ(qzWriteBufferFull, m_store.Store({"carol", "bob"}, "alice", "", "x", &ids));
    long n = -1;
    ASSERT_EQ(qzSuccess, m_store.Count("carol", &n));
    EXPECT_EQ(0, n);  // carol's copy was rolled back with bob's refusal

    ASSERT_EQ(qzSuccess, m_store.Store({"carol", "dave"}, "alice", "", "x", &ids));
    EXPECT_EQ(2u, ids.size());
    ASSERT_EQ(qzSuccess, m_store.Count("bob", &n));
    EXPECT_EQ(3, n);
}

TEST_F(MessageStoreTest, RemoveMatchingTakesAllFromAPeerOrOneIdentifier)
{
    StoreOne("bob", "alice", "a1", "id1");
    StoreOne("bob", "alice", "a2", "id2");
    StoreOne("bob", "dave", "d1", "id1");
    StoreOne("carol", "alice", "c1", "id1");
    long nRemoved = 0;
    ASSERT_EQ(qzSuccess, m_store.RemoveMatching("bob", "alice", "id1", &nRemoved));
    EXPECT_EQ(1, nRemoved);
    ASSERT_EQ(qzSuccess, m_store.RemoveMatching("bob", "*", "", &nRemoved));
    EXPECT_EQ(2, nRemoved);
    ASSERT_EQ(qzSuccess, m_store.RemoveMatching("bob", "*", "", &nRemoved));
    EXPECT_EQ(0, nRemoved);
    long n = 0;
    ASSERT_EQ(qzSuccess, m_store.Count("carol", &n));
    EXPECT_EQ(1, n);

    SQzStoredMessage m;
    ASSERT_EQ(qzSuccess, m_store.Oldest("carol", "*", &m));
    EXPECT_EQ(qzSuccess, m_store.SetAside(m.nId));
    EXPECT_EQ(qzNoDataInQueue, m_store.SetAside(m.nId));
    EXPECT_EQ(qzNoDataInQueue, m_store.Oldest("carol", "*", &m));
}

TEST(QzMessageStore, AStoredMessageSurvivesKillOfTheProcess)
{
    QzTempDir dir;
    std::string path = dir.File("messages.db");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        CQzMessageStore store;
        if (store.Open(path, 10) != qzSuccess || store.Store({"bob"}, "alice", "k", "kept") != qzSuccess)
            _exit(3);
        raise(SIGKILL);  // no close, no checkpoint
        _exit(4);
    }
    int nStatus = 0;
    ASSERT_EQ(pid, waitpid(pid, &nStatus, 0));
    ASSERT_TRUE(WIFSIGNALED(nStatus)) << "child exit " << WEXITSTATUS(nStatus);

    CQzMessageStore store;
    ASSERT_EQ(qzSuccess, store.Open(path, 10));
    SQzStoredMessage m;
    ASSERT_EQ(qzSuccess, store.Oldest("bob", "*", &m));
    EXPECT_EQ("kept", m.strBody);
    EXPECT_EQ("k", m.strMessageId);
}

TEST(QzMessageStore, ANewDatabaseIsPrivateToItsOwner)
{
    QzTempDir dir;
    CQzMessageStore store;
    ASSERT_EQ(qzSuccess, store.Open(dir.File("messages.db"), 10));
    ASSERT_EQ(qzSuccess, store.Store({"bob"}, "alice", "", "secret"));
    for (const char* pszFile : {"messages.db", "messages.db-wal"}) {
        struct stat st;
        ASSERT_EQ(0, stat(dir.File(pszFile).c_str(), &st)) << pszFile;
        EXPECT_EQ(0600u, st.st_mode & 0777) << pszFile;
    }
}

TEST(QzMessageStore, AFileThatIsNoDatabaseIsRefusedAndLeftAlone)
{
    QzTempDir dir;
    QzWriteFileBytes(dir.File("x.db"), "this is not a database, and it stays as it is\n");
    CQzMessageStore store;
    EXPECT_EQ(qzQZSQLOpenDataSourceError, store.Open(dir.File("x.db"), 10));
    EXPECT_EQ("this is not a database, and it stays as it is\n", QzReadFileBytes(dir.File("x.db")));
    EXPECT_EQ(qzQZSQLDatabaseError, store.Store({"bob"}, "a", "", "x"));
}
