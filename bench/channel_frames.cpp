// Frames through the kit's channels between two threads, beside plain blocking sockets moving
// the same bytes, in one program:
// - round trips of the typical frame (SendFrame, then RecvFrame of the echo) over loopback TCP
//   and over the pipe channel (a Unix-domain socket here), against a raw ping-pong of the same
//   wire bytes (serialized envelope and block headers) over TCP and over a Unix-domain socket;
// - one 1 MiB Buff frame streamed one way per iteration, against raw sends of the same number
//   of bytes. Each iteration ends with a 4-byte acknowledgement from the receiver in both, so
//   that only bytes that arrived are counted.
// The raw side does no serialization: the ratios show the whole cost of the frame layer. Two
// more figures tell where that cost lies: the codec alone (serialized into memory and opened
// again, no transport), and the raw stream moved with the channel's pattern of system calls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "QzBenchChannels.h"
#include "QzBenchFrames.h"
#include "QzBenchSockets.h"
#include "common/QzBlockHeader.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzChannelPipeClient.h"
#include "qzlink/QzChannelSocketClient.h"

namespace {

// The channel of an accepted pipe connection.
class AcceptedPipeChannel : public CQzChannelPipe {
public:
    explicit AcceptedPipeChannel(int fd) : CQzChannelPipe(fd, QZ_MIN_CHUNK_SIZE)
    {
        QzSocketSetNonBlocking(fd);
        SetTimeout(kTimeout);
    }
    long Open(int, int) override { return qzSuccess; }
    long Abort() override { return qzSuccess; }
};

// The pipe's socket path in a scratch folder that the pipe client finds through QZ_PIPE_DIR.
class PipeFolder {
public:
    PipeFolder()
    {
        char sz[] = "/tmp/qzbench-pipe-XXXXXX";
        m_dir = mkdtemp(sz) ? sz : "/tmp";
        setenv("QZ_PIPE_DIR", m_dir.c_str(), 1);
    }
    ~PipeFolder()
    {
        unsetenv("QZ_PIPE_DIR");
        rmdir(m_dir.c_str());
    }
    std::string SocketPath() const { return m_dir + "/" + QZ_DEFAULT_PIPE_NAME; }

private:
    std::string m_dir;
};

// The bytes a framed channel puts on the wire for a frame: its serialized envelope cut into
// blocks of at most 2048 bytes, each behind its 5-byte header.
std::string WireBytes(CQzFrame& frame)
{
    CQzFrame envelope;
    envelope.SetFrame(QZ_ENVELOPE_SLOT, frame);
    CQzBuffer bytes;
    envelope.ConvertToBuffer(bytes);
    std::string wire;
    for (long nAt = 0; nAt < bytes.GetLength(); nAt += QZ_DEFAULT_MAX_BLOCK) {
        long n = std::min<long>(QZ_DEFAULT_MAX_BLOCK, bytes.GetLength() - nAt);
        wire += QzBlockHeader(static_cast<int32_t>(n), nAt + n >= bytes.GetLength() ? 1 : 0);
        wire.append(bytes.GetData() + nAt, static_cast<size_t>(n));
    }
    return wire;
}

// Raw ping-pong: the wire bytes of the typical frame out and the same count back.
void RawPingPong(benchmark::State& state, const std::string& unixPath)
{
    CQzFrame frame = TypicalFrame();
    std::string wire = WireBytes(frame);
    Peer peer(unixPath, [&](int fd) {
        std::string buf(wire.size(), '\0');
        while (QzBenchMoveAll(fd, &buf[0], buf.size(), false) && QzBenchMoveAll(fd, &buf[0], buf.size(), true)) {
        }
        close(fd);
    });
    int fd = peer.Connect();
    std::string in(wire.size(), '\0');
    double fCpuStart = ProcessCpuSeconds();
    for (auto _ : state) {
        if (!QzBenchMoveAll(fd, &wire[0], wire.size(), true) || !QzBenchMoveAll(fd, &in[0], in.size(), false))
            state.SkipWithError("transfer failed");
    }
    close(fd);
    SetCounters(state, 2 * wire.size(), fCpuStart);
    state.counters["wire_bytes"] = static_cast<double>(wire.size());
}

void BM_RawTcpPingPong(benchmark::State& state)
{
    RawPingPong(state, "");
}

void BM_SocketFrameRoundTrip(benchmark::State& state)
{
    CQzFrame frame = TypicalFrame();
    Peer peer("", [](int fd) {
        AcceptedSocketChannel server(fd);
        EchoFrames(server);
    });
    CQzChannelSocketClient client("127.0.0.1", peer.PortText().c_str());
    if (client.Open(0, kTimeout) != qzSuccess)
        state.SkipWithError("open failed");
    FrameRoundTrip(state, client, WireBytes(frame).size());
}

void BM_RawPipePingPong(benchmark::State& state)
{
    PipeFolder folder;
    RawPingPong(state, folder.SocketPath());
}

void BM_PipeFrameRoundTrip(benchmark::State& state)
{
    PipeFolder folder;
    CQzFrame frame = TypicalFrame();
    Peer peer(folder.SocketPath(), [](int fd) {
        AcceptedPipeChannel server(fd);
        EchoFrames(server);
    });
    CQzChannelPipeClient client(".", "");
    if (client.Open(0, kTimeout) != qzSuccess)
        state.SkipWithError("open failed");
    FrameRoundTrip(state, client, WireBytes(frame).size());
}

// Wire bytes moved one way: whole (one send, receives of whatever has come), or the way the
// channel moves them: one send per block, a receive of its header and one of its payload.
bool MoveWire(int fd, std::string& wire, bool bWrite, bool bInBlocks)
{
    if (!bInBlocks)
        return QzBenchMoveAll(fd, &wire[0], wire.size(), bWrite);
    for (size_t nAt = 0; nAt < wire.size();) {
        size_t nPayload = std::min<size_t>(QZ_DEFAULT_MAX_BLOCK, wire.size() - nAt - QZ_BLOCK_HEADER_SIZE);
        bool bMoved = bWrite ? QzBenchMoveAll(fd, &wire[nAt], QZ_BLOCK_HEADER_SIZE + nPayload, true)
                             : QzBenchMoveAll(fd, &wire[nAt], QZ_BLOCK_HEADER_SIZE, false) &&
                                   QzBenchMoveAll(fd, &wire[nAt + QZ_BLOCK_HEADER_SIZE], nPayload, false);
        if (!bMoved)
            return false;
        nAt += QZ_BLOCK_HEADER_SIZE + nPayload;
    }
    return true;
}

// Raw stream: the wire bytes of the 1 MiB frame one way, then a 4-byte acknowledgement.
void RawStream(benchmark::State& state, bool bInBlocks)
{
    CQzFrame frame = StreamFrame();
    std::string wire = WireBytes(frame);
    Peer peer("", [&](int fd) {
        std::string buf(wire.size(), '\0');
        char ack[4] = {0, 0, 0, 0};
        while (MoveWire(fd, buf, false, bInBlocks) && QzBenchMoveAll(fd, ack, 4, true)) {
        }
        close(fd);
    });
    int fd = peer.Connect();
    char ack[4];
    double fCpuStart = ProcessCpuSeconds();
    for (auto _ : state) {
        if (!MoveWire(fd, wire, true, bInBlocks) || !QzBenchMoveAll(fd, ack, 4, false))
            state.SkipWithError("transfer failed");
    }
    close(fd);
    SetCounters(state, wire.size(), fCpuStart);
}

void BM_RawTcpStream(benchmark::State& state)
{
    RawStream(state, false);
}

// Where the channel's stream time goes: the same pattern of system calls without the kit.
void BM_RawTcpStreamInBlocks(benchmark::State& state)
{
    RawStream(state, true);
}

void BM_SocketFrameStream(benchmark::State& state)
{
    CQzFrame frame = StreamFrame();
    Peer peer("", [](int fd) {
        AcceptedSocketChannel server(fd);
        AcknowledgeFrames(server);
    });
    CQzChannelSocketClient client("127.0.0.1", peer.PortText().c_str());
    if (client.Open(0, kTimeout) != qzSuccess)
        state.SkipWithError("open failed");
    FrameStream(state, client, WireBytes(frame).size());
}

// The envelope of frame serialized into memory and opened again, nTimes over: what the frame
// layer costs without any transport.
void CodecOnly(benchmark::State& state, CQzFrame frame, int nTimes)
{
    double fCpuStart = ProcessCpuSeconds();
    for (auto _ : state) {
        for (int i = 0; i < nTimes; ++i) {
            CQzFrame envelope, copy, payload;
            CQzBuffer bytes;
            if (envelope.SetFrame(QZ_ENVELOPE_SLOT, frame) != qzSuccess || envelope.ConvertToBuffer(bytes) != qzSuccess ||
                copy.ConvertFromBuffer(bytes) != qzSuccess || copy.GetFrame(QZ_ENVELOPE_SLOT, &payload) != qzSuccess)
                state.SkipWithError("codec failed");
        }
    }
    SetCounters(state, 0, fCpuStart);
}

// A round trip's codec work: the typical frame there and back again.
void BM_RoundTripCodecOnly(benchmark::State& state)
{
    CodecOnly(state, TypicalFrame(), 2);
}

void BM_StreamCodecOnly(benchmark::State& state)
{
    CodecOnly(state, StreamFrame(), 1);
}

}  // namespace

BENCHMARK(BM_RawTcpPingPong)->UseRealTime();
BENCHMARK(BM_SocketFrameRoundTrip)->UseRealTime();
BENCHMARK(BM_RawPipePingPong)->UseRealTime();
BENCHMARK(BM_PipeFrameRoundTrip)->UseRealTime();
BENCHMARK(BM_RawTcpStream)->UseRealTime();
BENCHMARK(BM_SocketFrameStream)->UseRealTime();
BENCHMARK(BM_RawTcpStreamInBlocks)->UseRealTime();
BENCHMARK(BM_RoundTripCodecOnly);
BENCHMARK(BM_StreamCodecOnly);
BENCHMARK_MAIN();
