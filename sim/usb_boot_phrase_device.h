// The module on a USB serial port that starts its boot loader on a boot
// phrase (code 99): its firmware's USB boot stage listens at 19200 bit/s for
// the 18-byte phrase in a loader frame and answers the ready mark '?', then
// takes "Start ISP mode\r\n" in a frame, answers "ISP-Ready" and hands over
// to the boot loader, which runs at the same speed until the tool raises it.
// At any other speed (the tool's first look at 115200 bit/s) the firmware
// hears nothing. After the end command (0xF4) the new firmware runs and
// takes the phrase again.
// Threading: one thread (whoever drives the device).
#pragma once

#include "sim/device.h"
#include "sim/loader_frame_decoder.h"

namespace isp::sim {

class UsbBootPhraseDevice final : public VirtualDevice {
  public:
    explicit UsbBootPhraseDevice(DeviceConfig config);

    void LineSpeed(std::uint32_t baud, std::uint32_t now) override;

  protected:
    void HearInApplication(std::uint8_t x, std::uint32_t now) override;

  private:
    LoaderFrameDecoder frames_;  // the USB boot stage's receiver
    bool phraseHeard_ = false;
};

}  // namespace isp::sim
