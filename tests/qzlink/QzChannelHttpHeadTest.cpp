/*
 * Feeds canned response heads from a local peer to ReadHttpHeader and checks how the status line
 * is split. Each case gets its own connection, so no bytes carry over to the next.
 */
#include <gtest/gtest.h>

#include "QzTestPeer.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzChannelSocketClient.h"

namespace {

struct HeadCase {
    std::string sent;
    long nResult;
    std::string protocol, status, reason;
};

// Reads one response head that a peer sends, into the three parts of its status line.
void ReadHead(const HeadCase& t)
{
    QzTestPeer peer([&](QzTestPeer& p, int fd) {
        QzTestPeer::SendAll(fd, t.sent);
        p.WaitForRelease();
    });
    CQzChannelSocketClient c("127.0.0.1", peer.PortText().c_str());
    ASSERT_EQ(c.Open(0, 2000), qzSuccess);
    char head[QZ_HTTP_HEADER_SIZE];
    int nCount = 0;
    // Preset to "x" so that an empty result proves the call cleared the string, even when it
    // fails.
    CQzString protocol("x"), status("x"), reason("x");
    EXPECT_EQ(c.ReadHttpHeader(head, &nCount, protocol, status, reason, 2000), t.nResult);
    EXPECT_STREQ(protocol, t.protocol.c_str());
    EXPECT_STREQ(status, t.status.c_str());
    EXPECT_STREQ(reason, t.reason.c_str());
    EXPECT_TRUE(c.IsConnected());
    // A head that never ends stops at the size of the buffer.
    EXPECT_EQ(nCount, static_cast<int>(std::min(t.sent.size(), size_t(QZ_HTTP_HEADER_SIZE))));
}

}  // namespace

TEST(QzChannelHttpHead, StatusLineSplitsIntoThreeParts)
{
    // Only the first line is split, and the reason keeps its spaces. A zero byte ends the part it
    // is in, so "HT\0P" yields "HT"; the explicit length 13 keeps those zeros in the string.
    HeadCase cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\n", qzSuccess, "HTTP/1.0", "200", "OK"},
        {"HTTP/1.1 404 Not Found\r\nServer: x y z\r\n\r\n", qzSuccess, "HTTP/1.1", "404", "Not Found"},
        {"HTTP/1.0 200\r\nServer: a b\r\n\r\n", qzSuccess, "HTTP/1.0", "200", ""},
        {"garbage\r\nx y z\r\n\r\n", qzSuccess, "garbage", "", ""},
        {std::string("HT\0P 2\0 R\r\n\r\n", 13), qzSuccess, "HT", "2", "R"},
        {"\r\n\r\n", qzSuccess, "", "", ""},
        {std::string(QZ_HTTP_HEADER_SIZE, 'g'), qzHTTPError, "", "", ""},
    };
    for (const auto& t : cases)
        ReadHead(t);
}
