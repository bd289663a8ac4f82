// Linux: termios2 (any speed, exactly), TIOCEXCL and flock for exclusive
// use, and the lock-file convention shared with the window's serial library.
// <asm/termbits.h> and glibc's <termios.h> both define struct termios, so
// this file speaks only the kernel's termios2.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "link/posix_serial_backend.h"
#include "link/serial_io.h"
#include "link/serial_low_latency.h"
#include "link/serial_port_list.h"

namespace isp {

namespace {

static_assert(sizeof(termios2) <= 64, "the saved line settings must fit their buffer");

// The fastest speed a serial driver is asked for; anything above is a typo.
constexpr std::uint32_t kMaxBaud = 16'000'000;

// A standard speed goes to the driver by its own code, as every other
// program (and stty) sets it; any other, such as 6400, as an exact number.
tcflag_t SpeedCode(std::uint32_t baud) {
    struct Standard {
        std::uint32_t baud;
        tcflag_t code;
    };
    static constexpr Standard kStandard[] = {
        {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
        {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
        {230400, B230400}, {460800, B460800}, {921600, B921600},
    };
    for (const Standard& s : kStandard)
        if (s.baud == baud) return s.code;
    return BOTHER;
}

void SleepUs(std::uint32_t us) {
    timespec t{static_cast<time_t>(us / 1'000'000), static_cast<long>(us % 1'000'000) * 1000};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// The first line of a lock file: the holder's process ID, or 0.
long LockHolder(int fd) {
    std::array<char, 32> buf{};
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), 0);
    if (n <= 0) return 0;
    std::string_view text(buf.data(), static_cast<std::size_t>(n));
    text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));  // older programs pad
    long pid = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        pid = pid * 10 + (c - '0');
        if (pid > 4'194'304) return 0;  // above any process ID Linux gives out
    }
    return pid;
}

bool ProcessAlive(long pid) {
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

std::string LockFileText() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    return std::to_string(::getpid()) + "\nisp\n" + host + "\n";
}

}  // namespace

PosixSerialBackend::PosixSerialBackend(std::vector<std::string> lockFolders)
    : lockFolders_(std::move(lockFolders)) {}

PosixSerialBackend::~PosixSerialBackend() {
    Close();
}

std::vector<std::string> PosixSerialBackend::DefaultLockFolders() {
    return {"/var/lock", "/etc/locks", "/var/spool/locks",  "/var/spool/uucp",
            "/tmp",      "/var/tmp",   "/var/lock/lockdev", "/run/lock"};
}

std::string PosixSerialBackend::LockFilePath(const std::string& folder, const std::string& name) {
    std::string base = std::string_view(name).starts_with("/dev/") ? name.substr(5) : name;
    std::replace(base.begin(), base.end(), '/', '_');
    return folder + "/LCK.." + base;
}

std::vector<std::string> PosixSerialBackend::ListPorts() {
    std::vector<std::string> names;  // the list names each port once
    for (PortFacts& p : ListSerialPorts())
        if (IsWellFormedPortName(p.name)) names.push_back(std::move(p.name));
    return names;
}

bool PosixSerialBackend::Present(const std::string& name) {
    if (!IsWellFormedPortName(name)) return false;
    // Every listed port is a device path, so a path is answered by its node
    // alone: the list would read sysfs and probe the 8250 ports at every
    // look while a USB module restarts.
    struct stat st {};
    if (name.front() == '/') return ::stat(name.c_str(), &st) == 0;
    return SerialBackend::Present(name);
}

bool PosixSerialBackend::TakeLockFile(const std::string& name) {
    std::string folder;
    for (const std::string& f : lockFolders_)
        if (::access(f.c_str(), R_OK | W_OK) == 0) {
            folder = f;
            break;
        }
    // No folder to hold lock files in: the descriptor's own locks still keep
    // other programs out.
    if (folder.empty()) return true;
    const std::string path = LockFilePath(folder, name);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                break;
            }
            const std::string text = LockFileText();
            // Nothing waits for the disk: the lock is the file's presence and
            // its flock, and a file left by a crash is taken over.
            [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
            lockFd_ = fd;
            lockPath_ = path;
            return true;
        }
        if (errno != EEXIST) return true;  // a folder we cannot create in: as without one
        // Someone's lock file: held while its flock is, or while the process
        // it names runs (a program that writes the file without flock). It
        // is only read, and never through a link: a lock folder anyone can
        // write to may hold a link to a device or a file that is not ours.
        const int old = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (old < 0 && errno == ENOENT) continue;  // gone meanwhile: try again
        struct stat st {};
        if (old < 0 || ::fstat(old, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (old >= 0) ::close(old);
            break;
        }
        const bool free = ::flock(old, LOCK_EX | LOCK_NB) == 0;
        const long holder = free ? LockHolder(old) : 0;
        if (!free || (holder != ::getpid() && ProcessAlive(holder))) {
            ::close(old);
            break;
        }
        ::unlink(path.c_str());
        ::close(old);
    }
    lastOpenError_ = "busy (locked by another program: " + path + ")";
    return false;
}

void PosixSerialBackend::ReleaseLockFile() {
    if (lockFd_ < 0) return;
    // Removed while still locked, so nobody takes over a file that is going.
    ::unlink(lockPath_.c_str());
    ::close(lockFd_);
    lockFd_ = -1;
    lockPath_.clear();
}

bool PosixSerialBackend::Open(const std::string& name, std::uint32_t baud, char parity) {
    Close();
    lastOpenError_.clear();
    if (baud == 0 || baud > kMaxBaud) {
        lastOpenError_ = "unsupported speed";
        return false;
    }
    if (!IsOpenablePortName(name, {}) && !IsOpenablePortName(name, ListPorts())) {
        lastOpenError_ = "no such port";
        return false;
    }
    if (!TakeLockFile(name)) return false;
    const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        lastOpenError_ = errno == EBUSY ? "busy (used by another program)" : std::strerror(errno);
        ReleaseLockFile();
        return false;
    }
    termios2 line{};
    if (::ioctl(fd, TCGETS2, &line) != 0) {
        lastOpenError_ = "not a serial port";
        ::close(fd);
        ReleaseLockFile();
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        lastOpenError_ = "busy (used by another program)";
        ::close(fd);
        ReleaseLockFile();
        return false;
    }
    (void)::ioctl(fd, TIOCEXCL);
    std::memcpy(savedLine_.data(), &line, sizeof line);
    lineSaved_ = true;

    // Raw bytes both ways: no echo, no line editing, no translation, no
    // signals; 8 data bits, 1 stop bit, the receiver on, modem lines ignored
    // for opening; a read returns at once with what is there.
    line.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                           ICRNL | IXON | IXOFF | IXANY | INPCK);
    line.c_iflag |= IGNPAR;
    line.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    line.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS | CBAUD |
                                           (CBAUD << IBSHIFT));
    line.c_cflag |= CS8 | CREAD | CLOCAL | SpeedCode(baud);
    if (parity == 'E') line.c_cflag |= PARENB;
    if (parity == 'O') line.c_cflag |= PARENB | PARODD;
    line.c_ispeed = line.c_ospeed = baud;
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    (void)::ioctl(fd, TCSETS2, &line);
    fd_ = fd;
    RequestLowLatency(fd_);
    return true;
}

void PosixSerialBackend::Close() {
    if (fd_ >= 0) {
        if (lineSaved_) {
            termios2 line{};
            std::memcpy(&line, savedLine_.data(), sizeof line);
            (void)::ioctl(fd_, TCSETS2, &line);
        }
        (void)::ioctl(fd_, TIOCNXCL);
        // The lock file goes before the descriptor: once the descriptor is
        // closed the system may give the device's name to a new port at
        // once (a pseudo-terminal's number is reused as soon as it is free),
        // and a lock file still held then would refuse that port as busy.
        // Until the close, the descriptor's own flock keeps others out.
        ReleaseLockFile();
        ::close(fd_);
        fd_ = -1;
    }
    lineSaved_ = false;
    ReleaseLockFile();
    rxPos_ = rxLen_ = 0;
    lost_ = false;
}

bool PosixSerialBackend::ReadByte(std::uint8_t& b) {
    if (fd_ < 0) return false;
    // What the last read brought first; only when that is used up is the
    // driver asked, once, for everything it holds.
    if (rxPos_ < rxLen_) {
        b = rx_[rxPos_++];
        return true;
    }
    if (lost_) return false;
    const SerialIoResult r = ReadWaiting(fd_, rx_);
    if (r.status == SerialIo::Gone) {
        lost_ = true;
        return false;
    }
    if (r.bytes == 0) return false;
    rxLen_ = std::min(r.bytes, rx_.size());
    rxPos_ = 1;
    b = rx_[0];
    return true;
}

void PosixSerialBackend::Write(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0 || lost_) return;
    const std::size_t total = bytes.size();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(writeLimitMs_);
    const auto fail = [&](const char* why) {
        std::fprintf(stderr, "isp: serial port: write failed, %zu of %zu bytes sent (%s)\n",
                     total - bytes.size(), total, why);
        lost_ = true;
    };
    while (!bytes.empty()) {
        const SerialIoResult r = WriteNow(fd_, bytes);
        if (r.status != SerialIo::Ok) {
            lost_ = true;
            return;
        }
        bytes = bytes.subspan(std::min(r.bytes, bytes.size()));
        if (bytes.empty()) return;
        // The driver's buffer is full: wait until it takes more.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return fail("the driver took nothing more in time");
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
            return fail(std::strerror(errno));
        if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            lost_ = true;
            return;
        }
    }
}

void PosixSerialBackend::SetModemLine(int line, bool on) {
    if (fd_ < 0) return;
    // Pseudo-terminals have no modem lines: a refusal changes nothing.
    (void)::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line);
}

void PosixSerialBackend::SetDtr(bool on) {
    SetModemLine(TIOCM_DTR, on);
}

void PosixSerialBackend::SetRts(bool on) {
    SetModemLine(TIOCM_RTS, on);
}

bool PosixSerialBackend::Cts() {
    int lines = 0;
    return fd_ >= 0 && ::ioctl(fd_, TIOCMGET, &lines) == 0 && (lines & TIOCM_CTS) != 0;
}

bool PosixSerialBackend::WaitForInputUs(std::uint32_t maxUs) {
    const std::uint32_t us = std::min<std::uint32_t>(maxUs, 60'000'000);
    if (fd_ < 0 || lost_) {
        if (wake_) return wake_->Wait(us);
        SleepUs(us);
        return false;
    }
    if (rxPos_ < rxLen_) return true;
    const SerialWaitResult r = WaitReadable(fd_, us, wake_ ? wake_->Handle() : -1);
    if (r.status == SerialIo::Gone) {
        lost_ = true;
        return r.woken;
    }
    return r.bytes != 0 || r.woken;
}

}  // namespace isp
