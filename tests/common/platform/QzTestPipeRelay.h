// A small named-pipe server for the pipe tests: it serves two instances of one pipe and
// passes every byte the first client writes to the second and back, until either closes.
// Windows only (elsewhere the pipes are sockets, served by the broker or the tests' peers).
#pragma once

#include <atomic>
#include <string>
#include <thread>

class QzTestPipeRelay {
public:
    // Serves \\.\pipe\<name>; the pipe exists once the constructor returns.
    explicit QzTestPipeRelay(const std::string& name);
    ~QzTestPipeRelay();
    QzTestPipeRelay(const QzTestPipeRelay&) = delete;
    QzTestPipeRelay& operator=(const QzTestPipeRelay&) = delete;

    bool IsServing() const { return m_first && m_second; }
    // Bytes passed on so far, both ways.
    long long Relayed() const { return m_nRelayed; }

private:
    void Run();

    void* m_first = nullptr;
    void* m_second = nullptr;
    std::atomic<bool> m_bStop{false};
    std::atomic<long long> m_nRelayed{0};
    std::thread m_thread;
};
