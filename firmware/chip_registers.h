// The messages that unlock, protect and set the option registers of the
// chips our devices are built on, as their boot loaders take them. The keys
// are the chip makers' published unlock and option-byte keys. The session
// sends these messages and the virtual device checks for them, so both
// include this header.
#pragma once

#include <array>
#include <cstdint>

#include "common/check_sums.h"
#include "common/loader_commands.h"

namespace isp::chip {

// 8-bit chips: command '1' with two address-and-value triples that write the
// unprotect keys (data memory first, then program memory).
inline constexpr std::array<std::uint8_t, 7> kUnlockDataL{0x31, 0x50, 0x53, 0xAE, 0x50, 0x53, 0x56};
inline constexpr std::array<std::uint8_t, 7> kUnlockProgramL{0x31, 0x50, 0x52, 0x56,
                                                             0x50, 0x52, 0xAE};
inline constexpr std::array<std::uint8_t, 7> kUnlockDataS{0x31, 0x50, 0x64, 0xAE, 0x50, 0x64, 0x56};
inline constexpr std::array<std::uint8_t, 7> kUnlockProgramS{0x31, 0x50, 0x62, 0x56,
                                                             0x50, 0x62, 0xAE};
// The check seed of the 8-bit chips' option-register answers.
inline constexpr CheckPair kOptionCheckSeed = cmd::kCheckSeed;

// 32-bit chips: the flash keys KEY1 and KEY2 behind 0xCC, least significant
// byte first.
inline constexpr std::array<std::uint8_t, 5> kFlashKey1{0xCC, 0x23, 0x01, 0x67, 0x45};
inline constexpr std::array<std::uint8_t, 5> kFlashKey2{0xCC, 0xAB, 0x89, 0xEF, 0xCD};
// W2: both flash keys twice, most significant byte first, then the option
// bytes of a protected chip. The chip restarts without an answer.
inline constexpr std::array<std::uint8_t, 23> kW2Write{
    0xB1, 0x45, 0x67, 0x01, 0x23, 0xCD, 0xEF, 0x89, 0xAB, 0x45, 0x67, 0x01,
    0x23, 0xCD, 0xEF, 0x89, 0xAB, 0xBB, 0x00, 0x00, 0x00, 0x03, 0xD9};
// W3: the option-byte keys OPTKEY1 and OPTKEY2 behind 0xA5, least
// significant byte first.
inline constexpr std::array<std::uint8_t, 9> kW3Protect{0xA5, 0x3B, 0x2A, 0x19, 0x08,
                                                        0x7F, 0x6E, 0x5D, 0x4C};

}  // namespace isp::chip
