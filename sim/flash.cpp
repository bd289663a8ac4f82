#include "sim/flash.h"

#include <algorithm>
#include <bit>
#include <numeric>

#include "common/check_sums.h"
#include "common/loader_commands.h"

namespace isp::sim {

namespace {

// Block addressing and block checks by layout (payload length). The device
// keeps its own copy of these facts on purpose, written from the device's
// side: an independent check of the tool's layout table (common/), so a
// wrong row there shows up as a failed session instead of agreeing with
// itself.
//  layout      address form     offset  first  check         hash from  hash add
struct Row {
    std::uint32_t layout;
    AddressForm form;
    std::uint32_t offset;
    std::uint32_t first;
    BlockCheckKind check;
    std::uint32_t hashFrom;
    std::uint32_t hashAdd;
};
// hashAdd is added modulo 2^32, so the negative entry subtracts: at image offset 1'216'000 (block
// 9'500) the hash starts from 1'216'000 - 1'197'568 = 18'432. In the 6'475 row offset and hashAdd
// are equal, so a block's hash starts from its device address, 0x8700 for block 0.
constexpr std::array<Row, 28> kRows{{
    {29'636, AddressForm::Be24, 0, 0, BlockCheckKind::Crc, 0, 0},
    {54'980, AddressForm::Be24, 0, 0, BlockCheckKind::Crc, 0, 0},
    {59'204, AddressForm::Be24, 0, 0, BlockCheckKind::Crc, 0, 0},
    {63'428, AddressForm::Be24, 0, 0, BlockCheckKind::Crc, 0, 0},
    {118'340, AddressForm::Be24, 0, 0, BlockCheckKind::Crc, 0, 0},
    {120'452, AddressForm::Be24, 0, 0, BlockCheckKind::Crc, 0, 0},
    {122'884, AddressForm::Le24, 0, 0, BlockCheckKind::TwoByte, 0, 0},
    {253'508, AddressForm::Be24, 0, 0, BlockCheckKind::Crc, 0, 0},
    {261'956, AddressForm::Be24, 0, 0, BlockCheckKind::Crc, 0, 0},
    {262'088, AddressForm::Be24, 0, 0, BlockCheckKind::Crc, 0, 0},
    {532'292, AddressForm::Be24, 0, 0, BlockCheckKind::Crc, 0, 0},
    {1'064'516, AddressForm::Be24, 0, 0, BlockCheckKind::Crc, 0, 0},
    {2'145'860, AddressForm::Be24, 0, 0, BlockCheckKind::Crc, 0, 0},
    {1'266'868, AddressForm::Be24, 0, 0, BlockCheckKind::CrcThenHash, 1'216'000,
     static_cast<std::uint32_t>(-1'197'568)},
    {6'475, AddressForm::Be24, 0x8700, 0, BlockCheckKind::Hash, 0, 0x8700},
    {8'523, AddressForm::Be24, 0x8000, 20, BlockCheckKind::Crc, 0, 0},
    {34'923, AddressForm::Be24, 0x8000, 20, BlockCheckKind::Crc, 0, 0},
    {105'675, AddressForm::Be24, 0x9000, 0, BlockCheckKind::Crc, 0, 0},
    {132'075, AddressForm::Be24, 0x8C00, 0, BlockCheckKind::Crc, 0, 0},
    // Blocks from 1024 on lie at 0x4000 (see BlockAt).
    {137'355, AddressForm::Be24, 0x8000, 20, BlockCheckKind::Crc, 0, 0},
    {33'867, AddressForm::Be24, 0x8000, 20, BlockCheckKind::Crc, 0, 0},
    {67'659, AddressForm::Be24, 0x8000, 20, BlockCheckKind::Crc, 0, 0},
    {135'243, AddressForm::Be24, 0x8000, 20, BlockCheckKind::Crc, 0, 0},
    {524'292, AddressForm::Le24, 0, 0, BlockCheckKind::TwoByte, 0, 0},
    {57'348, AddressForm::Le16, 0x1000, 0, BlockCheckKind::TwoByte, 0, 0},
    {28'676, AddressForm::Le16, 0x8000, 0, BlockCheckKind::TwoByte, 0, 0},
    {32'772, AddressForm::Le16, 0, 0, BlockCheckKind::TwoByte, 0, 0},
    {65'540, AddressForm::Le16, 0, 0, BlockCheckKind::TwoByte, 0, 0},
}};

constexpr std::uint32_t k137355High = 1024;  // first block of the second area
constexpr std::uint32_t k137355HighBase = 0x4000;

}  // namespace

// The length must be in both tables: the shared one gives info, the device's own gives the rest. A
// length missing from either yields nothing, so info is never null in a result, and the methods of
// Flash read it unchecked.
std::optional<FlashLayout> FlashLayoutOf(std::uint32_t payloadLength) {
    const LayoutInfo* info = ClassifyLength(payloadLength);
    if (info == nullptr) return std::nullopt;
    for (const Row& r : kRows)
        if (r.layout == payloadLength)
            return FlashLayout{info, r.form, r.offset, r.first, r.check, r.hashFrom, r.hashAdd};
    return std::nullopt;
}

// Each round adds a byte, folds bits 7 to 14 into bits 4 to 11, adds the position modulo 7 and
// rotates left by one, all modulo 2^32. With s0 = 0 and a first byte of 0xFF the first round goes
// 0xFF, 0xFF ^ 0x10 = 0xEF, plus 0, rotated to 0x1DE.
std::uint32_t BlockHash(std::span<const std::uint8_t, 128> block, std::uint32_t s0) {
    std::uint32_t s = s0;
    for (std::uint32_t j = 0; j < 128; ++j) {
        s += block[j];
        s ^= ((s >> 7) & 0xFFu) << 4;
        s += j % 7;
        s = std::rotl(s, 1);
    }
    return s;
}

// layout.info must not be null. The array covers the whole image, boot-loader blocks included, so
// an image offset is also an index into it.
Flash::Flash(const FlashLayout& layout) : layout_(layout), bytes_(layout.info->imageLength, 0xFF) {}

bool Flash::Load(std::span<const std::uint8_t> image) {
    if (image.size() != bytes_.size()) return false;
    std::copy(image.begin(), image.end(), bytes_.begin());
    return true;
}

// Decodes the address in the layout's byte order, then works back to a block number. With offset
// 0x8000 and first block 20, 0x8A00 gives 0xA00 / 128 = 20, the lowest block accepted, while
// 0x8980 gives 19 and is refused.
std::optional<std::uint32_t> Flash::BlockAt(std::span<const std::uint8_t> address) const {
    // The length must match exactly, since the cases below index the bytes directly.
    if (address.size() != AddressLength()) return std::nullopt;
    std::uint32_t x = 0;
    switch (layout_.form) {
        case AddressForm::Be24:
            x = std::uint32_t{address[0]} << 16 | std::uint32_t{address[1]} << 8 | address[2];
            break;
        case AddressForm::Le24:
            x = std::uint32_t{address[2]} << 16 | std::uint32_t{address[1]} << 8 | address[0];
            break;
        case AddressForm::Le16:
            x = std::uint32_t{address[1]} << 8 | address[0];
            break;
    }
    std::uint32_t block = 0;
    const std::uint32_t blocks = layout_.info->writeBlocks;
    // A classic chip ignores the address lines above its memory: on a
    // 32 KB chip 0xFF80 is its last block (the block whose check word
    // names an untagged program's version).
    if (layout_.info->group == LayoutGroup::Classic) x %= blocks * kBlockLength;
    // The second area is tested first because it starts below this row's offset of 0x8000, where
    // the other branch refuses addresses. 0x4080 gives 1024 + 0x80 / 128 = block 1025.
    if (layout_.info->payloadLength == 137'355 && x >= k137355HighBase &&
        x < k137355HighBase + (blocks - k137355High) * kBlockLength) {
        if ((x - k137355HighBase) % kBlockLength != 0) return std::nullopt;
        block = k137355High + (x - k137355HighBase) / kBlockLength;
    } else {
        // Tested before the subtraction, which would wrap round for a smaller address.
        if (x < layout_.addressOffset) return std::nullopt;
        const std::uint32_t a = x - layout_.addressOffset;
        if (a % kBlockLength != 0) return std::nullopt;
        block = a / kBlockLength;
        // Keeps one address per block: 0x28000 - 0x8000 = 0x20000 would also name block 1024,
        // which is reached at 0x4000 only.
        if (layout_.info->payloadLength == 137'355 && block >= k137355High) return std::nullopt;
    }
    if (block < layout_.firstBlock || block >= blocks) return std::nullopt;
    return block;
}

// The number is not checked here, so callers must pass a block inside the image, such as a result
// of BlockAt.
std::span<const std::uint8_t, 128> Flash::Block(std::uint32_t b) const {
    return std::span<const std::uint8_t, 128>(bytes_.data() + std::size_t{b} * kBlockLength, 128);
}

std::array<std::uint8_t, 4> Flash::BlockCheck(std::uint32_t block) const {
    const auto data = Block(block);
    // The image offset, not the address on the line. Under CrcThenHash, block 9'499 (offset
    // 1'215'872) still answers its CRC and block 9'500 is the first to answer the hash.
    const std::uint32_t a = block * kBlockLength;
    auto bigEndian = [](std::uint32_t v) {
        return std::array<std::uint8_t, 4>{
            static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    };
    switch (layout_.check) {
        case BlockCheckKind::Crc:
            return bigEndian(Crc32(data));
        case BlockCheckKind::Hash:
            return bigEndian(BlockHash(data, a + layout_.hashAdd));
        case BlockCheckKind::CrcThenHash:
            return bigEndian(a < layout_.hashFrom ? Crc32(data)
                                                  : BlockHash(data, a + layout_.hashAdd));
        case BlockCheckKind::TwoByte: {
            const CheckPair c = TwoByteCheck(data, cmd::kCheckSeed);
            // For example, c1 = 0x12 and c2 = 0x34 are answered as 12 34 ED CB.
            return {c.c1, c.c2, static_cast<std::uint8_t>(~c.c1), static_cast<std::uint8_t>(~c.c2)};
        }
    }
    return {};
}

// Writing 0x3C over 0xF0 leaves 0x30, so a block must be erased before new content reads back as
// sent. A block past the end is ignored silently; boot-loader blocks are kept out by BlockAt, not
// here.
void Flash::Write(std::uint32_t block, std::span<const std::uint8_t, 128> data) {
    if (block >= layout_.info->writeBlocks) return;
    const std::size_t a = std::size_t{block} * kBlockLength;
    for (std::size_t j = 0; j < kBlockLength; ++j) bytes_[a + j] &= data[j];
}

void Flash::Store(std::uint32_t block, std::span<const std::uint8_t, 128> data) {
    if (block >= layout_.info->writeBlocks) return;
    const std::size_t a = std::size_t{block} * kBlockLength;
    std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(a));
}

// Boot-loader blocks, and whatever the image holds past the last written block, keep their
// content.
void Flash::Erase() {
    const std::size_t from = std::size_t{layout_.firstBlock} * kBlockLength;
    const std::size_t to = std::size_t{layout_.info->writeBlocks} * kBlockLength;
    std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(from),
              bytes_.begin() + static_cast<std::ptrdiff_t>(to), 0xFF);
}

bool Flash::Blank() const {
    const std::size_t from = std::size_t{layout_.firstBlock} * kBlockLength;
    const std::size_t to = std::size_t{layout_.info->writeBlocks} * kBlockLength;
    return std::all_of(bytes_.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes_.begin() + static_cast<std::ptrdiff_t>(to),
                       [](std::uint8_t b) { return b == 0xFF; });
}

// All 64 bytes must fit: a tag that starts inside the written blocks but runs past their end is
// read from the copy too.
std::array<std::uint8_t, 64> Flash::Tag() const {
    const std::size_t written = std::size_t{layout_.info->writeBlocks} * kBlockLength;
    const std::size_t at = layout_.info->tagOffset + kTagLength <= written ? layout_.info->tagOffset
                                                                           : written - kTagLength;
    std::array<std::uint8_t, 64> tag{};
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at), tag.size(), tag.begin());
    return tag;
}

std::array<std::uint8_t, 64> PatchTag(std::array<std::uint8_t, 64> tag,
                                      std::optional<std::uint16_t> code,
                                      std::optional<std::uint8_t> language) {
    // Both ends are included. The tag is captured by reference, so a sum must be taken after the
    // fields it covers have been changed.
    auto sum = [&](std::size_t from, std::size_t to) {  // bytes from..to, modulo 256
        return static_cast<std::uint8_t>(
            std::accumulate(tag.begin() + static_cast<std::ptrdiff_t>(from),
                            tag.begin() + static_cast<std::ptrdiff_t>(to + 1), 0u));
    };
    switch (tag[0]) {
        case 3:
        case 4:
            // These formats have one byte for the code, so only its low byte is kept.
            if (code) tag[1] = static_cast<std::uint8_t>(*code);
            // Format 3 has its check in byte 50, where format 4 has the language, so a language
            // given for format 3 is dropped.
            if (tag[0] == 4 && language) tag[50] = *language;
            if (tag[0] == 3)
                tag[50] = sum(1, 17);
            else
                tag[51] = static_cast<std::uint8_t>(sum(1, 17) + tag[50]);
            break;
        case 5:
        case 6:
            // Here byte 1 is the language and the code takes two bytes, high byte first: 0x0190 is
            // stored as 01 90.
            if (language) tag[1] = *language;
            if (code) {
                tag[2] = static_cast<std::uint8_t>(*code >> 8);
                tag[3] = static_cast<std::uint8_t>(*code);
            }
            // These sums start at byte 0, so the format number counts too, unlike in formats 3 and
            // 4.
            if (tag[0] == 5)
                tag[52] = sum(0, 19);
            else
                tag[50] = sum(0, 17);
            break;
        default:
            break;
    }
    return tag;
}

}  // namespace isp::sim
