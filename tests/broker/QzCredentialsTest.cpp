#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/QzTestUtil.h"
#include "qzbroker/QzCredentials.h"
#include "qzbroker/QzPasswordCheckPool.h"

namespace {

const int FEW_ROUNDS = 1000;  // keeps the tests quick; the file records the count per user

}  // namespace

TEST(QzCredentials, AddedUsersVerifyOnlyWithTheirPasswordAndTheFileHoldsNoPassword)
{
    QzTempDir dir;
    std::string path = dir.File("users");
    std::string error;
    ASSERT_TRUE(CQzCredentials::AddUser(path, "alice", "correct horse", FEW_ROUNDS, &error)) << error;
    ASSERT_TRUE(CQzCredentials::AddUser(path, "bob", "hunter2", FEW_ROUNDS, &error)) << error;

    std::string text = QzReadFileBytes(path);
    EXPECT_EQ(std::string::npos, text.find("correct horse"));
    EXPECT_EQ(std::string::npos, text.find("hunter2"));
    EXPECT_NE(std::string::npos, text.find("alice:pbkdf2-sha256:1000:"));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    CQzCredentials credentials;
    ASSERT_TRUE(credentials.Load(path, &error)) << error;
    EXPECT_EQ(2u, credentials.UserCount());
    EXPECT_TRUE(credentials.Verify("alice", "correct horse"));
    EXPECT_TRUE(credentials.Verify("bob", "hunter2"));
    EXPECT_FALSE(credentials.Verify("alice", "hunter2"));
    EXPECT_FALSE(credentials.Verify("alice", ""));
    EXPECT_FALSE(credentials.Verify("carol", "hunter2"));
}

// Every check costs the rounds of the file's slowest entry, so the time of a refusal tells
// nothing of who exists or of a user's own count.
TEST(QzCredentials, EveryCheckCostsTheRoundsOfTheSlowestEntry)
{
    QzTempDir dir;
    std::string path = dir.File("users");
    std::string error;
    ASSERT_TRUE(CQzCredentials::AddUser(path, "quick", "q", FEW_ROUNDS, &error)) << error;
    ASSERT_TRUE(CQzCredentials::AddUser(path, "slow", "s", 3 * FEW_ROUNDS, &error)) << error;
    CQzCredentials credentials;
    ASSERT_TRUE(credentials.Load(path, &error)) << error;
    struct Case {
        const char* pszUser;
        const char* pszPassword;
        bool bAccepted;
    } cases[] = {
        {"quick", "q", true}, {"quick", "wrong", false}, {"slow", "s", true},
        {"slow", "wrong", false}, {"nobody", "q", false},
    };
    for (const Case& c : cases) {
        int nRounds = 0;
        EXPECT_EQ(c.bAccepted, credentials.Verify(c.pszUser, c.pszPassword, &nRounds)) << c.pszUser;
        EXPECT_EQ(3 * FEW_ROUNDS, nRounds) << c.pszUser << " " << c.pszPassword;
    }
}

TEST(QzCredentials, ReplacingAUserKeepsTheOthersAndSaltsDiffer)
{
    QzTempDir dir;
    std::string path = dir.File("users");
    std::string error;
    ASSERT_TRUE(CQzCredentials::AddUser(path, "alice", "same", FEW_ROUNDS, &error));
    ASSERT_TRUE(CQzCredentials::AddUser(path, "bob", "same", FEW_ROUNDS, &error));
    std::string text = QzReadFileBytes(path);
    // The same password gives different lines: each user has a salt of its own.
    EXPECT_NE(text.substr(text.find(":pbkdf2"), 40), text.substr(text.rfind(":pbkdf2"), 40));

    ASSERT_TRUE(CQzCredentials::AddUser(path, "alice", "new", FEW_ROUNDS, &error));
    CQzCredentials credentials;
    ASSERT_TRUE(credentials.Load(path, &error)) << error;
    EXPECT_EQ(2u, credentials.UserCount());
    EXPECT_FALSE(credentials.Verify("alice", "same"));
    EXPECT_TRUE(credentials.Verify("alice", "new"));
    EXPECT_TRUE(credentials.Verify("bob", "same"));
}

TEST(QzCredentials, MalformedFilesAndNamesAreRefused)
{
    QzTempDir dir;
    std::string error;
    const char* const bad[] = {
        "alice:plain:1000:c2FsdA==:aGFzaA==\n",                        // unknown scheme
        "alice:pbkdf2-sha256:0:AAAAAAAAAAAAAAAAAAAAAA==:AAAA\n",       // no rounds
        "alice:pbkdf2-sha256:1000:AAAA:AAAA\n",                        // salt and hash too short
        "alice\n",
        "my_app:pbkdf2-sha256:1000:AAAAAAAAAAAAAAAAAAAAAA==:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n",
    };
    for (const char* pszText : bad) {
        QzWriteFileBytes(dir.File("users"), std::string("# users\n") + pszText);
        CQzCredentials credentials;
        EXPECT_FALSE(credentials.Load(dir.File("users"), &error)) << pszText;
        EXPECT_NE(std::string::npos, error.find(":2:")) << error;
        EXPECT_EQ(std::string::npos, error.find("AAAA")) << "the line's content is not echoed";
    }
    EXPECT_FALSE(CQzCredentials::AddUser(dir.File("u2"), "my_app", "x", FEW_ROUNDS, &error));
    EXPECT_FALSE(CQzCredentials::AddUser(dir.File("u2"), "a:b", "x", FEW_ROUNDS, &error));
    CQzCredentials credentials;
    EXPECT_FALSE(credentials.Load(dir.File("absent"), &error));
}

// Checks run on the pool's threads, a bounded number wait, and one more is refused at once
// rather than queued: a flood of wrong passwords cannot take every core.
TEST(QzPasswordCheckPool, ChecksBeyondTheThreadsAndTheQueueAreRefusedAtOnce)
{
    std::mutex lock;
    std::condition_variable changed;
    int nRunning = 0;
    bool bReleased = false;
    CQzPasswordCheckPool pool(
        [&](const std::string&, const std::string& password) {
            std::unique_lock<std::mutex> guard(lock);
            ++nRunning;
            changed.notify_all();
            changed.wait(guard, [&] { return bReleased; });
            return password == "right";
        },
        1, 1);
    EQzPasswordCheck first = EQzPasswordCheck::BUSY, second = EQzPasswordCheck::BUSY;
    std::thread running([&] { first = pool.Verify("alice", "right", "tcp 10.0.0.1"); });
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return nRunning == 1; }));
    }
    std::thread queued([&] { second = pool.Verify("bob", "right", "tcp 10.0.0.2"); });
    for (int n = 0; n < 10000 && pool.Waiting() == 0; ++n)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(1u, pool.Waiting());
    EXPECT_EQ(EQzPasswordCheck::BUSY, pool.Verify("carol", "right", "tcp 10.0.0.3"));
    {
        std::lock_guard<std::mutex> guard(lock);
        bReleased = true;
    }
    changed.notify_all();
    running.join();
    queued.join();
    EXPECT_EQ(EQzPasswordCheck::ACCEPTED, first);
    EXPECT_EQ(EQzPasswordCheck::ACCEPTED, second);
    EXPECT_EQ(2, nRunning);
}

// Failures from one address make its next refusals wait longer (doubling from 100 ms); other
// addresses are not slowed, and a right password clears the address.
TEST(QzPasswordCheckPool, RepeatedFailuresFromOneAddressAreAnsweredLater)
{
    CQzPasswordCheckPool pool([](const std::string&, const std::string& password) { return password == "right"; },
                              2, 8);
    using std::chrono::milliseconds;
    EXPECT_EQ(milliseconds(0), pool.FailureDelay("tcp 10.0.0.9"));
    EXPECT_EQ(EQzPasswordCheck::REFUSED, pool.Verify("alice", "wrong", "tcp 10.0.0.9"));
    EXPECT_EQ(milliseconds(100), pool.FailureDelay("tcp 10.0.0.9"));
    EXPECT_EQ(EQzPasswordCheck::REFUSED, pool.Verify("alice", "wrong", "tcp 10.0.0.9"));
    EXPECT_EQ(milliseconds(200), pool.FailureDelay("tcp 10.0.0.9"));
    EXPECT_EQ(milliseconds(0), pool.FailureDelay("tcp 10.0.0.8"));
    EXPECT_EQ(EQzPasswordCheck::ACCEPTED, pool.Verify("alice", "right", "tcp 10.0.0.9"));
    EXPECT_EQ(milliseconds(0), pool.FailureDelay("tcp 10.0.0.9"));
}

// Waiting checks are served by address in turn, and one address may take only a quarter of the
// queue: a flood from one address delays another address's login by one check, not by the flood.
TEST(QzPasswordCheckPool, WaitingChecksAreServedByAddressInTurn)
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> order;
    int nReleased = 0;
    CQzPasswordCheckPool pool(
        [&](const std::string& user, const std::string&) {
            std::unique_lock<std::mutex> guard(lock);
            order.push_back(user);
            changed.notify_all();
            size_t nMine = order.size();
            changed.wait(guard, [&] { return nReleased >= static_cast<int>(nMine); });
            return false;
        },
        1, 8);
    std::vector<std::thread> clients;
    auto verify = [&](const std::string& user, const std::string& address) {
        clients.emplace_back([&pool, user, address] { pool.Verify(user, "wrong", address); });
    };
    verify("flood1", "tcp 10.0.0.66");
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return order.size() == 1; }));
    }
    // Each queued before the next starts, so that the queue's order is known.
    auto waitFor = [&](size_t nWaiting) {
        for (int n = 0; n < 10000 && pool.Waiting() < nWaiting; ++n)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return pool.Waiting();
    };
    verify("flood2", "tcp 10.0.0.66");
    ASSERT_EQ(1u, waitFor(1));
    verify("flood3", "tcp 10.0.0.66");
    ASSERT_EQ(2u, waitFor(2));
    // A quarter of the queue of 8 is taken by that address: one more is refused at once.
    EXPECT_EQ(EQzPasswordCheck::BUSY, pool.Verify("flood4", "wrong", "tcp 10.0.0.66"));
    verify("real", "tcp 10.0.0.7");
    ASSERT_EQ(3u, waitFor(3));
    for (int n = 1; n <= 4; ++n) {
        std::unique_lock<std::mutex> guard(lock);
        nReleased = n;
        changed.notify_all();
        if (n < 4) {
            ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return order.size() == size_t(n) + 1; }));
        }
    }
    for (std::thread& t : clients)
        t.join();
    EXPECT_EQ((std::vector<std::string>{"flood1", "flood2", "real", "flood3"}), order);
}
