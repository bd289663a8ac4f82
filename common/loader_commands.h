// The boot loader's command bytes and the fixed values of its exchanges, by
// name. The session sends them, the link paces with them and the virtual
// device answers them, so all three include this header.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/check_sums.h"

namespace isp::cmd {

// Boot loaders before 5.00 take the old command set, 5.00 and later the new.
inline constexpr std::uint8_t kWriteOld = '#';
inline constexpr std::uint8_t kWriteNew = 0x83;
inline constexpr std::uint8_t kEraseOld = 'k';
inline constexpr std::uint8_t kEraseNew = 0x8B;
constexpr std::uint8_t WriteCommand(bool newSet) {
    return newSet ? kWriteNew : kWriteOld;
}
constexpr std::uint8_t EraseCommand(bool newSet) {
    return newSet ? kEraseNew : kEraseOld;
}

// The blank-check query after an erase.
inline constexpr std::uint8_t kBlankCheck = 0x95;
// Leave ISP mode: the device's firmware runs again.
inline constexpr std::uint8_t kEnd = 0xF4;

// The panel bus of the expanders: each is the payload of one bus frame.
// Presence queries (followed by mask and value, two bytes each), answered by
// the running firmware and by the boot loader.
inline constexpr std::uint8_t kEarlyPresenceQuery = 0xFD;
inline constexpr std::uint8_t kLoaderPresenceQuery = 0xFE;
// Switches an expander (or every one, to address 1024) into its boot loader.
inline constexpr std::uint8_t kExpanderIsp = 0xA4;

// The text that asks a device on the serial line for ISP mode.
inline constexpr std::string_view kStartText = "Start ISP mode\r\n";

// The start value of the check byte of a version tag answer ("W").
inline constexpr std::uint8_t kTagCheckStart = 13;
// The seed of the two-byte check of block checks and option-register answers.
inline constexpr CheckPair kCheckSeed{0x9B, 0x45};

// Timer ticks (500 ms each) between keep-alive queries while a device waits.
inline constexpr std::int16_t kKeepAliveTicks = 8;

}  // namespace isp::cmd
