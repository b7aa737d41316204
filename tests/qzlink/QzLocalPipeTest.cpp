/*
 * Tests the local pipe calls, which take Windows-style pipe names and carry them over Unix-domain
 * sockets. The fixture points QZ_PIPE_DIR at a folder of its own, so a pipe named "live" is the
 * socket file "live" in that folder. The cases cover the mapping of names, the result for each
 * kind of failed open, and an exchange of bytes with a test peer.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "common/platform/QzTestPlatform.h"
#include "QzTestPeer.h"
#include "common/QzTestUtil.h"
#include "qzlink/platform/QzLocalPipe.h"

namespace {

// Points the pipe folder at a fresh directory for one test.
class QzLocalPipeTest : public ::testing::Test {
protected:
    void SetUp() override { QzTestSetEnv("QZ_PIPE_DIR", m_dir.Path().c_str()); }
    void TearDown() override { QzTestUnsetEnv("QZ_PIPE_DIR"); }
    std::string PipeName(const std::string& name) const { return "\\\\.\\pipe\\" + name; }

    QzTempDir m_dir;
};

// A bound Unix-domain socket at a path; listening with the given backlog when nBacklog >= 0.
int BindUnix(const std::string& path, int nBacklog)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    // One byte less than the field is copied; as the struct was zeroed above, the path keeps its
    // ending null.
    std::strncpy(sun.sun_path, path.c_str(), sizeof(sun.sun_path) - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sun), sizeof(sun)), 0);
    if (nBacklog >= 0) {
        EXPECT_EQ(listen(fd, nBacklog), 0);
    }
    return fd;
}

}  // namespace

TEST_F(QzLocalPipeTest, PipeNamesMapToSocketsInThePipeFolder)
{
    char szHost[256];
    ASSERT_TRUE(QzGetLocalHostName(szHost, sizeof(szHost)));
    // An empty file name means that the pipe name must be refused and the output string left as it
    // was. The host may be a dot or this machine's own name, and the last part must be a plain
    // file name, which keeps "../x" from resolving outside the pipe folder.
    struct {
        std::string name;
        QzPipeOpenError nResult;
        std::string file;
    } cases[] = {
        {"\\\\.\\pipe\\Default^Broker^QZ", QZ_PIPE_OPENED, "Default^Broker^QZ"},
        {std::string("\\\\") + szHost + "\\pipe\\B", QZ_PIPE_OPENED, "B"},
        {"\\\\elsewhere\\pipe\\B", QZ_PIPE_BAD_NETPATH, ""},
        {"\\\\.\\pipe\\", QZ_PIPE_BAD_NETPATH, ""},
        {"\\\\.\\pipe\\.", QZ_PIPE_BAD_NETPATH, ""},
        {"\\\\.\\pipe\\..", QZ_PIPE_BAD_NETPATH, ""},
        {"\\\\.\\pipe\\a/b", QZ_PIPE_BAD_NETPATH, ""},
        {"\\\\.\\pipe\\../x", QZ_PIPE_BAD_NETPATH, ""},
        {"\\\\.\\notpipe\\B", QZ_PIPE_BAD_NETPATH, ""},
        {"B", QZ_PIPE_BAD_NETPATH, ""},
        {"", QZ_PIPE_BAD_NETPATH, ""},
    };
    for (const auto& c : cases) {
        std::string path = "unchanged";
        EXPECT_EQ(QzLocalPipePath(c.name.c_str(), &path), c.nResult) << c.name;
        EXPECT_EQ(path, c.file.empty() ? "unchanged" : m_dir.File(c.file)) << c.name;
    }
    std::string path;
    EXPECT_EQ(QzLocalPipePath(nullptr, &path), QZ_PIPE_BAD_NETPATH);
}

TEST_F(QzLocalPipeTest, PipeFolderDefaultsToTmp)
{
    // Takes back what SetUp set, so that the built-in default shows.
    QzTestUnsetEnv("QZ_PIPE_DIR");
    EXPECT_EQ(QzLocalPipeDirectory(), "/tmp/qz-pipes");
}

TEST_F(QzLocalPipeTest, OpenFailuresAreTold)
{
    // Starts at 0 and not at QZ_INVALID_PIPE, so the check after the first failure shows that the
    // open wrote it.
    QZPIPE h = 0;
    EXPECT_EQ(QzLocalPipeOpen(PipeName("missing").c_str(), 0, &h), QZ_PIPE_NOT_FOUND);
    EXPECT_EQ(h, QZ_INVALID_PIPE);

    QzWriteFileBytes(m_dir.File("plain"), "not a socket");
    EXPECT_EQ(QzLocalPipeOpen(PipeName("plain").c_str(), 0, &h), QZ_PIPE_BAD_PIPE);

    // A socket file left behind by a broker that is gone: nobody listens.
    close(BindUnix(m_dir.File("stale"), -1));
    EXPECT_EQ(QzLocalPipeOpen(PipeName("stale").c_str(), 0, &h), QZ_PIPE_NOT_FOUND);

    EXPECT_EQ(QzLocalPipeOpen("\\\\far\\pipe\\x", 0, &h), QZ_PIPE_BAD_NETPATH);
    // The name is well formed, but 200 characters plus the folder do not fit into sun_path, which
    // holds about a hundred bytes.
    EXPECT_EQ(QzLocalPipeOpen(PipeName(std::string(200, 'n')).c_str(), 0, &h), QZ_PIPE_OTHER);
    EXPECT_EQ(h, QZ_INVALID_PIPE);
}

TEST_F(QzLocalPipeTest, FullListenQueueIsBusy)
{
    // Nobody accepts on this socket, so its queue fills up. How many connections fit is up to the
    // system; hence the loop tries until an open fails, at most 64 times.
    int fd = BindUnix(m_dir.File("busy"), 0);
    std::vector<QZPIPE> opened;
    QzPipeOpenError nResult = QZ_PIPE_OPENED;
    for (int i = 0; i < 64 && nResult == QZ_PIPE_OPENED; ++i) {
        QZPIPE h = QZ_INVALID_PIPE;
        nResult = QzLocalPipeOpen(PipeName("busy").c_str(), 0, &h);
        if (nResult == QZ_PIPE_OPENED)
            opened.push_back(h);
    }
    EXPECT_EQ(nResult, QZ_PIPE_BUSY);
    for (QZPIPE h : opened)
        QzLocalPipeClose(h);
    close(fd);
}

TEST_F(QzLocalPipeTest, OpenedPipeCarriesBytesBothWays)
{
    QzTestPeer peer(m_dir.File("live"), [](QzTestPeer& p, int fd) {
        p.SetReceived(QzTestPeer::RecvExactly(fd, 3));
        QzTestPeer::SendAll(fd, "pong");
    });
    QZPIPE h = QZ_INVALID_PIPE;
    ASSERT_EQ(QzLocalPipeOpen(PipeName("live").c_str(), 0, &h), QZ_PIPE_OPENED);
    EXPECT_EQ(QzLocalPipeWaitWritable(h, 1000), QZ_WAIT_READY);
    EXPECT_EQ(QzLocalPipeWrite(h, "pin", 3), 3);
    char buf[8] = {};
    EXPECT_EQ(QzLocalPipeWaitReadable(h, 5000), QZ_WAIT_READY);
    // Joining first means that the peer has sent its four bytes and finished, so one read gets
    // them all and the next returns 0 for the end of the stream.
    ASSERT_TRUE(peer.Join());
    EXPECT_EQ(QzLocalPipeRead(h, buf, sizeof(buf)), 4);
    EXPECT_STREQ(buf, "pong");
    EXPECT_EQ(QzLocalPipeRead(h, buf, sizeof(buf)), 0);
    EXPECT_EQ(peer.Received(), "pin");
    EXPECT_TRUE(QzLocalPipeSetReadMode(h, QZ_PIPE_READMODE_BYTE));
    // A stream keeps no borders between messages, so message mode is refused. After the close even
    // byte mode is.
    EXPECT_FALSE(QzLocalPipeSetReadMode(h, QZ_PIPE_READMODE_MESSAGE));
    EXPECT_TRUE(QzLocalPipeClose(h));
    EXPECT_FALSE(QzLocalPipeSetReadMode(h, QZ_PIPE_READMODE_BYTE));
}
