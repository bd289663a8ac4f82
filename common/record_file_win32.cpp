// Windows side of record_file.h: the C runtime's files (a named pipe is not
// a path a user gives here, so nothing can block in the opening).
#include <io.h>

#include <cerrno>
#include <cstring>

#include "common/record_file.h"

namespace isp {

std::FILE* OpenRecordFile(const std::string& path, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (f == nullptr) error = "cannot open " + path + ": " + std::strerror(errno);
    return f;
}

bool AppendRecord(std::FILE* file, std::string_view bytes, int& error) {
    // Straight to the descriptor (which still turns LF into CR LF), so that
    // nothing of a failed record waits in the stream's buffer.
    std::fflush(file);
    const int fd = _fileno(file);
    const long long start = _filelengthi64(fd);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t left = bytes.size() - done;
        const unsigned chunk = static_cast<unsigned>(left > 65536 ? 65536 : left);
        const int n = _write(fd, bytes.data() + done, chunk);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        error = n < 0 ? errno : ENOSPC;
        if (done > 0 && start >= 0) _chsize_s(fd, start);
        return false;
    }
    return true;
}

}  // namespace isp
