// What sits at the far end of the tool's serial line in the virtual device:
// one device, or a panel with its bus of expanders. It learns the speed the
// tool set, hears the tool's bytes and hands back its own when they are due.
// Time comes from the caller in milliseconds.
// Threading: one thread (whoever drives the line).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace isp::sim {

// A due tick has come. Ticks compare by their difference, so a tick count
// that wraps stays in order.
inline bool TickReached(std::uint32_t due, std::uint32_t now) {
    return static_cast<std::int32_t>(now - due) >= 0;
}

class LineDevice {
  public:
    virtual ~LineDevice() = default;
    // The tool set its end of the line to this speed (0 = unknown).
    virtual void LineSpeed(std::uint32_t baud, std::uint32_t now) = 0;
    // Bytes the tool wrote, heard at `now`.
    virtual void Hear(std::span<const std::uint8_t> bytes, std::uint32_t now) = 0;
    // Appends the bytes due by `now` to `out`.
    virtual void Collect(std::uint32_t now, std::vector<std::uint8_t>& out) = 0;
    // When the next byte is due; nothing when nothing is queued.
    virtual std::optional<std::uint32_t> NextDue() const = 0;
    // Every device left ISP mode with 0xF4 (isp-sim --once ends then).
    virtual bool Finished() const = 0;
    // The speed the far end listens at now.
    virtual std::uint32_t DeviceBaud() const = 0;
    // Whether the device's port is there at `now`: a module on a USB serial
    // port leaves the system's list while it restarts, and comes back.
    virtual bool PortPresent(std::uint32_t /*now*/) const { return true; }
};

}  // namespace isp::sim
