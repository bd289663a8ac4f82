/*
 * Couples a virtual device to an in-memory serial line: the line's hooks push speed and bytes into
 * the device, and each clock tick pulls its due bytes back.
 */
#include "sim/in_process.h"

namespace isp::sim {

InProcessLine::InProcessLine(LineDevice& device, MemorySerial& line, FakeClock& clock)
    : device_(device), line_(line), clock_(clock) {
    line_.onOpen = [this](std::uint32_t baud, char) { device_.LineSpeed(baud, clock_.TickMs()); };
    line_.onWrite = [this](std::span<const std::uint8_t> bytes) {
        device_.Hear(bytes, clock_.TickMs());
    };
    clock_.OnTick([this](std::uint32_t now) { Tick(now); });
}

void InProcessLine::Tick(std::uint32_t now) {
    line_.gone = !device_.PortPresent(now);
    // Collect appends, so the last tick's bytes must go first.
    pending_.clear();
    device_.Collect(now, pending_);
    if (!pending_.empty()) line_.Deliver(pending_);
}

}  // namespace isp::sim
