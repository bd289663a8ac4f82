// Platforms without direct access: the Qt serial back end uses Qt's calls.
#include "link/serial_io.h"

namespace isp {

SerialIoResult ReadWaiting(std::intptr_t, std::span<std::uint8_t>) {
    return {SerialIo::Unsupported, 0};
}

SerialIoResult WriteNow(std::intptr_t, std::span<const std::uint8_t>) {
    return {SerialIo::Unsupported, 0};
}

SerialWaitResult WaitReadable(std::intptr_t, std::uint32_t, std::intptr_t) {
    return {SerialIo::Unsupported, 0};
}

}  // namespace isp
