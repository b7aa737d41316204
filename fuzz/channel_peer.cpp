// Whatever a peer sends: the bytes of the input arrive on a connected socket whose other end
// then closes, and the socket client reads them as blocks, as an HTTP exchange (direct or
// through a proxy), as reply lines or as a frame (framed or over HTTP), chosen by the first
// byte. Every outcome must be a return
// code: no crash, no hang, nothing written out of bounds.
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "qzlink/QzChannelSocketClient.h"

namespace {

// A socket client on one end of a socket pair instead of a connection it opened itself.
class CFuzzChannel : public CQzChannelSocketClient {
public:
    CFuzzChannel(int fd, BOOL bViaProxy) : CQzChannelSocketClient("127.0.0.1", "1")
    {
        m_hSocket = fd;
        m_bConnected = TRUE;
        m_bViaProxy = bViaProxy;
        m_bStreaming = !bViaProxy;
    }
};

// Received files land in one scratch folder, emptied after every input.
const char* FileDirectory()
{
    static std::string dir = [] {
        char sz[] = "/tmp/qz-fuzz-channel-XXXXXX";
        return std::string(mkdtemp(sz) ? sz : "/tmp");
    }();
    return dir.c_str();
}

void EmptyFileDirectory()
{
    DIR* pDir = opendir(FileDirectory());
    if (!pDir)
        return;
    while (dirent* pEntry = readdir(pDir)) {
        std::string name = pEntry->d_name;
        if (name.compare(0, 3, "tmp") == 0)
            unlink((std::string(FileDirectory()) + "/" + name).c_str());
    }
    closedir(pDir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 1 || nSize > 60000)
        return 0;
    QzSetInternalTimeout(50);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    int nBuffer = 1 << 18;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &nBuffer, sizeof(nBuffer));
    if (send(fds[0], pData + 1, nSize - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(nSize - 1)) {
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    close(fds[0]);
    int nMode = pData[0] % 6;
    CFuzzChannel c(fds[1], nMode == 2);
    c.SetTimeout(0);
    CQzBuffer buff;
    int bLast = 0;
    if (nMode == 0) {
        while (c.IsConnected() && c.GetBuff(buff, &bLast) == 0) {
            if (buff.GetLength() < 1 || buff.GetLength() > c.GetMaxBlockSize())
                abort();
        }
    } else if (nMode == 1 || nMode == 2) {
        c.SetTransport(QZ_TRANSPORT_HTTP);
        c.SetRaw(TRUE);
        c.SetMaxBlockSize(512);
        if (c.InitRecv() == 0)
            c.GetBuff(buff, &bLast);
    } else if (nMode >= 4) {
        if (nMode == 5) {
            c.SetTransport(QZ_TRANSPORT_HTTP);
            c.SetRaw(TRUE);
            c.SetMaxBlockSize(512);
        }
        CQzFrame frame;
        frame.SetFileDirectory(FileDirectory());
        c.RecvFrame(frame);
        long nCode = 0;
        c.RecvResponse(&nCode);
    } else {
        char line[QZ_LINE_SIZE];
        int nCount = 0;
        long nCode = 0;
        long r = 0;
        while (c.IsConnected() && (r == 0 || r == 13 || r == 92)) {  // success, short line, long line
            r = c.ReadLine(line, &nCount, &nCode, 0);
            if (nCount > QZ_LINE_SIZE)
                abort();
        }
    }
    EmptyFileDirectory();
    return 0;
}
