// Direct, non-blocking access to an open serial port's driver handle, where
// the platform has it: everything waiting read in one call, a frame written
// in one call, and a wait for input. The Qt serial back end uses these and
// falls back to Qt's own calls where they report Unsupported.
// Threading: user-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace isp {

enum class SerialIo : std::uint8_t {
    Ok,           // `bytes` tells how much moved (0: nothing waiting / nothing taken)
    Gone,         // the device has gone (hung up, unplugged)
    Unsupported,  // not on this platform
};

struct SerialIoResult {
    SerialIo status = SerialIo::Ok;
    std::size_t bytes = 0;
};

// Reads what the driver holds, up to buf.size() bytes, without waiting.
SerialIoResult ReadWaiting(std::intptr_t handle, std::span<std::uint8_t> buf);
// Writes as much of `bytes` as the driver takes now, without waiting.
SerialIoResult WriteNow(std::intptr_t handle, std::span<const std::uint8_t> bytes);
// Waits until input is waiting (bytes = 1) or `us` microseconds have passed
// (bytes = 0). The wait also ends when the wake-up handle `alsoWake` (-1:
// none) is raised; `woken` then says so.
struct SerialWaitResult {
    SerialIo status = SerialIo::Ok;
    std::size_t bytes = 0;
    bool woken = false;
};
SerialWaitResult WaitReadable(std::intptr_t handle, std::uint32_t us, std::intptr_t alsoWake = -1);

}  // namespace isp
