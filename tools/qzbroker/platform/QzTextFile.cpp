#include "qzbroker/platform/QzTextFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

namespace {

bool WriteAll(int fd, const std::string& text)
{
    size_t nDone = 0;
    while (nDone < text.size()) {
        ssize_t n = write(fd, text.data() + nDone, text.size() - nDone);
        if (n <= 0)
            return false;
        nDone += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool QzReadTextFile(const std::string& path, std::string* pText)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    pText->clear();
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0)
        pText->append(buf, static_cast<size_t>(n));
    close(fd);
    return n == 0;
}

bool QzWritePrivateFile(const std::string& path, const std::string& text)
{
    std::string temp = path + ".tmpXXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0)
        return false;
    bool bOk = fchmod(fd, 0600) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
    bOk = close(fd) == 0 && bOk;
    if (bOk && rename(name.data(), path.c_str()) == 0)
        return true;
    unlink(name.data());
    return false;
}

bool QzAppendTextLine(const std::string& path, const std::string& line)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool bOk = WriteAll(fd, line + "\n");
    close(fd);
    return bOk;
}

bool QzCheckAppendable(const std::string& path, std::string* pstrReason)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        *pstrReason = std::strerror(errno);
        return false;
    }
    close(fd);
    return true;
}

void QzWriteStdout(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void QzWriteStderr(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::string QzMakeScratchFolder(const std::string& parent, const std::string& prefix)
{
    std::string base = parent;
    if (base.empty()) {
        const char* pszTmp = std::getenv("TMPDIR");
        base = pszTmp && *pszTmp ? pszTmp : "/tmp";
    }
    std::string pattern = base + "/" + prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        return std::string();
    return std::string(name.data());
}

void QzRemoveScratchFolder(const std::string& path)
{
    if (path.empty())
        return;
    if (DIR* pDir = opendir(path.c_str())) {
        while (dirent* pEntry = readdir(pDir)) {
            std::string name = pEntry->d_name;
            if (name != "." && name != "..")
                unlink((path + "/" + name).c_str());
        }
        closedir(pDir);
    }
    rmdir(path.c_str());
}

bool QzReadStdinLine(std::string* pLine)
{
    if (!std::getline(std::cin, *pLine))
        return false;
    if (!pLine->empty() && pLine->back() == '\r')
        pLine->pop_back();
    return true;
}
