// The 28 memory layouts of a firmware image. A payload's length alone names
// its layout; the layout fixes where the 64-byte version tag lies, whether
// the image ends in the chip's option-register bytes, and where the check
// table that the device's block checks are compared with lies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace isp {

// The groups the session names layouts by.
enum class LayoutGroup : std::uint8_t {
    Wide,        // rows 1 to 14: tag in the last 64 bytes (one inside the image)
    OptionByte,  // rows 15 to 23: tag, then 7 option-register bytes
    Kib512,      // row 24: the 512 KiB layout, tag inside the image
    HeadTag,     // rows 25 and 26: tag in the first 64 bytes
    Classic,     // rows 27 and 28: may be untagged (version by fingerprint)
};

struct LayoutInfo {
    std::uint32_t payloadLength;  // L: image plus 4-byte checksum; names the layout
    std::uint32_t imageLength;    // N = L - 4
    std::uint32_t tagOffset;      // T: offset of the 64-byte version tag
    LayoutGroup group;
    std::uint32_t writeBlocks;   // 128-byte blocks written to the device
    std::uint32_t checkTable;    // offset of the block-check table; 0 = none
    std::uint32_t checkEntries;  // 32-bit entries in that table (blocks 0 ..)
};

inline constexpr std::uint32_t kTagLength = 64;
inline constexpr std::uint32_t kOptionBytes = 7;
inline constexpr std::uint32_t kBlockLength = 128;
// The image buffer holds the largest layout's image (layout 2145860).
inline constexpr std::uint32_t kFirmwareImageSize = 2'145'856;

// In the order the loader tests the lengths (every length is distinct).
inline constexpr std::array<LayoutInfo, 28> kLayouts{{
    {29'636, 29'632, 29'568, LayoutGroup::Wide, 224, 0x7000, 224},
    {54'980, 54'976, 54'912, LayoutGroup::Wide, 416, 0xD000, 416},
    {59'204, 59'200, 59'136, LayoutGroup::Wide, 448, 0xE000, 448},
    {63'428, 63'424, 63'360, LayoutGroup::Wide, 480, 0xF000, 480},
    {118'340, 118'336, 118'272, LayoutGroup::Wide, 896, 0x1C000, 896},
    {120'452, 120'448, 120'384, LayoutGroup::Wide, 912, 0x1C800, 912},
    {122'884, 122'880, 240, LayoutGroup::Wide, 960, 0, 0},
    {253'508, 253'504, 253'440, LayoutGroup::Wide, 1920, 0x3C000, 1920},
    {261'956, 261'952, 261'888, LayoutGroup::Wide, 1984, 0x3E000, 1984},
    {262'088, 262'084, 262'020, LayoutGroup::Wide, 1985, 0x3E080, 1985},
    {532'292, 532'288, 532'224, LayoutGroup::Wide, 4032, 0x7E000, 4032},
    {1'064'516, 1'064'512, 1'064'448, LayoutGroup::Wide, 8064, 0xFC000, 8064},
    {2'145'860, 2'145'856, 2'145'792, LayoutGroup::Wide, 16256, 0x1FC000, 16256},
    // Blocks from 9500 on are checked by a block hash, not by the table.
    {1'266'868, 1'266'864, 1'266'800, LayoutGroup::Wide, 9600, 0x12C000, 9500},
    {6'475, 6'471, 6'400, LayoutGroup::OptionByte, 50, 0, 0},
    {8'523, 8'519, 8'448, LayoutGroup::OptionByte, 64, 0x2000, 64},
    {34'923, 34'919, 34'848, LayoutGroup::OptionByte, 256, 0x8400, 256},
    {105'675, 105'671, 105'600, LayoutGroup::OptionByte, 800, 0x19000, 800},
    {132'075, 132'071, 132'000, LayoutGroup::OptionByte, 1000, 0x1F400, 1000},
    {137'355, 137'351, 137'280, LayoutGroup::OptionByte, 1040, 0x20800, 1040},
    {33'867, 33'863, 33'792, LayoutGroup::OptionByte, 256, 0x8000, 256},
    {67'659, 67'655, 67'584, LayoutGroup::OptionByte, 512, 0x10000, 512},
    {135'243, 135'239, 135'168, LayoutGroup::OptionByte, 1024, 0x20000, 1024},
    {524'292, 524'288, 68, LayoutGroup::Kib512, 4096, 0, 0},
    {57'348, 57'344, 0, LayoutGroup::HeadTag, 448, 0, 0},
    {28'676, 28'672, 0, LayoutGroup::HeadTag, 224, 0, 0},
    {32'772, 32'768, 32'704, LayoutGroup::Classic, 256, 0, 0},
    {65'540, 65'536, 65'472, LayoutGroup::Classic, 512, 0, 0},
}};

// The layout a payload length names, or nothing.
constexpr const LayoutInfo* ClassifyLength(std::uint32_t payloadLength) {
    for (const LayoutInfo& l : kLayouts)
        if (l.payloadLength == payloadLength) return &l;
    return nullptr;
}

// The layout whose image is `imageLength` bytes long, or nothing.
constexpr const LayoutInfo* LayoutOfImageLength(std::uint64_t imageLength) {
    for (const LayoutInfo& l : kLayouts)
        if (l.imageLength == imageLength) return &l;
    return nullptr;
}

constexpr bool HasOptionBytes(const LayoutInfo& l) {
    return l.group == LayoutGroup::OptionByte;
}

// The chip's option registers that the boot loader reports and the session
// keeps as the image needs them.
enum class OptionGroup : std::uint8_t {
    None,
    L,   // 8-bit chip, unprotect registers 0x5052/0x5053: "5" -> 10 bytes
    S,   // 8-bit chip, unprotect registers 0x5062/0x5064: "5" -> 17 bytes
    W1,  // 32-bit chip: 0xA0 (0xB1 on boot loaders before 2.00) -> 3 bytes (2)
    W2,  // 32-bit chip: 0xB0 -> 6 bytes; a change restarts the chip
    W3,  // 32-bit chip: 0xA4 -> '+' when protected
};

constexpr OptionGroup OptionGroupOf(std::uint32_t payloadLength) {
    switch (payloadLength) {
        case 33'867:
        case 67'659:
            return OptionGroup::L;
        case 6'475:
        case 8'523:
        case 34'923:
        case 105'675:
        case 132'075:
        case 137'355:
        case 135'243:
            return OptionGroup::S;
        case 54'980:
        case 261'956:
            return OptionGroup::W1;
        case 262'088:
            return OptionGroup::W2;
        case 1'064'516:
        case 2'145'860:
            return OptionGroup::W3;
        default:
            return OptionGroup::None;
    }
}

// Group S: the option-byte pairs the chip has (the small chips five, the
// others seven).
constexpr std::size_t ComparedOptionPairs(std::uint32_t payloadLength) {
    return payloadLength == 6'475 || payloadLength == 8'523 ? 5 : 7;
}

// Group W1: the three option bytes a protected chip reports.
constexpr std::array<std::uint8_t, 3> ExpectedW1(std::uint32_t payloadLength) {
    return payloadLength == 261'956 ? std::array<std::uint8_t, 3>{0x01, 0xF8, 0xFC}
                                    : std::array<std::uint8_t, 3>{0x01, 0xF8, 0xF8};
}

// Group W2: the six bytes a protected chip reports.
inline constexpr std::array<std::uint8_t, 6> kExpectedW2{0xD9, 0x02, 0xFF, 0xFF, 0xFF, 0xFC};

namespace layout_checks {
constexpr bool Consistent() {
    for (const LayoutInfo& l : kLayouts) {
        if (l.imageLength + 4 != l.payloadLength) return false;
        if (l.imageLength > kFirmwareImageSize) return false;
        if (l.tagOffset + kTagLength + (HasOptionBytes(l) ? kOptionBytes : 0) > l.imageLength)
            return false;
        // A check table lies between the written blocks and the tag.
        if (l.checkTable != 0 && (l.checkTable < l.writeBlocks * kBlockLength ||
                                  l.checkTable + 4 * l.checkEntries > l.tagOffset))
            return false;
    }
    return true;
}
static_assert(Consistent(), "layout table rows must agree with each other");
}  // namespace layout_checks

}  // namespace isp
