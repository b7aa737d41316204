// Block transfer over a loopback TCP connection: the socket client's PutBuff and GetBuff
// (header, readiness waits, exact transfers) against plain blocking send and recv of the same
// bytes, run side by side in one program.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "QzBenchSockets.h"
#include "qzlink/QzChannelSocketClient.h"

namespace {

const int kPayload = 2048;

// A listener on 127.0.0.1 whose one accepted connection is either drained or fed with blocks.
class LoopbackPeer {
public:
    // The thread starts last because Run uses the listener; the port text is also ready before a
    // caller can ask for it.
    explicit LoopbackPeer(bool bFeed) : m_bFeed(bFeed)
    {
        int nPort = 0;
        m_nListen = QzBenchListenLoopback(&nPort);
        m_port = std::to_string(nPort);
        m_thread = std::thread([this] { Run(); });
    }
    // The join returns only after Run has accepted a connection and left its loop. The stop flag
    // is read between calls and does not wake a blocked one, so the client must have connected,
    // and should close its end before the peer is destroyed.
    ~LoopbackPeer()
    {
        m_bStop = true;
        m_thread.join();
        close(m_nListen);
    }
    const char* Port() const { return m_port.c_str(); }

private:
    void Run()
    {
        int fd = accept(m_nListen, nullptr, nullptr);
        std::string block(5 + kPayload, 'p');
        // The length goes low byte first: 2048 is 0x0800, so the header is 00 08 followed by three
        // zero bytes, and a whole block is 2053 bytes.
        block[0] = static_cast<char>(kPayload & 0xFF);
        block[1] = static_cast<char>(kPayload >> 8);
        block[2] = block[3] = block[4] = 0;
        char buf[65536];
        while (!m_bStop) {
            // MSG_NOSIGNAL turns a send to a closed connection into an error return instead of a
            // SIGPIPE that would end the process. That error, or recv's 0 at the client's close,
            // ends the loop.
            ssize_t n = m_bFeed ? send(fd, block.data(), block.size(), MSG_NOSIGNAL) : recv(fd, buf, sizeof(buf), 0);
            if (n <= 0)
                break;
        }
        close(fd);
    }

    bool m_bFeed;
    int m_nListen;
    std::string m_port;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

int PlainConnect(const char* pszPort)
{
    return QzBenchConnectLoopback(std::stoi(pszPort));
}

void BM_PlainSendBlock(benchmark::State& state)
{
    LoopbackPeer peer(false);
    int fd = PlainConnect(peer.Port());
    std::string block(5 + kPayload, 'b');
    for (auto _ : state) {
        // Header and payload go in two separate transfers, 5 bytes and then 2048.
        if (!QzBenchMoveAll(fd, &block[0], 5, true) || !QzBenchMoveAll(fd, &block[5], kPayload, true))
            state.SkipWithError("send failed");
    }
    // Counts the payload alone, without the 5 header bytes, as the other benchmarks here do, so
    // the rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPayload);
    close(fd);
}

void BM_ChannelPutBuff(benchmark::State& state)
{
    LoopbackPeer peer(false);
    // Declared after the peer and therefore destroyed before it, ahead of the join in the peer's
    // destructor.
    CQzChannelSocketClient c("127.0.0.1", peer.Port());
    if (c.Open(0, 5000) != 0)
        state.SkipWithError("open failed");
    CQzBuffer block(nullptr, kPayload);
    for (auto _ : state) {
        if (c.PutBuff(block, 0) != 0)
            state.SkipWithError("PutBuff failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPayload);
}

void BM_PlainRecvBlock(benchmark::State& state)
{
    LoopbackPeer peer(true);
    int fd = PlainConnect(peer.Port());
    std::string block(5 + kPayload, '\0');
    for (auto _ : state) {
        // The header is read but not decoded, since the peer's blocks have one fixed size.
        if (!QzBenchMoveAll(fd, &block[0], 5, false) || !QzBenchMoveAll(fd, &block[5], kPayload, false))
            state.SkipWithError("recv failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPayload);
    close(fd);
}

void BM_ChannelGetBuff(benchmark::State& state)
{
    LoopbackPeer peer(true);
    CQzChannelSocketClient c("127.0.0.1", peer.Port());
    if (c.Open(0, 5000) != 0)
        state.SkipWithError("open failed");
    CQzBuffer block;
    for (auto _ : state) {
        if (c.GetBuff(block, nullptr) != 0)
            state.SkipWithError("GetBuff failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPayload);
}

}  // namespace

BENCHMARK(BM_PlainSendBlock);
BENCHMARK(BM_ChannelPutBuff);
BENCHMARK(BM_PlainRecvBlock);
BENCHMARK(BM_ChannelGetBuff);
BENCHMARK_MAIN();
