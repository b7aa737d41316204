/*
 * Takes real disk blocks into a placeholder file and frees them by deleting it. QzHoldSpace keeps
 * a file that already has enough blocks and otherwise allocates them; when that fails, the file is
 * removed.
 */
#include "qzbroker/platform/QzSpaceReserve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

bool QzHoldSpace(const std::string& path, long nBytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    struct stat st = {};
    // st_blocks counts 512-byte units, so holding 1 MiB takes at least 2048 of them.
    bool bHeld = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= nBytes &&
                 st.st_blocks * 512 >= static_cast<off_t>(nBytes);
    // Allocated blocks, not a sparse size: the space must really be taken from the disk.
    if (!bHeld) {
        int r;
        do {
            // posix_fallocate returns its error code instead of setting errno.
            r = posix_fallocate(fd, 0, static_cast<off_t>(nBytes));
        } while (r == EINTR);
        bHeld = r == 0 && fsync(fd) == 0;
    }
    close(fd);
    if (!bHeld)
        unlink(path.c_str());
    return bHeld;
}

bool QzGiveSpaceBack(const std::string& path)
{
    return unlink(path.c_str()) == 0;
}

int64_t QzFreeSpace(const std::string& path)
{
    size_t nSlash = path.rfind('/');
    // "/var/x/a" gives "/var/x", "/a" gives "/", and "a" gives ".".
    std::string folder = nSlash == std::string::npos ? "." : nSlash == 0 ? "/" : path.substr(0, nSlash);
    struct statvfs st = {};
    if (statvfs(folder.c_str(), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}
