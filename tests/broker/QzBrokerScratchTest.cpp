// Where the real broker keeps the scratch folders of its connections, and what it clears of
// those that a broker killed before it left behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>

#include "QzBrokerProcess.h"
#include "QzTestEndpoint.h"
#include "common/QzTestUtil.h"
#include "qzkernel/QzReturnCode.h"

namespace {

std::set<std::string> Entries(const std::string& path)
{
    std::set<std::string> names;
    if (DIR* pDir = opendir(path.c_str())) {
        while (dirent* pEntry = readdir(pDir)) {
            std::string name = pEntry->d_name;
            if (name != "." && name != "..")
                names.insert(name);
        }
        closedir(pDir);
    }
    return names;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void MakeFolder(const std::string& path)
{
    ASSERT_EQ(0, mkdir(path.c_str(), 0700)) << path;
}

SQzLogin AsyncLogin(const std::string& name)
{
    SQzLogin login;
    login.strName = name;
    login.nMode = 1;
    return login;
}

// Above the largest process id Linux hands out: no process runs under it.
const char* const DEAD_PID = "4194399";

}  // namespace

TEST(QzBrokerScratch, FoldersLiveNextToTheDatabaseAndWhatAKilledBrokerLeftIsCleared)
{
    QzTempDir dir;
    const std::string root = dir.File("broker.db.scratch");
    const std::string outside = dir.File("outside");
    MakeFolder(outside);
    QzWriteFileBytes(outside + "/keep", "not the broker's");
    // What brokers left: one that is gone, with a folder and a link to elsewhere; one still
    // running (this test's process); a folder of someone else's.
    MakeFolder(root);
    const std::string dead = root + "/" + DEAD_PID;
    MakeFolder(dead);
    MakeFolder(dead + "/qzbroker-AbC123");
    QzWriteFileBytes(dead + "/qzbroker-AbC123/frame-file", "left behind");
    ASSERT_EQ(0, symlink(outside.c_str(), (dead + "/qzbroker-link").c_str()));
    ASSERT_EQ(0, symlink(outside.c_str(), (dead + "/qzbroker-Zz9999").c_str()));
    const std::string live = root + "/" + std::to_string(getpid());
    MakeFolder(live);
    MakeFolder(live + "/qzbroker-live00");
    MakeFolder(root + "/notes");

    auto broker = std::make_unique<QzBrokerProcess>(dir.Path());
    ASSERT_TRUE(broker->Started()) << broker->Output() << broker->Log();
    EXPECT_FALSE(Exists(dead + "/qzbroker-AbC123"));
    EXPECT_EQ("not the broker's", QzReadFileBytes(outside + "/keep")) << "links are never followed";
    EXPECT_TRUE(Exists(live + "/qzbroker-live00")) << "a running broker's folders stay";
    EXPECT_TRUE(Exists(root + "/notes"));
    EXPECT_NE(std::string::npos, broker->Log().find("removed 1 scratch folders left by an earlier run"))
        << broker->Log();

    // A session's folder is below the broker's own folder there, and stays when it is killed.
    auto session = QzTestEndpoint::Tcp(broker->PortText());
    ASSERT_EQ(qzSuccess, session->Open(AsyncLogin("alice")));
    std::string own;
    for (const std::string& name : Entries(root)) {
        if (name != DEAD_PID && name != "notes" && name != std::to_string(getpid()))
            own = name;
    }
    ASSERT_FALSE(own.empty());
    std::set<std::string> sessions = Entries(root + "/" + own);
    ASSERT_EQ(1u, sessions.size());
    EXPECT_EQ(0u, sessions.begin()->rfind("qzbroker-", 0)) << *sessions.begin();
    broker->Kill();
    session.reset();
    EXPECT_TRUE(Exists(root + "/" + own + "/" + *sessions.begin()));

    broker = std::make_unique<QzBrokerProcess>(dir.Path());
    ASSERT_TRUE(broker->Started()) << broker->Output() << broker->Log();
    EXPECT_FALSE(Exists(root + "/" + own));
    EXPECT_NE(std::string::npos, broker->Log().find("removed 1 scratch folders left by an earlier run"))
        << broker->Log();
    // A clean stop takes the broker's own folder with it.
    std::set<std::string> running = Entries(root);
    EXPECT_EQ(0, broker->Terminate());
    EXPECT_EQ(running.size() - 1, Entries(root).size());
    EXPECT_TRUE(Exists(live + "/qzbroker-live00"));
}

TEST(QzBrokerScratch, AScratchPlaceThatIsALinkIsRefused)
{
    QzTempDir dir;
    const std::string outside = dir.File("outside");
    MakeFolder(outside);
    ASSERT_EQ(0, symlink(outside.c_str(), dir.File("broker.db.scratch").c_str()));
    std::string out;
    EXPECT_EQ(2, QzBrokerProcess::RunToEnd({"--port", "0", "--pipe", "off", "--db", dir.File("broker.db")}, "", &out))
        << out;
    EXPECT_NE(std::string::npos, out.find("broker.db.scratch: not a folder of this user's")) << out;
    EXPECT_TRUE(Entries(outside).empty());
}
