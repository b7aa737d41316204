// What the channel benchmarks share: the far end of a connection served on a thread of its own,
// the channel of an accepted TCP connection, the frames moved and the counters reported.
#pragma once

#include <benchmark/benchmark.h>

#include <ctime>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "QzBenchFrames.h"
#include "QzBenchSockets.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzChannelSocket.h"

const long kStreamBytes = 1L << 20;
const int kTimeout = 10000;

// The channel of an accepted TCP connection, as a broker holds it.
class AcceptedSocketChannel : public CQzChannelSocket {
public:
    explicit AcceptedSocketChannel(int fd) : CQzChannelSocket(fd, QZ_MIN_CHUNK_SIZE)
    {
        QzSocketSetNoDelay(fd);
        SetTimeout(kTimeout);
    }
    long Open(int, int) override { return qzSuccess; }
};

// The far end of one benchmark: a listener (TCP on 127.0.0.1 or a Unix-domain socket at the
// pipe path) whose one accepted connection is served by a function on its own thread.
class Peer {
public:
    using Serve = std::function<void(int fd)>;

    Peer(const std::string& unixPath, Serve serve) : m_unixPath(unixPath)
    {
        if (unixPath.empty()) {
            m_nListen = QzBenchListenLoopback(&m_nPort);
        } else {
            m_nListen = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un sun = UnixAddress(unixPath);
            unlink(unixPath.c_str());
            bind(m_nListen, reinterpret_cast<sockaddr*>(&sun), sizeof(sun));
            listen(m_nListen, 1);
        }
        m_thread = std::thread([this, serve] {
            pollfd p{m_nListen, POLLIN, 0};
            if (poll(&p, 1, kTimeout) <= 0)
                return;
            int fd = accept(m_nListen, nullptr, nullptr);
            if (fd >= 0)
                serve(fd);
        });
    }

    ~Peer()
    {
        m_thread.join();
        close(m_nListen);
        if (!m_unixPath.empty())
            unlink(m_unixPath.c_str());
    }

    std::string PortText() const { return std::to_string(m_nPort); }

    // A plain blocking connection to the listener, with the channels' socket options.
    int Connect() const
    {
        if (m_unixPath.empty())
            return QzBenchConnectLoopback(m_nPort);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un sun = UnixAddress(m_unixPath);
        connect(fd, reinterpret_cast<sockaddr*>(&sun), sizeof(sun));
        return fd;
    }

private:
    static sockaddr_un UnixAddress(const std::string& path)
    {
        sockaddr_un sun{};
        sun.sun_family = AF_UNIX;
        path.copy(sun.sun_path, sizeof(sun.sun_path) - 1);
        return sun;
    }

    std::string m_unixPath;
    int m_nListen = -1;
    int m_nPort = 0;
    std::thread m_thread;
};

inline CQzFrame TypicalFrame()
{
    CQzFrame frame;
    QzBuildTypicalFrame(frame);
    return frame;
}

inline CQzFrame StreamFrame()
{
    CQzFrame frame;
    CQzBuffer blob(nullptr, kStreamBytes);
    for (long i = 0; i < kStreamBytes; ++i)
        blob.GetData()[i] = static_cast<char>(i * 31);
    frame.SetBuff("blob", blob);
    return frame;
}

inline void EchoFrames(CQzChannel& channel)
{
    for (;;) {
        CQzFrame frame;
        if (channel.RecvFrame(frame) != qzSuccess || channel.SendFrame(frame) != qzSuccess)
            return;
    }
}

inline void AcknowledgeFrames(CQzChannel& channel)
{
    for (;;) {
        CQzFrame frame;
        if (channel.RecvFrame(frame) != qzSuccess || channel.WriteLong(0) != qzSuccess)
            return;
    }
}

// CPU time of the whole process (both ends of the connection): under a loaded machine it
// shows the work per iteration where the wall-clock figures also carry scheduling delays.
inline double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

inline void SetCounters(benchmark::State& state, size_t nBytesPerIteration, double fCpuStart)
{
    double fIterations = static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
    state.counters["cpu_us"] = (ProcessCpuSeconds() - fCpuStart) * 1e6 / fIterations;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nBytesPerIteration));
    state.counters["per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}


// The typical frame sent through SendFrame and its echo received through RecvFrame.
inline void FrameRoundTrip(benchmark::State& state, CQzChannel& client, size_t nWireBytes)
{
    CQzFrame frame = TypicalFrame();
    double fCpuStart = ProcessCpuSeconds();
    for (auto _ : state) {
        CQzFrame echo;
        if (client.SendFrame(frame) != qzSuccess || client.RecvFrame(echo) != qzSuccess)
            state.SkipWithError(client.GetText());
    }
    client.Close();
    SetCounters(state, 2 * nWireBytes, fCpuStart);
}

// The 1 MiB frame sent through SendFrame, then the receiver's 4-byte acknowledgement.
inline void FrameStream(benchmark::State& state, CQzChannel& client, size_t nBytes)
{
    CQzFrame frame = StreamFrame();
    double fCpuStart = ProcessCpuSeconds();
    for (auto _ : state) {
        long nAck = -1;
        if (client.SendFrame(frame) != qzSuccess || client.ReadLong(&nAck) != qzSuccess)
            state.SkipWithError(client.GetText());
    }
    client.Close();
    SetCounters(state, nBytes, fCpuStart);
}
