#include "sim/usb_boot_phrase_device.h"

#include <algorithm>
#include <string_view>

#include "common/device_constants.h"
#include "common/loader_commands.h"
#include "link/byte_buffer.h"

namespace isp::sim {

namespace {

constexpr std::uint32_t kBootStageBaud = 19200;
constexpr std::string_view kBootStageReady = "ISP-Ready";

DeviceConfig AtBootStageSpeed(DeviceConfig c) {
    if (c.entryBaud == 0) c.entryBaud = kBootStageBaud;
    if (c.loaderBaud == 0) c.loaderBaud = kBootStageBaud;
    return c;
}

// Byte for byte (the phrase holds bytes above 0x7F).
bool Equal(std::span<const std::uint8_t> m, std::string_view text) {
    const auto t = AsBytes(text);
    return std::equal(m.begin(), m.end(), t.begin(), t.end());
}

}  // namespace

UsbBootPhraseDevice::UsbBootPhraseDevice(DeviceConfig config)
    : VirtualDevice(AtBootStageSpeed(std::move(config))) {}

void UsbBootPhraseDevice::LineSpeed(std::uint32_t baud, std::uint32_t now) {
    VirtualDevice::LineSpeed(baud, now);
    // A reopened port starts the boot stage's receiver afresh.
    frames_ = LoaderFrameDecoder{};
}

void UsbBootPhraseDevice::HearInApplication(std::uint8_t x, std::uint32_t now) {
    if (frames_.Feed(x) != LoaderFrameDecoder::Event::Frame) return;
    const auto m = frames_.Message();
    if (Equal(m, dc::UsbBootPhrase(config_.deviceCode))) {
        Note("boot phrase: the USB boot stage is ready");
        phraseHeard_ = true;
        Say('?', config_.readyMarkMs, now);
        return;
    }
    if (phraseHeard_ && Equal(m, cmd::kStartText)) {
        Note("start text: boot loader at " + std::to_string(DeviceBaud()) + " bit/s");
        phraseHeard_ = false;
        Say(AsBytes(kBootStageReady), config_.replyMs, now);
        SwitchMode(Mode::Loader);
    }
}

}  // namespace isp::sim
