// POSIX side of record_file.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/record_file.h"

namespace isp {

std::FILE* OpenRecordFile(const std::string& path, std::string& error) {
    // O_NONBLOCK: a FIFO nobody reads fails at once (ENXIO) instead of
    // holding the run before its first line.
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int e = errno;
        error = "cannot open " + path + ": " +
                (e == ENXIO ? std::string("a FIFO with no reader") : std::strerror(e));
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 ||
        !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        ::close(fd);
        error = "cannot open " + path + ": not a file, a FIFO or a terminal";
        return nullptr;
    }
    // Once open, writes wait for a slow reader as any output does.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, "a");
    if (f == nullptr) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        ::close(fd);
    }
    return f;
}

bool AppendRecord(std::FILE* file, std::string_view bytes, int& error) {
    const int fd = ::fileno(file);
    // Nothing of ours waits in the stream's buffer: every record goes
    // straight to the descriptor.
    std::fflush(file);
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const off_t start = regular ? st.st_size : 0;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        error = n < 0 ? errno : ENOSPC;
        if (regular && done > 0 && ::ftruncate(fd, start) != 0) {
            // The cut failed too; the record stays partial, the error stands.
        }
        return false;
    }
    return true;
}

}  // namespace isp
