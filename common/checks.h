// Byte checks shared by the firmware container, the version tags, the link's
// frames and the virtual device. Plain functions over bytes, no state.
#pragma once

#include <cstdint>
#include <span>

namespace isp {

// The running two-byte check: each byte turns both halves. The devices use it
// for block checks, firmware fingerprints and link messages, each started from
// its own pair of values.
struct TwoByteCheckState {
    std::uint8_t a = 0;
    std::uint8_t b = 0;
};

constexpr std::uint8_t Rol8(std::uint8_t x) {
    return static_cast<std::uint8_t>((x << 1) | (x >> 7));
}

constexpr void TwoByteCheckStep(TwoByteCheckState& s, std::uint8_t byte) {
    s.a = Rol8(s.a);
    s.a = static_cast<std::uint8_t>(s.a + byte + 9);
    s.b = static_cast<std::uint8_t>(s.b + 91);
    s.b = static_cast<std::uint8_t>(s.b ^ byte);
    s.b = Rol8(s.b);
}

// Feeds every byte of `bytes` to the check started from (a, b).
constexpr TwoByteCheckState TwoByteCheck(std::span<const std::uint8_t> bytes, std::uint8_t a,
                                         std::uint8_t b) {
    TwoByteCheckState s{a, b};
    for (const std::uint8_t byte : bytes) TwoByteCheckStep(s, byte);
    return s;
}

// CRC-32 with the MPEG-2 parameters: polynomial 0x04C11DB7, most significant
// bit first, no reflection, no final inversion. The caller presets the
// register (0xFFFFFFFF) and transmits the register itself.
constexpr std::uint32_t Crc32Step(std::uint32_t crc, std::uint8_t byte) {
    crc ^= static_cast<std::uint32_t>(byte) << 24;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    return crc;
}

constexpr std::uint32_t Crc32Mpeg2(std::span<const std::uint8_t> bytes,
                                   std::uint32_t crc = 0xFFFFFFFFu) {
    for (const std::uint8_t byte : bytes) crc = Crc32Step(crc, byte);
    return crc;
}

}  // namespace isp
