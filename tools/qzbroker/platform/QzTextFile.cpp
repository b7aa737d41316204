/*
 * Reads, replaces and appends to files, writes the standard streams, and manages scratch folders
 * in a per-process folder under a shared root. QzOpenScratchRoot clears what ended processes left,
 * including leftovers in a folder bearing this process's own id, so it must run before
 * QzMakeScratchFolder puts anything there. QzCloseScratchRoot removes only empty folders and
 * therefore comes last. The clean-up works relative to open folder descriptors and does not follow
 * links found inside them.
 */
#include "qzbroker/platform/QzTextFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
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
        // write may take only part of the text, so the loop goes on from what was taken.
        ssize_t n = write(fd, text.data() + nDone, text.size() - nDone);
        if (n <= 0)
            return false;
        nDone += static_cast<size_t>(n);
    }
    return true;
}

// The names in the folder opened as fd, "." and ".." left out.
std::vector<std::string> EntryNames(int fd)
{
    std::vector<std::string> names;
    // closedir also closes the descriptor it was given, so it gets a duplicate and the caller's fd
    // stays usable. The two share one read position, so a second listing through the same fd would
    // start at the end.
    int nOwn = dup(fd);
    DIR* pDir = nOwn >= 0 ? fdopendir(nOwn) : nullptr;
    if (!pDir) {
        if (nOwn >= 0)
            close(nOwn);
        return names;
    }
    while (dirent* pEntry = readdir(pDir)) {
        std::string name = pEntry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(pDir);
    return names;
}

// A folder itself, not a link to one.
bool IsFolderAt(int nParent, const char* pszName)
{
    struct stat st;
    return fstatat(nParent, pszName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Removes what is directly in the folder (files and links, never what a link points to; a
// folder inside stays, and so does the folder then), and the folder itself.
void RemoveFolderAt(int nParent, const char* pszName)
{
    int fd = openat(nParent, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    // The names were all collected beforehand, so removing entries cannot disturb the listing.
    // Without AT_REMOVEDIR, unlinkat refuses folders, which is why a nested one stays.
    for (const std::string& name : EntryNames(fd))
        unlinkat(fd, name.c_str(), 0);
    close(fd);
    unlinkat(nParent, pszName, AT_REMOVEDIR);
}

// Removes the scratch folders named prefix... in a process folder, then the folder when that
// left it empty: how many scratch folders were removed.
int ClearProcessFolder(int nRoot, const char* pszName, const std::string& prefix)
{
    int fd = openat(nRoot, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int nCleared = 0;
    for (const std::string& name : EntryNames(fd)) {
        if (name.compare(0, prefix.size(), prefix) == 0 && IsFolderAt(fd, name.c_str())) {
            RemoveFolderAt(fd, name.c_str());
            ++nCleared;
        }
    }
    close(fd);
    // Fails harmlessly while anything else is left in the folder.
    unlinkat(nRoot, pszName, AT_REMOVEDIR);
    return nCleared;
}

}  // namespace

bool QzFileReadableByOthers(const std::string& path, bool* pbReadable, std::string* pstrError)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *pstrError = std::strerror(errno);
        return false;
    }
    *pbReadable = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
    return true;
}

bool QzReadTextFile(const std::string& path, std::string* pText)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    pText->clear();
    char buf[8192];
    ssize_t n;
    // read returns 0 at the end of the file and -1 on an error, so n tells the two apart after the
    // loop. On an error *pText may hold part of the file.
    while ((n = read(fd, buf, sizeof(buf))) > 0)
        pText->append(buf, static_cast<size_t>(n));
    close(fd);
    return n == 0;
}

bool QzWritePrivateFile(const std::string& path, const std::string& text)
{
    // The temporary file lies beside the target because rename replaces atomically only within one
    // file system. Readers see the old text or the new one, never a half-written file.
    std::string temp = path + ".tmpXXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0)
        return false;
    // fsync comes before the rename, so that a crash cannot leave the new name on data that never
    // reached the disk.
    bool bOk = fchmod(fd, 0600) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
    // close stands first so that it runs even after a failure, and its own error counts as well.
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
    // The newline is joined on first so that both normally go out in one write, which O_APPEND
    // places at the file's end.
    bool bOk = WriteAll(fd, line + "\n");
    close(fd);
    return bOk;
}

bool QzCheckAppendable(const std::string& path, std::string* pstrReason)
{
    // This really opens the file for appending, so a missing file is created and stays behind
    // empty.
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
        // An unset and an empty TMPDIR both lead to "/tmp".
        base = pszTmp && *pszTmp ? pszTmp : "/tmp";
    }
    std::string pattern = base + "/" + prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkdtemp replaces the six X's in place and creates the folder with mode 0700, so the buffer
    // must be writable and zero-terminated.
    if (!mkdtemp(name.data()))
        return std::string();
    return std::string(name.data());
}

void QzRemoveScratchFolder(const std::string& path)
{
    // AT_FDCWD makes a relative path count from the current folder.
    if (!path.empty())
        RemoveFolderAt(AT_FDCWD, path.c_str());
}

std::string QzOpenScratchRoot(const std::string& root, const std::string& prefix, int* pnCleared,
                              std::string* pstrError)
{
    *pnCleared = 0;
    if (mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
        *pstrError = root + ": " + std::strerror(errno);
        return std::string();
    }
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    // Type and owner are checked on the opened descriptor, and the clearing below uses the same
    // one, so replacing the path meanwhile cannot redirect it. O_NOFOLLOW refuses a root that is
    // itself a link.
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
        *pstrError = root + ": not a folder of this user's";
        if (fd >= 0)
            close(fd);
        return std::string();
    }
    std::string own = std::to_string(static_cast<long>(getpid()));
    for (const std::string& name : EntryNames(fd)) {
        // Only folders with all-digit names can be process folders; everything else in the root is
        // left alone.
        if (name.find_first_not_of("0123456789") != std::string::npos || !IsFolderAt(fd, name.c_str()))
            continue;
        long nPid = std::atol(name.c_str());
        // Signal 0 only asks whether the process exists. For folder "977", ESRCH means it is gone
        // and the folder is cleared; EPERM means it runs under another user and the folder stays.
        // Id 0 is skipped because kill would take it as the caller's process group. The own id is
        // cleared without asking, as what lies there came from an earlier process with the same
        // number.
        if (name != own && (nPid <= 0 || kill(static_cast<pid_t>(nPid), 0) == 0 || errno != ESRCH))
            continue;  // a broker still running, or one that cannot be told
        *pnCleared += ClearProcessFolder(fd, name.c_str(), prefix);
    }
    // The clearing usually removed an old folder of this name; one that still held other entries
    // is used again.
    bool bMade = mkdirat(fd, own.c_str(), 0700) == 0 || (errno == EEXIST && IsFolderAt(fd, own.c_str()));
    close(fd);
    if (!bMade) {
        *pstrError = root + "/" + own + ": " + std::strerror(errno);
        return std::string();
    }
    return root + "/" + own;
}

void QzCloseScratchRoot(const std::string& root, const std::string& processFolder)
{
    if (processFolder.empty())
        return;
    // The process folder goes first, as it lies inside the root. rmdir refuses a folder with
    // entries, so the root stays while another process has its folder there.
    rmdir(processFolder.c_str());
    rmdir(root.c_str());
}

bool QzReadStdinLine(std::string* pLine)
{
    if (!std::getline(std::cin, *pLine))
        return false;
    // Drops the carriage return of a line that ended in CR LF; getline removes only the LF.
    if (!pLine->empty() && pLine->back() == '\r')
        pLine->pop_back();
    return true;
}
