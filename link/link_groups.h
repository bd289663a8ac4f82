// The device-type groups that choose the link's envelope and transport
// (IsHidDevice, IsFramedHidDevice, IsTextDevice, IsGatewayDevice,
// IsBusEntryCode: common/device_sets.h), and the gateway's route byte.
#pragma once

#include <cstdint>

#include "common/device_sets.h"

namespace isp {

// The gateway's route byte for the device behind it.
constexpr std::uint8_t GatewayRoute(std::uint16_t code) {
    return code == 94 ? 0x01 : 0x03;
}

}  // namespace isp
