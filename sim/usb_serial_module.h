// The modules on a USB serial port that restart on USB (codes 43, 87, 96,
// 98 and 130): the firmware takes its 13-byte switch command in a loader
// frame at 115200 bit/s, answers with the layout's ready text and restarts
// into its boot loader; after the end command (0xF4) it restarts into its
// new firmware. Each restart takes its port away from the system's list for
// config.usbGoneMs; the boot loader and the firmware both run at 115200
// bit/s (the code's own speeds).
// Threading: one thread (whoever drives the device).
#pragma once

#include <cstdint>
#include <optional>

#include "sim/device.h"
#include "sim/loader_frame_decoder.h"

namespace isp::sim {

class UsbSerialModule final : public VirtualDevice {
  public:
    explicit UsbSerialModule(DeviceConfig config);

    void Hear(std::span<const std::uint8_t> bytes, std::uint32_t now) override;
    bool PortPresent(std::uint32_t now) const override;
    // How many times it restarted on USB.
    int Restarts() const { return restarts_; }

  protected:
    void HearInApplication(std::uint8_t x, std::uint32_t now) override;

  private:
    // Leaves the bus `afterMs` from now, once the tool has read the last
    // answer.
    void RestartOnUsb(std::uint32_t now, std::uint32_t afterMs);

    LoaderFrameDecoder frames_;  // the firmware's receiver
    std::optional<std::uint32_t> leavesAt_;
    int restarts_ = 0;
};

}  // namespace isp::sim
