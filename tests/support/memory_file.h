// A stdio stream over a caller's buffer, for tests of code that writes to or
// reads from a FILE*. Where the C library has fmemopen it is that; on
// Windows it is a temporary file, filled from the buffer for reading, and
// copied into the buffer when it is closed for writing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace isp::test {

class MemoryFile {
  public:
    // mode "w": what is written lands in buf (at most size - 1 bytes and a
    // NUL) when the stream is closed; mode "r": the stream reads buf.
    MemoryFile(char* buf, std::size_t size, const char* mode)
        : buf_(buf), size_(size), writing_(mode[0] == 'w') {
#ifdef _WIN32
        wchar_t dir[MAX_PATH + 1];
        wchar_t path[MAX_PATH + 1];
        if (GetTempPathW(MAX_PATH, dir) == 0 || GetTempFileNameW(dir, L"isp", 0, path) == 0) return;
        // "D": the file goes when it is closed.
        file_ = _wfopen(path, L"w+bD");
        if (file_ != nullptr && !writing_) {
            std::fwrite(buf, 1, size, file_);
            std::rewind(file_);
        }
#else
        file_ = fmemopen(buf, size, mode);
#endif
    }
    ~MemoryFile() {
        Close();
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    std::FILE* get() const {
        return file_;
    }

    void Close() {
        if (file_ == nullptr) return;
#ifdef _WIN32
        if (writing_ && size_ > 0) {
            std::fflush(file_);
            std::rewind(file_);
            const std::size_t n = std::fread(buf_, 1, size_ - 1, file_);
            buf_[n] = '\0';
        }
#endif
        std::fclose(file_);
        file_ = nullptr;
    }

  private:
    char* buf_;
    std::size_t size_;
    bool writing_;
    std::FILE* file_ = nullptr;
};

}  // namespace isp::test
