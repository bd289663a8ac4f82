// Check sums shared with the devices: the two-byte check of loader frames and
// version tags, and CRC-32 with the MPEG-2 parameters (secure frames, block
// check tables). Pure functions; no state beyond what the caller holds.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace isp {

inline constexpr std::uint8_t Rotl8(std::uint8_t v) {
    return static_cast<std::uint8_t>((v << 1) | (v >> 7));
}
inline constexpr std::uint16_t Rotl16(std::uint16_t v) {
    return static_cast<std::uint16_t>((v << 1) | (v >> 15));
}

// The running pair of the two-byte check. Each user seeds it first
// (0x31, 0xF7 for loader frames).
struct CheckPair {
    std::uint8_t c1 = 0;
    std::uint8_t c2 = 0;
    friend bool operator==(const CheckPair&, const CheckPair&) = default;
};

inline constexpr CheckPair kLoaderCheckSeed{0x31, 0xF7};

// One step of the two-byte check for byte b.
inline constexpr void TwoByteCheck(CheckPair& p, std::uint8_t b) {
    p.c1 = static_cast<std::uint8_t>(Rotl8(p.c1) + b + 9);
    p.c2 = Rotl8(static_cast<std::uint8_t>((p.c2 + 0x5B) ^ b));
}

// The check over a whole byte string from `seed`.
inline constexpr CheckPair TwoByteCheck(std::span<const std::uint8_t> bytes, CheckPair seed) {
    for (const std::uint8_t b : bytes) TwoByteCheck(seed, b);
    return seed;
}

inline constexpr std::uint32_t kCrc32Preset = 0xFFFFFFFFu;

// CRC-32/MPEG-2: polynomial 0x04C11DB7, most significant bit first, no
// reflection, no final inversion.
// One table row per leading byte: the remainder of that byte shifted
// through the polynomial, so a step costs one look-up, not eight shifts
// (a 2 MB image's check table is 16384 blocks of 128 bytes).
inline constexpr std::array<std::uint32_t, 256> kCrc32Table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i << 24;
        for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        t[i] = crc;
    }
    return t;
}();

inline constexpr std::uint32_t Crc32Step(std::uint32_t crc, std::uint8_t byte) {
    return (crc << 8) ^ kCrc32Table[((crc >> 24) ^ byte) & 0xFFu];
}

inline constexpr std::uint32_t Crc32(std::span<const std::uint8_t> bytes,
                                     std::uint32_t crc = kCrc32Preset) {
    for (const std::uint8_t b : bytes) crc = Crc32Step(crc, b);
    return crc;
}

}  // namespace isp
