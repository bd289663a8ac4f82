// POSIX: the port is a non-blocking file descriptor.
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "link/serial_io.h"

namespace isp {

namespace {

int Fd(std::intptr_t handle) {
    return handle < 0 || handle > INT_MAX ? -1 : static_cast<int>(handle);
}

bool Again(int err) {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

}  // namespace

SerialIoResult ReadWaiting(std::intptr_t handle, std::span<std::uint8_t> buf) {
    const int fd = Fd(handle);
    if (fd < 0 || buf.empty()) return {SerialIo::Ok, 0};
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) return {SerialIo::Ok, static_cast<std::size_t>(n)};
    // A terminal set to return at once (no minimum count, no time) reads 0
    // bytes when nothing waits; one whose far end is gone fails with EIO.
    if (n == 0) return {SerialIo::Ok, 0};
    return Again(errno) ? SerialIoResult{SerialIo::Ok, 0} : SerialIoResult{SerialIo::Gone, 0};
}

SerialIoResult WriteNow(std::intptr_t handle, std::span<const std::uint8_t> bytes) {
    const int fd = Fd(handle);
    if (fd < 0 || bytes.empty()) return {SerialIo::Ok, 0};
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) return {SerialIo::Ok, static_cast<std::size_t>(n)};
    return Again(errno) ? SerialIoResult{SerialIo::Ok, 0} : SerialIoResult{SerialIo::Gone, 0};
}

SerialWaitResult WaitReadable(std::intptr_t handle, std::uint32_t us, std::intptr_t alsoWake) {
    const int fd = Fd(handle);
    if (fd < 0) return {SerialIo::Ok, 0, false};
    // The port, and the wake-up signal of the HID reader threads beside it.
    pollfd p[2] = {{fd, POLLIN, 0}, {Fd(alsoWake), POLLIN, 0}};
    const nfds_t n = p[1].fd >= 0 ? 2 : 1;
    // To the microsecond: a wait that ends just before an answer is due must
    // not end a millisecond early or late.
    const timespec timeout{static_cast<time_t>(us / 1'000'000),
                           static_cast<long>(us % 1'000'000) * 1000};
    const int r = ::ppoll(p, n, &timeout, nullptr);
    if (r <= 0) return {SerialIo::Ok, 0, false};  // time-out, or a signal: the caller looks again
    const bool woken = n == 2 && (p[1].revents & POLLIN) != 0;
    // A hung-up terminal also reports POLLIN, and its reads then return 0
    // bytes as if nothing waited: the hang-up decides.
    if ((p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return {SerialIo::Gone, 0, woken};
    if ((p[0].revents & POLLIN) != 0) return {SerialIo::Ok, 1, woken};
    return {SerialIo::Ok, 0, woken};
}

}  // namespace isp
