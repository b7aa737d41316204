#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "common/QzTestUtil.h"
#include "qzbroker/QzMessageStore.h"
#include "qzbroker/platform/QzSqliteDb.h"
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

// A file laid out with an AUTOINCREMENT table moves to the plain rowid table with its messages;
// new numbers stay above every number the file has used, the set-aside table's included.
TEST(QzMessageStore, AnOlderLayoutKeepsItsMessagesAndNumbers)
{
    QzTempDir dir;
    std::string path = dir.File("old.db");
    {
        CQzSqliteDb db;
        ASSERT_TRUE(db.Open(path));
        ASSERT_TRUE(db.Exec("CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, recipient TEXT NOT NULL,"
                            " sender TEXT NOT NULL, message_id TEXT NOT NULL, arrived INTEGER NOT NULL,"
                            " body BLOB NOT NULL);"
                            "CREATE INDEX messages_by_recipient ON messages(recipient, id);"
                            "CREATE TABLE set_aside (id INTEGER PRIMARY KEY, recipient TEXT NOT NULL,"
                            " sender TEXT NOT NULL, message_id TEXT NOT NULL, arrived INTEGER NOT NULL,"
                            " body BLOB NOT NULL);"
                            "INSERT INTO messages VALUES (5, 'bob', 'alice', 'm5', 1000, 'five');"
                            "INSERT INTO messages VALUES (9, 'bob', 'dave', '', 2000, 'nine');"
                            "INSERT INTO set_aside VALUES (12, 'bob', 'eve', '', 3000, 'bad');"));
    }
    CQzMessageStore store;
    ASSERT_EQ(qzSuccess, store.Open(path, 10));
    SQzStoredMessage m;
    ASSERT_EQ(qzSuccess, store.Oldest("bob", "*", &m));
    EXPECT_EQ(5, m.nId);
    EXPECT_EQ("five", m.strBody);
    EXPECT_EQ("m5", m.strMessageId);
    EXPECT_EQ(1000, m.nArrived);
    std::vector<int64_t> ids;
    ASSERT_EQ(qzSuccess, store.Store({"bob"}, "alice", "", "new", &ids));
    ASSERT_EQ(1u, ids.size());
    EXPECT_GT(ids[0], 12);
    long n = 0;
    ASSERT_EQ(qzSuccess, store.Count("bob", &n));
    EXPECT_EQ(3, n);
    store.Close();

    CQzSqliteDb db;
    ASSERT_TRUE(db.Open(path));
    CQzSqliteStatement layout(db, "SELECT sql FROM sqlite_master WHERE name = 'messages';");
    ASSERT_EQ(1, layout.Step());
    EXPECT_EQ(std::string::npos, layout.ColumnText(0).find("AUTOINCREMENT")) << layout.ColumnText(0);
}

// Changes handed over without waiting are written by the next batch; a removal of a message
// not yet written leaves nothing behind. Callers waiting on a batch are all answered.
TEST(QzMessageStore, ManyWritersShareBatchesAndEveryChangeReachesTheFile)
{
    QzTempDir dir;
    std::string path = dir.File("batches.db");
    {
        CQzMessageStore store;
        ASSERT_EQ(qzSuccess, store.Open(path, 100000));
        std::vector<std::thread> threads;
        std::vector<long> results(16, qzSuccess);
        for (int t = 0; t < 16; ++t) {
            threads.emplace_back([&, t] {
                std::string sender = "s" + std::to_string(t);
                for (int n = 0; n < 50 && results[t] == qzSuccess; ++n) {
                    QzCommitTicket ticket = 0;
                    std::vector<int64_t> ids;
                    results[t] = store.Store({"kept"}, sender, std::to_string(n), "durable");
                    if (results[t] == qzSuccess)
                        results[t] = store.StorePending({"gone"}, sender, "", "brief", &ticket, &ids);
                    if (results[t] == qzSuccess)
                        results[t] = store.Remove(ids.at(0));
                    if (results[t] == qzSuccess)
                        results[t] = store.StorePending({"later"}, sender, "", "pending", &ticket);
                }
            });
        }
        for (std::thread& t : threads)
            t.join();
        for (long r : results)
            EXPECT_EQ(qzSuccess, r);
        store.Close();
    }
    CQzMessageStore store;
    ASSERT_EQ(qzSuccess, store.Open(path, 100000));
    long n = 0;
    EXPECT_EQ(qzSuccess, store.Count("kept", &n));
    EXPECT_EQ(800, n);
    EXPECT_EQ(qzSuccess, store.Count("later", &n));
    EXPECT_EQ(800, n);
    EXPECT_EQ(qzSuccess, store.Count("gone", &n));
    EXPECT_EQ(0, n);
}

namespace {

// Lines a killed child wrote to the pipe before it died, read until the pipe ends.
std::vector<std::string> ReadLines(int fd, std::string* pRest, size_t nWanted, int nMilliseconds)
{
    std::vector<std::string> lines;
    while (lines.size() < nWanted) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, nMilliseconds) <= 0)
            break;
        char buf[4096];
        ssize_t k = read(fd, buf, sizeof(buf));
        if (k <= 0)
            break;
        pRest->append(buf, static_cast<size_t>(k));
        size_t nEnd = 0;
        while ((nEnd = pRest->find('\n')) != std::string::npos) {
            lines.push_back(pRest->substr(0, nEnd));
            pRest->erase(0, nEnd + 1);
        }
    }
    return lines;
}

// The child: writers store for "a" and "b" in one call and wait for it, then remove from "a"
// and then "b", each waited for; every line tells the parent what was promised.
[[noreturn]] void StoreUntilKilled(const std::string& path, int fd)
{
    CQzMessageStore store;
    if (store.Open(path, 1000000) != qzSuccess)
        _exit(3);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&store, fd, t] {
            for (int n = 0;; ++n) {
                std::string id = std::to_string(t) + "-" + std::to_string(n);
                if (store.Store({"a", "b"}, "w", id, "body " + id) != qzSuccess)
                    _exit(4);
                std::string line = "S " + id + "\n";
                if (write(fd, line.data(), line.size()) < 0)
                    _exit(5);
                if (n % 3 != 0)
                    continue;
                line = "T " + id + "\n";  // a removal begins: either outcome is right until answered
                if (write(fd, line.data(), line.size()) < 0)
                    _exit(5);
                long nRemoved = 0;
                if (store.RemoveMatching("a", "w", id, &nRemoved) != qzSuccess ||
                    store.RemoveMatching("b", "w", id, &nRemoved) != qzSuccess)
                    _exit(6);
                line = "R " + id + "\n";
                if (write(fd, line.data(), line.size()) < 0)
                    _exit(5);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    _exit(7);
}

// Takes every message of the recipient's queue out of the store: identifier -> body.
std::map<std::string, std::string> TakeAll(CQzMessageStore& store, const std::string& recipient)
{
    std::map<std::string, std::string> all;
    SQzStoredMessage m;
    while (store.Oldest(recipient, "*", &m) == qzSuccess && store.Remove(m.nId) == qzSuccess)
        all[m.strMessageId] = m.strBody;
    return all;
}

}  // namespace

// kill -9 at any moment, batches cut anywhere: every store that was answered is there (for
// both its recipients, or for neither), every removal that was answered is gone, and a
// message is in "a" only while it is still in "b" (removals go "a" first).
TEST(QzMessageStore, KillsCuttingBatchesLoseNothingAnsweredAndBringBackNoAnsweredRemoval)
{
    QzTempDir dir;
    std::string path = dir.File("killed.db");
    std::set<std::string> stored, tried, removed;
    for (int nRound = 0; nRound < 8; ++nRound) {
        SCOPED_TRACE("round " + std::to_string(nRound));
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            StoreUntilKilled(path, fds[1]);
        }
        close(fds[1]);
        std::string rest;
        // Kill after a different number of answers each round, mid-batch most times.
        std::vector<std::string> lines = ReadLines(fds[0], &rest, 10 + static_cast<size_t>(nRound) * 23, 20000);
        kill(pid, SIGKILL);
        int nStatus = 0;
        ASSERT_EQ(pid, waitpid(pid, &nStatus, 0));
        ASSERT_TRUE(WIFSIGNALED(nStatus)) << "child exit " << WEXITSTATUS(nStatus);
        for (const std::string& line : ReadLines(fds[0], &rest, SIZE_MAX, 0))
            lines.push_back(line);
        close(fds[0]);
        ASSERT_GE(lines.size(), 10u);
        for (const std::string& line : lines)
            (line[0] == 'S' ? stored : line[0] == 'T' ? tried : removed).insert(line.substr(2));

        CQzMessageStore store;
        ASSERT_EQ(qzSuccess, store.Open(path, 1000000));
        std::map<std::string, std::string> a = TakeAll(store, "a"), b = TakeAll(store, "b");
        for (const std::string& id : stored) {
            if (tried.count(id) > 0)
                continue;
            EXPECT_EQ("body " + id, a[id]) << id;
            EXPECT_EQ("body " + id, b[id]) << id;
        }
        for (const std::string& id : removed) {
            EXPECT_EQ(0u, a.count(id)) << id;
            EXPECT_EQ(0u, b.count(id)) << id;
        }
        for (const auto& m : a)
            EXPECT_EQ(1u, b.count(m.first)) << m.first;
        // Everything was taken out: the next round starts from an empty store, and what it
        // answered is checked alone.
        store.Close();
        stored.clear();
        tried.clear();
        removed.clear();
    }
}

namespace {

// A small tmpfs of its own, so that the disk can really be filled; mounting needs root (CI and
// this project's machines run the tests as root), elsewhere the test says why it is skipped.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& path, const char* pszSize) : m_path(path)
    {
        if (geteuid() != 0) {
            m_why = "mounting a small tmpfs needs root";
            return;
        }
        std::string options = std::string("size=") + pszSize + ",mode=0700";
        if (mount("tmpfs", m_path.c_str(), "tmpfs", 0, options.c_str()) != 0)
            m_why = std::string("a tmpfs cannot be mounted here: ") + std::strerror(errno);
    }
    ~SmallDisk()
    {
        if (m_why.empty())
            umount2(m_path.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Empty once mounted, else why not.
    const std::string& WhyNot() const { return m_why; }

    // Writes a file until the disk is full.
    void Fill(const std::string& file)
    {
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        std::string block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
    }

private:
    std::string m_path;
    std::string m_why;
};

off_t FileSize(const std::string& path)
{
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

}  // namespace

// On a full disk new messages are refused with a code, while removals (acknowledgements, and
// "RemoveAMessage" answered after its commit) still reach the file through the reserve: nothing
// acknowledged comes back after a restart, the WAL is cut back, and once space is freed new
// messages are taken again.
TEST(QzMessageStore, AFullDiskRefusesNewMessagesAndStillWritesRemovals)
{
    QzTempDir dir;
    SmallDisk disk(dir.Path(), "1m");
    if (!disk.WhyNot().empty())
        GTEST_SKIP() << disk.WhyNot();
    const std::string db = dir.File("messages.db");
    const std::string body(2000, 'b');
    std::vector<int64_t> ids;
    {
        CQzMessageStore store;
        ASSERT_EQ(qzSuccess, store.Open(db, 1000, 128 * 1024));
        for (int i = 0; i < 20; ++i) {
            std::vector<int64_t> one;
            ASSERT_EQ(qzSuccess, store.Store({"bob"}, "alice", "", body, &one)) << i;
            ids.push_back(one.at(0));
        }
        disk.Fill(dir.File("filler"));

        // The first message that meets the full disk is refused with the code, and so is every
        // later one, at once.
        EXPECT_EQ(qzWriteBufferFull, store.Store({"bob"}, "alice", "", std::string(64 * 1024, 'x')));
        EXPECT_TRUE(store.DiskFull());
        EXPECT_EQ(qzWriteBufferFull, store.Store({"bob"}, "alice", "", body));

        for (size_t i = 0; i < 10; ++i)
            ASSERT_EQ(qzSuccess, store.Remove(ids[i])) << i;
        long nRemoved = 0;
        ASSERT_EQ(qzSuccess, store.RemoveMatching("bob", "*", "", &nRemoved));
        EXPECT_EQ(10, nRemoved);
        EXPECT_LT(FileSize(db + "-wal"), 256 * 1024);

        // Space comes back: the reserve is taken again and new messages are accepted.
        ASSERT_EQ(0, unlink(dir.File("filler").c_str()));
        for (int nTry = 0; nTry < 100 && store.DiskFull(); ++nTry)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(store.DiskFull());
        EXPECT_EQ(qzSuccess, store.Store({"carol"}, "alice", "", body));
        store.Close();
    }
    CQzMessageStore again;
    ASSERT_EQ(qzSuccess, again.Open(db, 1000, 128 * 1024));
    long nLeft = -1;
    ASSERT_EQ(qzSuccess, again.Count("bob", &nLeft));
    EXPECT_EQ(0, nLeft);
    ASSERT_EQ(qzSuccess, again.Count("carol", &nLeft));
    EXPECT_EQ(1, nLeft);
}
