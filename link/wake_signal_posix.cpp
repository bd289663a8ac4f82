// The wake-up signal as a non-blocking pipe: a raise writes one byte (a full
// pipe is already raised), a clear reads everything, a wait polls the read
// end.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "link/wake_signal.h"

namespace isp {

WakeSignal::WakeSignal() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    for (const int fd : fds) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    wait_ = fds[0];
    raise_ = fds[1];
}

WakeSignal::~WakeSignal() {
    if (wait_ >= 0) ::close(static_cast<int>(wait_));
    if (raise_ >= 0) ::close(static_cast<int>(raise_));
}

void WakeSignal::Raise() {
    if (raise_ < 0) return;
    const unsigned char one = 1;
    while (::write(static_cast<int>(raise_), &one, 1) < 0 && errno == EINTR) {
    }
}

void WakeSignal::Clear() {
    if (wait_ < 0) return;
    unsigned char buf[64];
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(wait_), buf, sizeof buf);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

bool WakeSignal::Wait(std::uint32_t us) {
    if (wait_ < 0) {
        const timespec pause{static_cast<time_t>(us / 1'000'000),
                             static_cast<long>(us % 1'000'000) * 1000};
        ::nanosleep(&pause, nullptr);
        return false;
    }
    pollfd p{static_cast<int>(wait_), POLLIN, 0};
    const timespec timeout{static_cast<time_t>(us / 1'000'000),
                           static_cast<long>(us % 1'000'000) * 1000};
    return ::ppoll(&p, 1, &timeout, nullptr) > 0 && (p.revents & POLLIN) != 0;
}

}  // namespace isp
