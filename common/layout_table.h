// The 28 memory layouts of a firmware image, one row each with every fact the
// tool and the virtual device need. A payload's length alone names its
// layout; the layout fixes where the 64-byte version tag lies, whether the
// image ends in the chip's option-register bytes, where the check table lies,
// how blocks are addressed and compared, the chip's option registers, the
// boot loader's ready text, its time-outs, its flash keys and its finishing
// command. The table depends on nothing, so every layer reads it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace isp {

// The groups the session names layouts by.
enum class LayoutGroup : std::uint8_t {
    Wide,        // rows 1 to 14: tag in the last 64 bytes (one inside the image)
    OptionByte,  // rows 15 to 23: tag, then 7 option-register bytes
    Kib512,      // row 24: the 512 KiB layout, tag inside the image
    HeadTag,     // rows 25 and 26: tag in the first 64 bytes
    Classic,     // rows 27 and 28: may be untagged (version by fingerprint)
};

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

// How a block is named in a command.
enum class AddressForm : std::uint8_t { Be24, Le24, Le16 };

// The flash unlock keys sent before an erase.
enum class UnlockKeys : std::uint8_t {
    None,
    Chip32,          // '(' 45 67 01 23, 'T' CD EF 89 AB
    Chip32Reversed,  // '(' BF AE 9D 8C, 'T' 16 15 14 13
    FlashKeys,       // the chip's KEY1 and KEY2 behind 0xCC (chip_registers.h)
    Chip512K,        // '(' 60, 'T' D0
};

// The commands after a good verification.
enum class FinishCommand : std::uint8_t {
    None,
    OptionBytes,    // '2': the option bytes are written
    Protect,        // 0xCC 'V' 0xAE
    FlashKeysBoth,  // 0xCC and both flash keys
};

struct LayoutInfo {
    std::uint32_t payloadLength;  // L: image plus 4-byte checksum; names the layout
    std::uint32_t imageLength;    // N = L - 4
    std::uint32_t tagOffset;      // T: offset of the 64-byte version tag
    LayoutGroup group;
    std::uint32_t writeBlocks;    // 128-byte blocks written to the device
    std::uint32_t checkTable;     // offset of the block-check table; 0 = none
    std::uint32_t checkEntries;   // 32-bit entries in that table (blocks 0 ..)
    std::uint32_t compareBlocks;  // blocks queried when comparing
    std::uint32_t firstBlock;     // blocks below it (the boot-loader area) are never touched
    AddressForm form;
    std::uint32_t addressBase;  // added to 128 x block in a block's address
    OptionGroup options;
    std::uint16_t blankStep;     // blank-check progress counted per '.'
    std::string_view readyText;  // the boot loader's answer to the start text
    std::uint32_t longMs;        // time-out of a long command (erase, blank check)
    std::uint32_t normalMs;      // time-out of every other command
    UnlockKeys unlock;
    FinishCommand finish;
};

inline constexpr std::uint32_t kTagLength = 64;
inline constexpr std::uint32_t kOptionBytes = 7;
inline constexpr std::uint32_t kBlockLength = 128;
// The image buffer holds the largest layout's image (layout 2145860).
inline constexpr std::uint32_t kFirmwareImageSize = 2'145'856;

// In the order the loader tests the lengths (every length is distinct).
// clang-format off
//  L          N          T          group                    write  table     entries  compare first form               base    options           blank ready        long   normal unlock                       finish
inline constexpr std::array<LayoutInfo, 28> kLayouts{{
    {29'636,    29'632,    29'568,    LayoutGroup::Wide,       224,   0x7000,   224,     224,    0,    AddressForm::Be24, 0,      OptionGroup::None, 3,   "ISP-Ready", 20000, 1200, UnlockKeys::Chip32,         FinishCommand::None},
    {54'980,    54'976,    54'912,    LayoutGroup::Wide,       416,   0xD000,   416,     416,    0,    AddressForm::Be24, 0,      OptionGroup::W1,   39,  "ISP-Ready", 20000, 1200, UnlockKeys::FlashKeys,      FinishCommand::None},
    {59'204,    59'200,    59'136,    LayoutGroup::Wide,       448,   0xE000,   448,     448,    0,    AddressForm::Be24, 0,      OptionGroup::None, 36,  "ISP-Ready", 20000, 1200, UnlockKeys::Chip32,         FinishCommand::None},
    {63'428,    63'424,    63'360,    LayoutGroup::Wide,       480,   0xF000,   480,     480,    0,    AddressForm::Be24, 0,      OptionGroup::None, 35,  "ISP-Ready", 20000, 1200, UnlockKeys::Chip32Reversed, FinishCommand::None},
    {118'340,   118'336,   118'272,   LayoutGroup::Wide,       896,   0x1C000,  896,     896,    0,    AddressForm::Be24, 0,      OptionGroup::None, 16,  "ISP-Ready", 20000, 1200, UnlockKeys::None,           FinishCommand::None},
    {120'452,   120'448,   120'384,   LayoutGroup::Wide,       912,   0x1C800,  912,     912,    0,    AddressForm::Be24, 0,      OptionGroup::None, 16,  "ISP-Ready", 20000, 1200, UnlockKeys::Chip32,         FinishCommand::None},
    {122'884,   122'880,   240,       LayoutGroup::Wide,       960,   0,        0,       960,    0,    AddressForm::Le24, 0,      OptionGroup::None, 17,  "ISP-Ready", 20000, 1200, UnlockKeys::Chip32,         FinishCommand::None},
    {253'508,   253'504,   253'440,   LayoutGroup::Wide,       1920,  0x3C000,  1920,    1888,   0,    AddressForm::Be24, 0,      OptionGroup::None, 7,   "ISP-Ready", 20000, 1200, UnlockKeys::Chip32,         FinishCommand::None},
    {261'956,   261'952,   261'888,   LayoutGroup::Wide,       1984,  0x3E000,  1984,    1984,   0,    AddressForm::Be24, 0,      OptionGroup::W1,   8,   "ISP-Ready", 20000, 1200, UnlockKeys::FlashKeys,      FinishCommand::None},
    {262'088,   262'084,   262'020,   LayoutGroup::Wide,       1985,  0x3E080,  1985,    1984,   0,    AddressForm::Be24, 0,      OptionGroup::W2,   128, "ISP ready", 20000, 1200, UnlockKeys::None,           FinishCommand::None},
    {532'292,   532'288,   532'224,   LayoutGroup::Wide,       4032,  0x7E000,  4032,    4032,   0,    AddressForm::Be24, 0,      OptionGroup::None, 4,   "ISP-Ready", 20000, 1200, UnlockKeys::Chip32,         FinishCommand::None},
    {1'064'516, 1'064'512, 1'064'448, LayoutGroup::Wide,       8064,  0xFC000,  8064,    8064,   0,    AddressForm::Be24, 0,      OptionGroup::W3,   2,   "ISP-Ready", 20000, 1200, UnlockKeys::None,           FinishCommand::FlashKeysBoth},
    {2'145'860, 2'145'856, 2'145'792, LayoutGroup::Wide,       16256, 0x1FC000, 16256,   16256,  0,    AddressForm::Be24, 0,      OptionGroup::W3,   1,   "ISP-Ready", 30000, 1200, UnlockKeys::None,           FinishCommand::FlashKeysBoth},
    // Blocks from 9500 on are checked by a block hash, not by the table.
    {1'266'868, 1'266'864, 1'266'800, LayoutGroup::Wide,       9600,  0x12C000, 9500,    9500,   0,    AddressForm::Be24, 0,      OptionGroup::None, 52,  "ISP ready", 30000, 1200, UnlockKeys::None,           FinishCommand::None},
    {6'475,     6'471,     6'400,     LayoutGroup::OptionByte, 50,    0,        0,       50,     0,    AddressForm::Be24, 0x8700, OptionGroup::S,    327, "ISP READY", 10000, 1200, UnlockKeys::None,           FinishCommand::OptionBytes},
    {8'523,     8'519,     8'448,     LayoutGroup::OptionByte, 64,    0x2000,   64,      64,     20,   AddressForm::Be24, 0x8000, OptionGroup::S,    372, "ISP READY", 10000, 1200, UnlockKeys::None,           FinishCommand::OptionBytes},
    {34'923,    34'919,    34'848,    LayoutGroup::OptionByte, 256,   0x8400,   256,     256,    20,   AddressForm::Be24, 0x8000, OptionGroup::S,    69,  "ISP READY", 10000, 1200, UnlockKeys::None,           FinishCommand::OptionBytes},
    {105'675,   105'671,   105'600,   LayoutGroup::OptionByte, 800,   0x19000,  800,     800,    0,    AddressForm::Be24, 0x9000, OptionGroup::S,    32,  "ISP READY", 10000, 1200, UnlockKeys::None,           FinishCommand::Protect},
    {132'075,   132'071,   132'000,   LayoutGroup::OptionByte, 1000,  0x1F400,  1000,    1000,   0,    AddressForm::Be24, 0x8C00, OptionGroup::S,    32,  "ISP READY", 10000, 1200, UnlockKeys::None,           FinishCommand::None},
    // Blocks from 1024 on lie in a second area at 0x4000 (block_address.cpp).
    {137'355,   137'351,   137'280,   LayoutGroup::OptionByte, 1040,  0x20800,  1040,    1040,   20,   AddressForm::Be24, 0x8000, OptionGroup::S,    32,  "ISP READY", 10000, 1200, UnlockKeys::None,           FinishCommand::OptionBytes},
    {33'867,    33'863,    33'792,    LayoutGroup::OptionByte, 256,   0x8000,   256,     256,    20,   AddressForm::Be24, 0x8000, OptionGroup::L,    32,  "ISP READY", 10000, 1200, UnlockKeys::None,           FinishCommand::OptionBytes},
    {67'659,    67'655,    67'584,    LayoutGroup::OptionByte, 512,   0x10000,  512,     512,    20,   AddressForm::Be24, 0x8000, OptionGroup::L,    32,  "ISP READY", 10000, 1200, UnlockKeys::None,           FinishCommand::OptionBytes},
    {135'243,   135'239,   135'168,   LayoutGroup::OptionByte, 1024,  0x20000,  1024,    1024,   20,   AddressForm::Be24, 0x8000, OptionGroup::S,    32,  "ISP READY", 10000, 1200, UnlockKeys::None,           FinishCommand::OptionBytes},
    // The ready text may arrive inside other bytes.
    {524'292,   524'288,   68,        LayoutGroup::Kib512,     4096,  0,        0,       4096,   0,    AddressForm::Le24, 0,      OptionGroup::None, 4,   "SP-Ready",  60000, 1200, UnlockKeys::Chip512K,       FinishCommand::None},
    {57'348,    57'344,    0,         LayoutGroup::HeadTag,    448,   0,        0,       448,    0,    AddressForm::Le16, 0x1000, OptionGroup::None, 32,  "ISP READY", 60000, 3000, UnlockKeys::None,           FinishCommand::None},
    {28'676,    28'672,    0,         LayoutGroup::HeadTag,    224,   0,        0,       224,    0,    AddressForm::Le16, 0x8000, OptionGroup::None, 64,  "ISP READY", 60000, 3000, UnlockKeys::None,           FinishCommand::None},
    {32'772,    32'768,    32'704,    LayoutGroup::Classic,    256,   0,        0,       256,    0,    AddressForm::Le16, 0,      OptionGroup::None, 64,  "ISP ready", 1200,  1200, UnlockKeys::None,           FinishCommand::None},
    {65'540,    65'536,    65'472,    LayoutGroup::Classic,    512,   0,        0,       512,    0,    AddressForm::Le16, 0,      OptionGroup::None, 32,  "ISP ready", 1200,  1200, UnlockKeys::None,           FinishCommand::None},
}};
// clang-format on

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

// The option registers of a layout (None for a length that names no layout).
constexpr OptionGroup OptionGroupOf(std::uint32_t payloadLength) {
    const LayoutInfo* l = ClassifyLength(payloadLength);
    return l ? l->options : OptionGroup::None;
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
        if (l.compareBlocks > l.writeBlocks || l.firstBlock >= l.writeBlocks) return false;
        // Only the option-byte layouts carry the 8-bit chips' option groups.
        if (HasOptionBytes(l) != (l.options == OptionGroup::L || l.options == OptionGroup::S))
            return false;
    }
    return true;
}
static_assert(Consistent(), "layout table rows must agree with each other");
}  // namespace layout_checks

}  // namespace isp
