#include "sim/usb_serial_module.h"
#include "sim/line_device.h"

#include <algorithm>

#include "common/device_constants.h"
#include "link/byte_buffer.h"

namespace isp::sim {

namespace {

// From the switch command's ready text to leaving the bus.
constexpr std::uint32_t kSwitchLeaveMs = 100;
// From the end command's '+' to leaving the bus: the tool closes its port
// first.
constexpr std::uint32_t kEndLeaveMs = 300;

}  // namespace

UsbSerialModule::UsbSerialModule(DeviceConfig config) : VirtualDevice(std::move(config)) {}

bool UsbSerialModule::PortPresent(std::uint32_t now) const {
    return !leavesAt_ || !TickReached(*leavesAt_, now) ||
           TickReached(*leavesAt_ + config_.usbGoneMs, now);
}

void UsbSerialModule::Hear(std::span<const std::uint8_t> bytes, std::uint32_t now) {
    if (!PortPresent(now)) return;
    const bool inLoader = CurrentMode() == Mode::Loader;
    VirtualDevice::Hear(bytes, now);
    // The end command: the new firmware starts on USB.
    if (inLoader && CurrentMode() == Mode::Finished) {
        Note("end of ISP mode: restarting on USB");
        RestartOnUsb(now, kEndLeaveMs);
    }
}

void UsbSerialModule::HearInApplication(std::uint8_t x, std::uint32_t now) {
    if (frames_.Feed(x) != LoaderFrameDecoder::Event::Frame) return;
    const auto m = frames_.Message();
    const std::string_view want = dc::UsbSwitchCommand(config_.deviceCode);
    if (!std::equal(m.begin(), m.end(), want.begin(), want.end())) return;
    Note("switch command: restarting on USB into the boot loader");
    const std::string ready = config_.faults.readyText.value_or(ReadyTextOf(config_.layout));
    Say(AsBytes(ready), config_.replyMs, now);
    SwitchMode(Mode::Loader);
    RestartOnUsb(now, config_.replyMs + kSwitchLeaveMs);
}

void UsbSerialModule::RestartOnUsb(std::uint32_t now, std::uint32_t afterMs) {
    leavesAt_ = now + afterMs;
    frames_ = LoaderFrameDecoder{};
    ++restarts_;
}

}  // namespace isp::sim
