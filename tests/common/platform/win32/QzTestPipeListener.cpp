#include "common/platform/QzTestPipeListener.h"

#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/platform/QzTestSocket.h"

namespace {

const DWORD kPipeBuffer = 64 * 1024;

// Instances of a peer that is ending may still stand while the next peer of that name starts.
HANDLE MakeInstance(const std::string& pipePath)
{
    HANDLE h = CreateNamedPipeA(pipePath.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                kPipeBuffer, kPipeBuffer, 0, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

// Waits in short slices for the overlapped call on h to end, so that stop ends it too (the call
// is cancelled then): the bytes it moved, or -1 when it failed or was stopped.
long Finish(HANDLE h, OVERLAPPED* pov, const std::atomic<bool>& bStop)
{
    while (!bStop && WaitForSingleObject(pov->hEvent, 10) == WAIT_TIMEOUT) {
    }
    if (bStop)
        CancelIoEx(h, pov);
    DWORD dwMoved = 0;
    bool bOk = GetOverlappedResult(h, pov, &dwMoved, TRUE) && !bStop;
    return bOk ? static_cast<long>(dwMoved) : -1;
}

// One overlapped call on h, run to its end (see Finish).
template <typename Start>
long Overlapped(HANDLE h, const std::atomic<bool>& bStop, Start start)
{
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    long n = start(&ov) || GetLastError() == ERROR_IO_PENDING ? Finish(h, &ov, bStop) : -1;
    CloseHandle(ov.hEvent);
    return n;
}

bool WritePipe(HANDLE h, const char* p, DWORD n, const std::atomic<bool>& bStop)
{
    return Overlapped(h, bStop, [=](OVERLAPPED* pov) { return WriteFile(h, p, n, nullptr, pov) != 0; }) ==
           static_cast<long>(n);
}

// What waits in the pipe, taken without blocking: the byte count, 0, or -1 once the client
// has closed it.
long ReadPipe(HANDLE h, std::vector<char>& buf, const std::atomic<bool>& bStop)
{
    DWORD dwAvailable = 0;
    if (!PeekNamedPipe(h, nullptr, 0, nullptr, &dwAvailable, nullptr))
        return -1;
    if (dwAvailable == 0)
        return 0;
    buf.resize(dwAvailable);
    return Overlapped(h, bStop,
                      [&](OVERLAPPED* pov) { return ReadFile(h, buf.data(), dwAvailable, nullptr, pov) != 0; });
}

bool SendAll(int fd, const char* p, long n)
{
    while (n > 0) {
        long nSent = QzTestSend(fd, p, static_cast<size_t>(n));
        if (nSent <= 0)
            return false;
        p += nSent;
        n -= nSent;
    }
    return true;
}

}  // namespace

// Serves the pipe's client on a connection of its own to the listener. The wait for the
// client is begun before the listener is handed out, so the client always finds it pending.
struct QzTestPipeListener::SForwarder {
    int nPort = 0;
    HANDLE hPipe = nullptr;
    OVERLAPPED connect{};
    bool bConnected = false;
    std::atomic<bool> bStop{false};
    std::thread thread;

    bool BeginConnect()
    {
        connect.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!connect.hEvent)
            return false;
        bConnected = ConnectNamedPipe(hPipe, &connect) != 0 || GetLastError() == ERROR_PIPE_CONNECTED;
        return bConnected || GetLastError() == ERROR_IO_PENDING;
    }

    // One client, as the peer takes one connection; the client sees the end once it has read
    // what was written to it.
    void Run()
    {
        if (bConnected || Finish(hPipe, &connect, bStop) >= 0) {
            int fd = QzTestConnectLoopback(nPort);
            if (fd >= 0)
                Pass(fd);
            QzTestCloseSocket(fd);
        }
        CloseHandle(hPipe);
        hPipe = nullptr;
    }

    ~SForwarder()
    {
        if (hPipe)
            CloseHandle(hPipe);
        if (connect.hEvent)
            CloseHandle(connect.hEvent);
    }

    // Both ways until the peer's end is over. Once the client has closed the pipe, the peer
    // sees the end of its input and what it still writes is read and dropped.
    void Pass(int fd)
    {
        std::vector<char> up, down(kPipeBuffer);
        bool bClientGone = false;
        while (!bStop) {
            long nUp = bClientGone ? 0 : ReadPipe(hPipe, up, bStop);
            if (nUp > 0 && !SendAll(fd, up.data(), nUp))
                return;
            if (nUp < 0 && !bClientGone) {
                bClientGone = true;
                QzTestEndSending(fd);
            }
            long nDown = 0;
            if (QzTestWaitReadable(fd, nUp > 0 ? 0 : 1)) {
                nDown = QzTestRecv(fd, down.data(), down.size());
                if (nDown <= 0)
                    return;
                if (!bClientGone && !WritePipe(hPipe, down.data(), static_cast<DWORD>(nDown), bStop)) {
                    bClientGone = true;
                    QzTestEndSending(fd);
                }
            }
        }
    }
};

QzTestPipeListener::QzTestPipeListener(const std::string& path) : m_path(path)
{
    auto pForwarder = std::make_unique<SForwarder>();
    pForwarder->hPipe = MakeInstance("\\\\.\\pipe\\" + path.substr(path.find_last_of("/\\") + 1));
    int nListen = QzTestBindLoopback(&pForwarder->nPort);
    if (!pForwarder->hPipe || nListen < 0 || !pForwarder->BeginConnect()) {
        QzTestCloseSocket(nListen);
        return;
    }
    m_nListen = nListen;
    SForwarder* p = pForwarder.get();
    p->thread = std::thread([p] { p->Run(); });
    m_pForwarder = std::move(pForwarder);
}

QzTestPipeListener::~QzTestPipeListener()
{
    if (m_pForwarder) {
        m_pForwarder->bStop = true;
        m_pForwarder->thread.join();
    }
    QzTestCloseSocket(m_nListen);
}
