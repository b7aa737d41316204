// Block transfer over a loopback TCP connection: the socket client's PutBuff and GetBuff
// (header, readiness waits, exact transfers) against plain blocking send and recv of the same
// bytes, run side by side in one program.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "qzlink/QzChannelSocketClient.h"

namespace {

const int kPayload = 2048;

// A listener on 127.0.0.1 whose one accepted connection is either drained or fed with blocks.
class LoopbackPeer {
public:
    explicit LoopbackPeer(bool bFeed) : m_bFeed(bFeed)
    {
        m_nListen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_nListen, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
        socklen_t nLen = sizeof(sin);
        getsockname(m_nListen, reinterpret_cast<sockaddr*>(&sin), &nLen);
        m_port = std::to_string(ntohs(sin.sin_port));
        listen(m_nListen, 1);
        m_thread = std::thread([this] { Run(); });
    }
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
        block[0] = static_cast<char>(kPayload & 0xFF);
        block[1] = static_cast<char>(kPayload >> 8);
        block[2] = block[3] = block[4] = 0;
        char buf[65536];
        while (!m_bStop) {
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
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(static_cast<uint16_t>(std::stoi(pszPort)));
    connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    // The same socket option as the channel, so that only the channel's own work differs.
    int nOn = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn));
    return fd;
}

bool PlainMove(int fd, char* p, size_t n, bool bWrite)
{
    while (n > 0) {
        ssize_t k = bWrite ? send(fd, p, n, MSG_NOSIGNAL) : recv(fd, p, n, 0);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

void BM_PlainSendBlock(benchmark::State& state)
{
    LoopbackPeer peer(false);
    int fd = PlainConnect(peer.Port());
    std::string block(5 + kPayload, 'b');
    for (auto _ : state) {
        if (!PlainMove(fd, &block[0], 5, true) || !PlainMove(fd, &block[5], kPayload, true))
            state.SkipWithError("send failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPayload);
    close(fd);
}

void BM_ChannelPutBuff(benchmark::State& state)
{
    LoopbackPeer peer(false);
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
        if (!PlainMove(fd, &block[0], 5, false) || !PlainMove(fd, &block[5], kPayload, false))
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
