// The device-type groups that choose the link's envelope and transport.
// All tests are on the 16-bit device code (the bus group on the entry code).
#pragma once

#include <cstdint>

namespace isp {

// Linked through USB HID; the serial port is not used.
constexpr bool IsHidDevice(std::uint16_t code) {
    return code == 105 || code == 131 || code == 138 || code == 141 || code == 142 || code == 144 ||
           code == 262;
}
// HID types whose messages travel behind a 2-byte count in 64-byte reports.
constexpr bool IsFramedHidDevice(std::uint16_t code) {
    return IsHidDevice(code) && code != 138;
}
// Bus modules: messages travel as bus frames, never scrambled.
constexpr bool IsBusEntryCode(std::uint16_t entryCode) {
    return entryCode >= 193 && entryCode <= 207;
}
// Every raw send travels as a text frame; replies arrive as text frames.
constexpr bool IsTextDevice(std::uint16_t code) {
    return code == 24 || code == 86;
}
// Every raw send travels in the gateway envelope unless connected directly.
constexpr bool IsGatewayDevice(std::uint16_t code) {
    return code == 94 || code == 95 || code == 129;
}
// The gateway's route byte for the device behind it.
constexpr std::uint8_t GatewayRoute(std::uint16_t code) {
    return code == 94 ? 0x01 : 0x03;
}

}  // namespace isp
