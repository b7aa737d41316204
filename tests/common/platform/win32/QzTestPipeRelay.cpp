/*
 * Creates two instances of one named pipe and copies bytes between the clients that connect to
 * them. The constructor makes both instances and, when IsServing() holds, starts a thread that
 * waits for the first client, then the second, and then polls each direction in turn, adding to a
 * shared byte count. The destructor sets the stop flag and joins the thread before closing the
 * handles it uses.
 */
#include "common/platform/QzTestPipeRelay.h"

#include <windows.h>

#include <vector>

namespace {

HANDLE MakeInstance(const std::string& path)
{
    // The instance limit of 2 lets the constructor open the same path twice.
    HANDLE h = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 2, 64 * 1024,
                                64 * 1024, 0, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

// Waits for a client on h, giving up when stop is set or after 20 s.
bool AwaitClient(HANDLE h, const std::atomic<bool>& bStop)
{
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    bool bConnected = ConnectNamedPipe(h, &ov) != 0;
    DWORD dwError = GetLastError();
    // A client that arrives before ConnectNamedPipe is called makes it fail with this error,
    // although the connection is good.
    if (!bConnected && dwError == ERROR_PIPE_CONNECTED)
        bConnected = true;
    else if (!bConnected && dwError == ERROR_IO_PENDING) {
        for (int i = 0; i < 2000 && !bStop && !bConnected; ++i)
            bConnected = WaitForSingleObject(ov.hEvent, 10) == WAIT_OBJECT_0;
        if (!bConnected) {
            // The pending connect writes to ov, which lives in this stack frame, so the cancelled
            // operation must finish before the function returns.
            CancelIoEx(h, &ov);
            DWORD dw;
            GetOverlappedResult(h, &ov, &dw, TRUE);
        }
    }
    CloseHandle(ov.hEvent);
    return bConnected;
}

// Moves what waits in from to to; false once from is closed or a write fails.
bool Pass(HANDLE from, HANDLE to, std::atomic<long long>& nRelayed)
{
    DWORD dwAvailable = 0;
    if (!PeekNamedPipe(from, nullptr, 0, nullptr, &dwAvailable, nullptr))
        return false;
    // Peeking first keeps ReadFile from waiting on a silent client, which would hold up the other
    // direction and the stop flag.
    if (dwAvailable == 0)
        return true;
    std::vector<char> buf(dwAvailable);
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD dwMoved = 0;
    bool bOk = (ReadFile(from, buf.data(), dwAvailable, nullptr, &ov) || GetLastError() == ERROR_IO_PENDING) &&
               GetOverlappedResult(from, &ov, &dwMoved, TRUE);
    // The write reuses dwMoved, so the read length is kept apart to detect a short write.
    DWORD dwRead = dwMoved;
    ResetEvent(ov.hEvent);
    if (bOk)
        bOk = (WriteFile(to, buf.data(), dwRead, nullptr, &ov) || GetLastError() == ERROR_IO_PENDING) &&
              GetOverlappedResult(to, &ov, &dwMoved, TRUE) && dwMoved == dwRead;
    CloseHandle(ov.hEvent);
    if (bOk)
        nRelayed += dwRead;
    return bOk;
}

}  // namespace

QzTestPipeRelay::QzTestPipeRelay(const std::string& name)
{
    std::string path = "\\\\.\\pipe\\" + name;
    m_first = MakeInstance(path);
    m_second = MakeInstance(path);
    if (IsServing())
        m_thread = std::thread([this] { Run(); });
}

void QzTestPipeRelay::Run()
{
    if (!AwaitClient(m_first, m_bStop) || !AwaitClient(m_second, m_bStop))
        return;
    while (!m_bStop && Pass(m_first, m_second, m_nRelayed) && Pass(m_second, m_first, m_nRelayed))
        Sleep(1);
}

QzTestPipeRelay::~QzTestPipeRelay()
{
    m_bStop = true;
    if (m_thread.joinable())
        m_thread.join();
    for (void* h : {m_first, m_second}) {
        if (h) {
            DisconnectNamedPipe(h);
            CloseHandle(h);
        }
    }
}
