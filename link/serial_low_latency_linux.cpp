// Linux: ASYNC_LOW_LATENCY through TIOCGSERIAL/TIOCSSERIAL. USB serial
// adapters otherwise deliver input only every 16 ms; pseudo-terminals and
// some drivers refuse the request, which is fine.
#include <linux/serial.h>
#include <sys/ioctl.h>

#include "link/serial_low_latency.h"

namespace isp {

void RequestLowLatency(std::intptr_t nativeHandle) {
    const int fd = static_cast<int>(nativeHandle);
    if (fd < 0) return;
    serial_struct info{};
    if (::ioctl(fd, TIOCGSERIAL, &info) != 0) return;
    constexpr int kLowLatency = ASYNC_LOW_LATENCY;
    if ((info.flags & kLowLatency) != 0) return;
    info.flags |= kLowLatency;
    (void)::ioctl(fd, TIOCSSERIAL, &info);
}

}  // namespace isp
