// The qzbroker program's command line as a person meets it: help, version, mistakes, and
// settings it cannot start with.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "QzBrokerProcess.h"
#include "common/QzTestUtil.h"
#include "qzbroker/QzMessageStore.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzReturnCode.h"

namespace {

// The first line of the full usage text, which a mistake should not repeat.
const char* const FULL_USAGE = "options (also keys of a config file)";

// One run of the program: its arguments, what it reads on standard input, the exit code, and a
// text that must occur somewhere in its output.
struct SCommandCase {
    std::vector<std::string> args;
    std::string input;
    int nExit;
    std::string expected;
};

// Runs the program once for each case. The checks are EXPECT, so a failing case does not hide the
// ones after it, and the joined arguments in `line` tell which case failed.
void RunCases(const std::vector<SCommandCase>& cases)
{
    for (const SCommandCase& c : cases) {
        std::string out;
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        EXPECT_EQ(c.nExit, QzBrokerProcess::RunToEnd(c.args, c.input, &out)) << line << "\n" << out;
        EXPECT_NE(std::string::npos, out.find(c.expected)) << line << "\n" << out;
        // Limited to failing runs because --help exits with 0 and has to print the very text that
        // is forbidden here.
        if (c.nExit != 0) {
            EXPECT_EQ(std::string::npos, out.find(FULL_USAGE)) << line << "\n" << out;
        }
    }
}

}  // namespace

TEST(QzBrokerCommandLine, MistakesSayWhatWasWrongInOneLineAndPointToTheHelp)
{
    // A mistake in the arguments exits with 1, while help and version exit with 0. The first
    // --colour case also pins the line break and the pointer to the help after the option's name.
    // 70000 is a well-formed number but lies above 65535, the highest TCP port.
    RunCases({
        {{"--help"}, "", 0, FULL_USAGE},
        {{"--version"}, "", 0, "qzbroker " QZ_KIT_VERSION "\n"},
        {{"--colour"}, "", 1, "qzbroker: unknown option --colour\nTry \"qzbroker --help\""},
        {{"--colour=red"}, "", 1, "unknown option --colour"},
        {{"--port", "0", "--verbose"}, "", 1, "unknown option --verbose"},
        {{"--port"}, "", 1, "option --port needs a value"},
        {{"--port", "70000"}, "", 1, "bad value \"70000\" for port"},
    });
}

TEST(QzBrokerCommandLine, RefusesToStartWithoutAnythingToServeOrAWritableLog)
{
    QzTempDir dir;
    std::string db = dir.File("broker.db");
    // These arguments are well formed, so the exit code is 2 and not the 1 of a typing mistake.
    // The log file cases keep the TCP listener on, otherwise "nothing to serve" could be the
    // reason for refusing. The last one names an existing folder as the log file, which cannot be
    // opened for writing.
    RunCases({
        {{"--port", "off", "--pipe", "off", "--db", db}, "", 2, "nothing to serve"},
        {{"--port", "0", "--pipe", "off", "--db", db, "--log-file", dir.File("no/such/folder/broker.log")},
         "",
         2,
         "log file " + dir.File("no/such/folder/broker.log") + " cannot be opened"},
        {{"--port", "0", "--pipe", "off", "--db", db, "--log-file", dir.Path()}, "", 2, "cannot be opened"},
    });
}

TEST(QzBrokerCommandLine, PasswdHelpsRefusesIncompleteArgumentsAndAnEmptyPassword)
{
    QzTempDir dir;
    std::string users = dir.File("users");
    // The cases about arguments still supply the password "pw", so a missing password cannot be
    // what stops them. The last two differ only in their input: "\n" is a line with nothing on it,
    // "" is the end of input before any line, and each has its own message.
    RunCases({
        {{"passwd", "--help"}, "", 0, "usage: qzbroker passwd --credentials FILE --user NAME"},
        {{"passwd", "--credentials", users}, "pw\n", 1, "qzbroker passwd: --user NAME is missing"},
        {{"passwd", "--user", "alice"}, "pw\n", 1, "--credentials FILE is missing"},
        {{"passwd", "--credentials", users, "--user"}, "pw\n", 1, "option --user needs a value"},
        {{"passwd", "--credentials", users, "--user", "alice", "--force"}, "pw\n", 1, "unknown option --force"},
        {{"passwd", "--credentials", users, "--user", "alice", "--iterations", "many"}, "pw\n", 1,
         "bad value \"many\" for --iterations"},
        {{"passwd", "--credentials", users, "--user", "alice"}, "\n", 1, "the password is empty"},
        {{"passwd", "--credentials", users, "--user", "alice"}, "", 1, "no password on standard input"},
    });
    // All the refused cases that name a credentials file share this one, so a single look after
    // the last run covers them together.
    EXPECT_TRUE(QzReadFileBytes(users).empty()) << "nothing refused was stored";
}

// The store read offline: the queues with their depths, and the messages set aside, listed and
// exported as the very frames they were.
TEST(QzBrokerCommandLine, QueuesAndSetAsideReadTheDatabaseOffline)
{
    QzTempDir dir;
    const std::string db = dir.File("broker.db");
    CQzFrame frame;
    frame.SetString("text", "kept aside");
    CQzBuffer serialized;
    ASSERT_EQ(qzSuccess, frame.ConvertToBuffer(serialized));
    // Built with an explicit length because a serialized frame may contain zero bytes, at which a
    // plain C string would end.
    const std::string body(serialized.GetData(), static_cast<size_t>(serialized.GetLength()));
    int64_t nAside = 0;
    {
        // The store lives in a block of its own and is closed at the end of it, so the program
        // runs below find the database no longer in use by the test.
        CQzMessageStore store;
        ASSERT_EQ(qzSuccess, store.Open(db, 100, 4096));
        std::vector<int64_t> ids;
        ASSERT_EQ(qzSuccess, store.Store({"bob"}, "alice", "m-1", body));
        ASSERT_EQ(qzSuccess, store.Store({"bob"}, "alice", "", body));
        ASSERT_EQ(qzSuccess, store.Store({"carol"}, "dave", "m-9", body, &ids));
        // Store reports the ids of what it stored. There is one receiver here, so the first id is
        // the message to set aside; it comes back in the expected listing and in the name of the
        // exported file.
        nAside = ids.at(0);
        ASSERT_EQ(qzSuccess, store.SetAside(nAside));
        store.Close();
    }
    const std::string exportDir = dir.File("out");
    ASSERT_EQ(0, mkdir(exportDir.c_str(), 0700));
    // Leaving out --db is a mistake in the arguments and exits with 1; naming a database that does
    // not exist exits with 2. Bob's expected depth of 2 comes from the two messages stored for him
    // above, one of them with an empty message id.
    RunCases({
        {{"queues", "--db", db}, "", 0, "bob 2 20"},
        {{"set-aside", "--db", db, "--export", exportDir}, "", 0,
         std::to_string(nAside) + " carol dave m-9 20"},
        {{"queues"}, "", 1, "--db FILE is missing"},
        {{"set-aside", "--db", db, "--colour", "x"}, "", 1, "unknown option --colour"},
        {{"queues", "--db", dir.File("absent.db")}, "", 2, "absent.db"},
        {{"queues", "--help"}, "", 0, "usage: qzbroker queues --db FILE"},
    });
    // Compares the whole file with the bytes given to Store, so an export that rebuilt the frame
    // with other bytes would fail even if it read the same.
    EXPECT_EQ(body, QzReadFileBytes(exportDir + "/set-aside-" + std::to_string(nAside) + ".qzb"));
}
