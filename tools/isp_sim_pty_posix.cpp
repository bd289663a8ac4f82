// POSIX pseudo-terminals (openpty); the one platform file of isp-sim.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/inotify.h>
#endif
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "tools/isp_sim_pty.h"

namespace isp::sim {

namespace {

std::uint32_t BaudOfSpeed(speed_t s) {
    switch (s) {
        case B1200:
            return 1200;
        case B2400:
            return 2400;
        case B4800:
            return 4800;
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        case B230400:
            return 230400;
        default:
            return static_cast<std::uint32_t>(s);  // Linux may give any speed as a number
    }
}

#if defined(__linux__)
// The kernel's termios2: a speed that has no B constant (28800 bit/s, for
// one) is set with BOTHER and read back from c_ospeed.
struct KernelTermios2 {
    tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed, c_ospeed;
};
constexpr speed_t kOtherSpeed = 0010000;  // BOTHER
#endif

// Set by SIGINT or SIGTERM: the serving loop ends.
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void OnStopSignal(int) {
    stopSignal = 1;
}

}  // namespace

PtyLine::~PtyLine() {
    Close();
}

void PtyLine::Close() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    if (watch_ >= 0) ::close(watch_);
    master_ = slave_ = watch_ = -1;
    holders_ = 0;
    opened_ = false;
    path_.clear();
}

bool PtyLine::Open() {
    Close();
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
        error_ = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    termios raw{};
    ::tcgetattr(slave_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // The line's bytes cross at exact microseconds: ask for timers that fire
    // on time instead of up to 50 us late (the default slack, which lets the
    // system batch wake-ups).
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    const char* name = ::ttyname(slave_);
    path_ = name ? name : "";
    if (path_.empty()) {
        error_ = "the pseudo-terminal has no name";
        return false;
    }
#if defined(__linux__)
    // Set up after this process's own opening of the slave.
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ >= 0 && ::inotify_add_watch(watch_, path_.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        ::close(watch_);
        watch_ = -1;
    }
#endif
    return true;
}

void PtyLine::TakeEvents() {
#if defined(__linux__)
    if (watch_ < 0) return;
    alignas(inotify_event) std::array<char, 4096> buf{};
    for (;;) {
        const ssize_t got = ::read(watch_, buf.data(), buf.size());
        if (got <= 0) break;
        // Every event is the watched path's: no name follows.
        std::size_t at = 0;
        while (at + sizeof(inotify_event) <= static_cast<std::size_t>(got)) {
            inotify_event e{};
            std::memcpy(&e, buf.data() + at, sizeof e);
            if ((e.mask & IN_OPEN) != 0) {
                ++holders_;
                opened_ = true;
            }
            if ((e.mask & IN_CLOSE) != 0 && holders_ > 0) --holders_;
            at += sizeof(inotify_event) + e.len;
        }
    }
#endif
}

std::uint32_t PtyLine::Baud() const {
    termios t{};
    if (::tcgetattr(slave_, &t) != 0) return 0;
    const speed_t s = ::cfgetospeed(&t);
#if defined(__linux__)
    if (s == kOtherSpeed) {
        KernelTermios2 t2{};
        if (::ioctl(slave_, _IOR('T', 0x2A, KernelTermios2), &t2) == 0) return t2.c_ospeed;
    }
#endif
    return BaudOfSpeed(s);
}

void PtyLine::Read(std::vector<std::uint8_t>& out) {
    std::array<std::uint8_t, 4096> buf{};
    for (;;) {
        const ssize_t n = ::read(master_, buf.data(), buf.size());
        if (n <= 0) return;
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
}

void PtyLine::Write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    int stalls = 0;
    while (done < bytes.size() && stalls < 100) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            stalls = 0;
        } else {
            // The tool is not reading: wait a little for room, then give up
            // on these bytes as a real line would lose them.
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 10);
            ++stalls;
        }
    }
}

bool PtyLine::Wait(std::uint64_t maxUs) {
    std::array<pollfd, 2> p{pollfd{master_, POLLIN, 0}, pollfd{watch_, POLLIN, 0}};
    const timespec t{static_cast<time_t>(maxUs / 1'000'000),
                     static_cast<long>(maxUs % 1'000'000) * 1000};
    return ::ppoll(p.data(), watch_ >= 0 ? 2 : 1, &t, nullptr) > 0;
}

bool PortLink::Point(const std::string& target, std::string& error) {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        error = path_ + " exists and is not a symbolic link";
        return false;
    }
    // A name beside the link that no other isp-sim uses.
    const std::string passing = path_ + ".new-" + std::to_string(::getpid());
    ::unlink(passing.c_str());
    if (::symlink(target.c_str(), passing.c_str()) != 0 ||
        ::rename(passing.c_str(), path_.c_str()) != 0) {
        error = "cannot link " + path_ + " to " + target + ": " + std::strerror(errno);
        ::unlink(passing.c_str());
        return false;
    }
    made_ = true;
    return true;
}

void PortLink::Remove() {
    if (!made_) return;
    made_ = false;
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(path_.c_str());
}

void StopOnSignals() {
    struct sigaction a {};
    a.sa_handler = OnStopSignal;
    ::sigemptyset(&a.sa_mask);
    a.sa_flags = 0;  // no restart: the wait ends at once
    ::sigaction(SIGINT, &a, nullptr);
    ::sigaction(SIGTERM, &a, nullptr);
}

bool StopSignalled() {
    return stopSignal != 0;
}

}  // namespace isp::sim
