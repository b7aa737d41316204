#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "common/QzBlockHeader.h"
#include "common/platform/QzTestPlatform.h"
#include "QzChannelTestUtil.h"
#include "QzTestPeer.h"
#include "common/QzTestUtil.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzChannelBlock.h"
#include "qzlink/QzChannelPipeClient.h"
#include "qzlink/QzChannelSocketClient.h"

namespace {

#ifdef _WIN32
const bool QZ_TEST_ON_WINDOWS = true;
#else
const bool QZ_TEST_ON_WINDOWS = false;
#endif

struct Block {
    int32_t nLength;
    int nFlag;
    std::string payload;
};

// Reads framed blocks until one carries the last-block flag.
std::vector<Block> RecvBlocks(int fd)
{
    std::vector<Block> blocks;
    for (;;) {
        std::string head = QzTestPeer::RecvExactly(fd, 5);
        if (head.size() < 5)
            return blocks;
        Block b;
        b.nLength = QzBlockLength(head.data());
        b.nFlag = head[QZ_BLOCK_FLAG_OFFSET];
        if (b.nLength <= 0 || b.nLength > 1 << 20)
            return blocks;
        b.payload = QzTestPeer::RecvExactly(fd, static_cast<size_t>(b.nLength));
        blocks.push_back(b);
        if (b.nFlag == 1)
            return blocks;
    }
}

std::string Join(const std::vector<Block>& blocks)
{
    std::string all;
    for (const auto& b : blocks)
        all += QzBlockHeader(b.nLength, b.nFlag) + b.payload;
    return all;
}

// A client of the peer: over the default pipe of the pipe folder, or over TCP to its port.
std::unique_ptr<CQzChannel> ClientOf(bool bPipe, const QzTestPeer& peer)
{
    if (bPipe)
        return std::make_unique<CQzChannelPipeClient>(".", "");
    return std::make_unique<CQzChannelSocketClient>("127.0.0.1", peer.PortText().c_str());
}

// The serialized form of a frame, as the encoder writes it into a buffer.
std::string Serialized(CQzFrame& frame)
{
    CQzBuffer buff;
    EXPECT_EQ(frame.ConvertToBuffer(buff), qzSuccess);
    return std::string(buff.GetData(), static_cast<size_t>(buff.GetLength()));
}

// A frame with a bit of everything and a body of about nBytes.
CQzFrame Sample(long nBytes)
{
    CQzFrame f;
    f.SetString("order.customer", "Jones");
    f.SetLong("order.lines.0.qty", 12);
    f.SetBuff("blob", CQzBuffer(std::string(static_cast<size_t>(nBytes), 'z').data(), nBytes));
    return f;
}

void ExpectSample(CQzFrame& f, long nBytes)
{
    CQzString s;
    long n = 0;
    CQzBuffer b;
    EXPECT_EQ(f.GetString("order.customer", &s), qzSuccess);
    EXPECT_STREQ(s, "Jones");
    EXPECT_EQ(f.GetLong("order.lines.0.qty", &n), qzSuccess);
    EXPECT_EQ(n, 12);
    EXPECT_EQ(f.GetBuff("blob", &b), qzSuccess);
    EXPECT_EQ(b.GetLength(), nBytes);
}

class QzChannelFrameTest : public ::testing::Test {
protected:
    void SetUp() override { m_nSaved = QzSetInternalTimeout(2000); }
    void TearDown() override { QzSetInternalTimeout(m_nSaved); }
    int m_nSaved = 0;
};

// Lets a test choose the whole-buffer form on a framed channel.
class CWholeBufferClient : public CQzChannelSocketClient {
public:
    using CQzChannelSocketClient::CQzChannelSocketClient;
    void SetStreaming(BOOL b) { m_bStreaming = b; }
};

}  // namespace

TEST_F(QzChannelFrameTest, FrameTravelsInAnEnvelopeCutIntoBlocks)
{
    std::vector<Block> seen;
    QzTestPeer peer([&](QzTestPeer& p, int fd) {
        seen = RecvBlocks(fd);
        QzTestPeer::SendAll(fd, Join(seen));  // echoed as received
        p.WaitForRelease();
    });
    CQzChannelSocketClient c("127.0.0.1", peer.PortText().c_str());
    ASSERT_EQ(c.Open(0, 2000), qzSuccess);
    CQzFrame out = Sample(4000);
    ASSERT_EQ(c.SendFrame(out), qzSuccess);
    CQzFrame in;
    ASSERT_EQ(c.RecvFrame(in), qzSuccess);
    ExpectSample(in, 4000);
    ASSERT_GE(seen.size(), 3u);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].nFlag, i + 1 == seen.size() ? 1 : 0);
        if (i + 1 < seen.size()) {
            EXPECT_EQ(seen[i].nLength, 2048);
        }
    }
    // The payloads are the serialized envelope: the frame as the value of "1*a$sendfra".
    CQzFrame envelope;
    envelope.SetFrame("1*a$sendfra", out);
    std::string stream;
    for (const auto& b : seen)
        stream += b.payload;
    EXPECT_EQ(stream, Serialized(envelope));
    EXPECT_EQ(c.GetBytesWritten(), static_cast<long>(stream.size() + 5 * seen.size()));
}

// A marker staged before a frame leaves ahead of the frame's blocks, the bytes unchanged, and
// is counted as written; the next frame carries no copy of it.
TEST_F(QzChannelFrameTest, BytesStagedBeforeAFrameLeaveAheadOfItOnce)
{
    std::string first, marker2;
    std::vector<Block> one, two;
    QzTestPeer peer([&](QzTestPeer& p, int fd) {
        first = QzTestPeer::RecvExactly(fd, 1);
        one = RecvBlocks(fd);
        two = RecvBlocks(fd);
        p.WaitForRelease();
    });
    CQzChannelSocketClient c("127.0.0.1", peer.PortText().c_str());
    ASSERT_EQ(c.Open(0, 2000), qzSuccess);
    char cMarker = 1;
    CQzBuffer marker(&cMarker, 1);
    ASSERT_EQ(c.WriteBeforeNextFrame(marker), qzSuccess);
    EXPECT_EQ(0, c.GetBytesWritten());  // nothing left yet
    CQzFrame out = Sample(100);
    ASSERT_EQ(c.SendFrame(out), qzSuccess);
    ASSERT_EQ(c.SendFrame(out), qzSuccess);
    peer.Release();
    peer.Join();
    EXPECT_EQ(std::string(1, '\x01'), first);
    ASSERT_EQ(1u, one.size());
    ASSERT_EQ(1u, two.size());
    EXPECT_EQ(one[0].payload, two[0].payload);
    EXPECT_EQ(c.GetBytesWritten(), static_cast<long>(1 + 2 * (5 + one[0].payload.size())));
}

TEST_F(QzChannelFrameTest, AFiveThousandByteEnvelopeLeavesIn2048And2048And904)
{
    auto envelopeSize = [](long nBlob) {
        CQzFrame envelope;
        envelope.SetFrame("1*a$sendfra", Sample(nBlob));
        return static_cast<long>(Serialized(envelope).size());
    };
    long nBlob = 100 + 5000 - envelopeSize(100);
    ASSERT_EQ(envelopeSize(nBlob), 5000);
    std::vector<Block> seen;
    QzTestPeer peer([&](QzTestPeer& p, int fd) {
        seen = RecvBlocks(fd);
        p.WaitForRelease();
    });
    CQzChannelSocketClient c("127.0.0.1", peer.PortText().c_str());
    ASSERT_EQ(c.Open(0, 2000), qzSuccess);
    CQzFrame out = Sample(nBlob);
    ASSERT_EQ(c.SendFrame(out), qzSuccess);
    peer.Release();
    ASSERT_TRUE(peer.Join());
    ASSERT_EQ(seen.size(), 3u);
    const int32_t lengths[] = {2048, 2048, 904};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].nLength, lengths[i]) << i;
        EXPECT_EQ(seen[i].nFlag, i == 2 ? 1 : 0) << i;
    }
}

TEST_F(QzChannelFrameTest, ResponsesCarryTheirCode)
{
    QzTestPeer peer([&](QzTestPeer& p, int fd) {
        QzTestPeer::SendAll(fd, Join(RecvBlocks(fd)));
        CQzFrame bare;
        bare.SetLong("other", 1);
        CQzFrame envelope;
        envelope.SetFrame("1*a$sendfra", bare);
        std::string s = Serialized(envelope);
        QzTestPeer::SendAll(fd, QzBlockHeader(static_cast<int32_t>(s.size()), 1) + s);
        p.WaitForRelease();
    });
    CQzChannelSocketClient c("127.0.0.1", peer.PortText().c_str());
    ASSERT_EQ(c.Open(0, 2000), qzSuccess);
    ASSERT_EQ(c.SendResponse(qzTimeoutPeer), qzSuccess);
    long nCode = 0;
    EXPECT_EQ(c.RecvResponse(&nCode), qzSuccess);
    EXPECT_EQ(nCode, qzTimeoutPeer);
    EXPECT_EQ(c.RecvResponse(&nCode), qzFrameError);  // a frame without "1*a$resp"
    EXPECT_TRUE(c.IsConnected());
}

TEST_F(QzChannelFrameTest, StreamWithoutTheEnvelopeSlotIsAFrameError)
{
    QzTestPeer peer([&](QzTestPeer& p, int fd) {
        CQzFrame notAnEnvelope = Sample(10);
        std::string s = Serialized(notAnEnvelope);
        QzTestPeer::SendAll(fd, QzBlockHeader(static_cast<int32_t>(s.size()), 1) + s);
        p.WaitForRelease();
    });
    CQzChannelSocketClient c("127.0.0.1", peer.PortText().c_str());
    ASSERT_EQ(c.Open(0, 2000), qzSuccess);
    CQzFrame in;
    EXPECT_EQ(c.RecvFrame(in), qzFrameError);
    EXPECT_TRUE(c.IsConnected());
}

TEST_F(QzChannelFrameTest, WholeEnvelopeLongerThanOneBlockIsRefused)
{
    QzTestPeer peer([](QzTestPeer& p, int fd) { p.SetReceived(QzTestPeer::RecvAll(fd, 2000)); });
    CWholeBufferClient c("127.0.0.1", peer.PortText().c_str());
    ASSERT_EQ(c.Open(0, 2000), qzSuccess);
    c.SetStreaming(FALSE);
    CQzFrame big = Sample(3000), small = Sample(10);
    EXPECT_EQ(c.SendFrame(big), qzBuffError);
    EXPECT_EQ(c.GetBytesWritten(), 0);
    EXPECT_TRUE(c.IsConnected());
    CQzFrame envelope;
    envelope.SetFrame("1*a$sendfra", small);
    EXPECT_EQ(c.SendFrame(small), qzSuccess);
    c.Close();
    ASSERT_TRUE(peer.Join());
    std::string s = Serialized(envelope);
    EXPECT_EQ(peer.Received(), QzBlockHeader(static_cast<int32_t>(s.size()), 1) + s);
}

TEST_F(QzChannelFrameTest, BlocksWithoutAChannelAreRefused)
{
    CQzSendBlock send(64, nullptr);
    EXPECT_EQ(send.OutputBlock(TRUE), qzChannelInvalid);
    EXPECT_EQ(send.WriteAt(0, "x", 1), qzSuccess);
    CQzRecvBlock recv(64, nullptr);
    EXPECT_EQ(recv.InputBlock(), qzChannelInvalid);
}

TEST_F(QzChannelFrameTest, HttpDirectExchangeInPaddedPieces)
{
    QzTestPeer peer([&](QzTestPeer& p, int fd) {
        std::string head = QzTestPeer::RecvUntil(fd, "\r\n\r\n");
        std::string body;
        for (std::string piece; (piece = QzTestPeer::RecvExactly(fd, 512, 300)).size() == 512;)
            body += piece;
        p.SetReceived(head);
        QzTestPeer::SendAll(fd, "HTTP/1.0 200 OK\r\n\r\n" + body);
        p.WaitForRelease();
    });
    CQzChannelSocketClient c("127.0.0.1", peer.PortText().c_str());
    QzSetUpHttpClient(c);
    ASSERT_EQ(c.Open(0, 2000), qzSuccess);
    CQzFrame out = Sample(1500);
    ASSERT_EQ(c.SendFrame(out), qzSuccess);
    CQzFrame in;
    ASSERT_EQ(c.RecvFrame(in), qzSuccess);
    ExpectSample(in, 1500);
    EXPECT_EQ(peer.Received().rfind("POST /E_P_0_0_qz_client_kit.html HTTP/1.0\r\n", 0), 0u);
    EXPECT_EQ((c.GetBytesWritten() - static_cast<long>(peer.Received().size())) % 512, 0);
}

TEST_F(QzChannelFrameTest, HttpThroughAProxyWholeWithItsLength)
{
    QzTestPeer proxy([&](QzTestPeer& p, int fd) {
        std::string head;
        std::string body = QzTestPeer::RecvHttpBody(fd, &head);
        QzTestPeer::SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        p.WaitForRelease();
    });
    CQzChannelSocketClient c("broker.example", "80");
    QzSetUpHttpClient(c, "127.0.0.1", proxy.PortText().c_str());
    ASSERT_EQ(c.Open(0, 2000), qzSuccess);
    CQzFrame out = Sample(3000);
    ASSERT_EQ(c.SendFrame(out), qzSuccess);
    CQzFrame in;
    ASSERT_EQ(c.RecvFrame(in), qzSuccess);
    ExpectSample(in, 3000);
}

TEST_F(QzChannelFrameTest, FrameOverAPipe)
{
    QzTempDir dir;
    QzTestSetEnv("QZ_PIPE_DIR", dir.Path().c_str());
    QzTestPeer broker(dir.File("Default^Broker^QZ"), [](QzTestPeer& p, int fd) {
        QzTestPeer::SendAll(fd, Join(RecvBlocks(fd)));
        p.WaitForRelease();
    });
    CQzChannelPipeClient c(".", "");
    ASSERT_EQ(c.Open(0, 2000), qzSuccess);
    CQzFrame out = Sample(5000);
    ASSERT_EQ(c.SendFrame(out), qzSuccess);
    CQzFrame in;
    ASSERT_EQ(c.RecvFrame(in), qzSuccess);
    ExpectSample(in, 5000);
    QzTestUnsetEnv("QZ_PIPE_DIR");
}

// Frames of many blocks leave and come back through a real socket and a real pipe: the sender
// groups blocks into large writes and the reader takes what has come at once, yet the bytes on
// the wire are the block stream, and what follows a frame (here a bare integer), taken with it,
// goes to whoever reads next.
TEST_F(QzChannelFrameTest, LargeFramesKeepTheirBlocksAndLeaveWhatFollowsUnread)
{
    QzTempDir dir;
    QzTestSetEnv("QZ_PIPE_DIR", dir.Path().c_str());
    const long nBodies[] = {150000, 600000};
    for (bool bPipe : {false, true}) {
        for (long nBody : nBodies) {
            SCOPED_TRACE(std::string(bPipe ? "pipe " : "socket ") + std::to_string(nBody));
            std::vector<Block> seen;
            auto script = [&](QzTestPeer& p, int fd) {
                seen = RecvBlocks(fd);
                // Both frames and the integer after each in one write, so that they all wait
                // together on the reader's side.
                std::string echo = Join(seen) + std::string("\x2A\0\0\0", 4);
                QzTestPeer::SendAll(fd, echo + echo);
                p.WaitForRelease();
            };
            std::unique_ptr<QzTestPeer> peer =
                bPipe ? std::make_unique<QzTestPeer>(dir.File("Default^Broker^QZ"), script)
                      : std::make_unique<QzTestPeer>(script);
            std::unique_ptr<CQzChannel> c = ClientOf(bPipe, *peer);
            ASSERT_EQ(c->Open(0, 2000), qzSuccess);
            CQzFrame out = Sample(nBody);
            ASSERT_EQ(c->SendFrame(out), qzSuccess);
            for (int i = 0; i < 2; ++i) {
                CQzFrame in;
                ASSERT_EQ(c->RecvFrame(in), qzSuccess);
                ExpectSample(in, nBody);
                long n = 0;
                EXPECT_EQ(c->ReadLong(&n), qzSuccess);
                EXPECT_EQ(n, 42);
            }
            CQzFrame envelope;
            envelope.SetFrame("1*a$sendfra", out);
            std::string stream;
            for (size_t i = 0; i < seen.size(); ++i) {
                EXPECT_EQ(seen[i].nFlag, i + 1 == seen.size() ? 1 : 0);
                stream += seen[i].payload;
            }
            EXPECT_EQ(stream, Serialized(envelope));
            long nWire = static_cast<long>(stream.size() + 5 * seen.size());
            EXPECT_EQ(c->GetBytesWritten(), nWire);
            EXPECT_EQ(c->GetBytesRead(), 2 * (nWire + 4));
            peer->Release();
        }
    }
    QzTestUnsetEnv("QZ_PIPE_DIR");
}

// A header that no block has, met while the reader takes a frame's bytes ahead, is refused
// when its turn comes, as it is one block at a time; the blocks before it arrive intact.
TEST_F(QzChannelFrameTest, BadHeaderInsideAFrameReadAheadBreaksTheChannelInItsTurn)
{
    std::string first(2048, 'a'), second(2048, 'b');
    QzTestPeer peer([&](QzTestPeer& p, int fd) {
        QzTestPeer::SendAll(fd, QzBlockHeader(2048, 0) + first + QzBlockHeader(2048, 0) + second +
                                    QzBlockHeader(4096, 0) + std::string(100, 'c'));
        p.WaitForRelease();
    });
    CQzChannelSocketClient c("127.0.0.1", peer.PortText().c_str());
    ASSERT_EQ(c.Open(0, 2000), qzSuccess);
    // Give every byte time to arrive, so that the first block's read finds them all waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    CQzBuffer buff;
    int bLast = -1;
    ASSERT_EQ(c.GetBuff(buff, &bLast), qzSuccess);
    EXPECT_EQ(std::string(buff.GetData(), 2048), first);
    ASSERT_EQ(c.GetBuff(buff, &bLast), qzSuccess);
    EXPECT_EQ(std::string(buff.GetData(), 2048), second);
    EXPECT_EQ(bLast, 0);
    EXPECT_EQ(c.GetBuff(buff, &bLast), qzChannelBroken);
    EXPECT_STREQ(c.GetText(), "CQzChannel::GetBuff/Invalid block size (4096)");
    EXPECT_FALSE(c.IsConnected());
}

// A burst of small frames with a marker byte after each, and then the peer's end, arrives in
// one write: the reader takes it with the first frame, so the socket or pipe is empty while
// the rest sits in the channel. Every later read and wait must be served from there at once
// (time-out 0), in order, and the end must show only after the last byte read ahead.
TEST_F(QzChannelFrameTest, ABurstReadAheadIsServedInOrderBeforeThePeersEnd)
{
    QzTempDir dir;
    QzTestSetEnv("QZ_PIPE_DIR", dir.Path().c_str());
    const int nFrames = 20;
    std::string burst;
    for (int i = 0; i < nFrames; ++i) {
        CQzFrame envelope, f;
        f.SetLong("n", i);
        envelope.SetFrame("1*a$sendfra", f);
        std::string stream = Serialized(envelope);
        burst += QzBlockHeader(static_cast<int32_t>(stream.size()), 1) + stream + std::string(1, static_cast<char>(i));
    }
    for (bool bPipe : {false, true}) {
        SCOPED_TRACE(bPipe ? "pipe" : "socket");
        auto script = [&](QzTestPeer&, int fd) { QzTestPeer::SendAll(fd, burst); };
        std::unique_ptr<QzTestPeer> peer = bPipe ? std::make_unique<QzTestPeer>(dir.File("Default^Broker^QZ"), script)
                                                 : std::make_unique<QzTestPeer>(script);
        std::unique_ptr<CQzChannel> c = ClientOf(bPipe, *peer);
        ASSERT_EQ(c->Open(0, 2000), qzSuccess);
        ASSERT_TRUE(peer->Join());
        c->SetTimeout(5000);
        for (int i = 0; i < nFrames; ++i) {
            CQzFrame in;
            ASSERT_EQ(c->RecvFrame(in), qzSuccess) << i;
            long n = -1;
            EXPECT_EQ(in.GetLong("n", &n), qzSuccess);
            EXPECT_EQ(n, i);
            if (!bPipe) {
                EXPECT_EQ(static_cast<CQzChannelSocket*>(c.get())->SelectRead(0), qzSuccess);
            }
            // Under Wine the pipe's bytes come through a forwarder and may still be on their way.
            c->SetTimeout(bPipe && QZ_TEST_ON_WINDOWS ? 2000 : 0);
            CQzBuffer marker;
            long nOne = 1;
            ASSERT_EQ(c->ReadBuff(marker, &nOne), qzSuccess) << i;
            EXPECT_EQ(marker.GetData()[0], static_cast<char>(i));
        }
        EXPECT_FALSE(c->HasBufferedInput());
        EXPECT_EQ(c->GetBytesRead(), static_cast<long>(burst.size()));
        c->SetTimeout(2000);
        CQzFrame more;
        EXPECT_EQ(c->RecvFrame(more), bPipe ? qzChannelBroken : qzPeerChannelBroken);
        EXPECT_FALSE(c->IsConnected());
    }
    QzTestUnsetEnv("QZ_PIPE_DIR");
}
