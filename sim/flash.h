// The device's program memory: the flash of one layout, cut into 128-byte
// blocks at the addresses the boot loader takes for that layout, with the
// checks it answers a block query with, erase and write (a write can only
// clear bits, as on real flash), and the 64-byte version tag it reports.
// Threading: one thread (the device's).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/layout_table.h"

namespace isp::sim {

// How a layout's boot loader takes a block address.
enum class AddressForm : std::uint8_t { Be24, Le24, Le16 };

// How it proves a block's content.
enum class BlockCheckKind : std::uint8_t {
    Crc,          // CRC-32/MPEG-2 of the block, high byte first
    Hash,         // the block hash
    TwoByte,      // the two-byte check and its complement
    CrcThenHash,  // CRC below hashFrom, the block hash from there on
};

struct FlashLayout {
    const LayoutInfo* info = nullptr;
    AddressForm form = AddressForm::Be24;
    std::uint32_t addressOffset = 0;  // added to the block's image offset
    std::uint32_t firstBlock = 0;     // blocks below belong to the boot loader
    BlockCheckKind check = BlockCheckKind::Crc;
    std::uint32_t hashFrom = 0;  // CrcThenHash: first image offset hashed
    // Hash start value: image offset + hashAdd (modulo 2^32).
    std::uint32_t hashAdd = 0;
};

// The device-side description of a layout; nothing for an unknown length.
std::optional<FlashLayout> FlashLayoutOf(std::uint32_t payloadLength);

// The block hash over 128 bytes started from s0.
std::uint32_t BlockHash(std::span<const std::uint8_t, 128> block, std::uint32_t s0);

class Flash {
  public:
    // A blank flash of the layout (all 0xFF).
    explicit Flash(const FlashLayout& layout);

    const FlashLayout& Layout() const { return layout_; }
    std::span<const std::uint8_t> Bytes() const { return bytes_; }
    // Takes a plain image of the layout's length; false (flash unchanged)
    // for any other length.
    bool Load(std::span<const std::uint8_t> image);

    // Bytes the address takes in a command (2 or 3).
    std::size_t AddressLength() const { return layout_.form == AddressForm::Le16 ? 2 : 3; }
    // The block an address names, or nothing when it names none the boot
    // loader may touch (unaligned, boot-loader area, past the last block).
    std::optional<std::uint32_t> BlockAt(std::span<const std::uint8_t> address) const;

    // The four bytes answered to a block query.
    std::array<std::uint8_t, 4> BlockCheck(std::uint32_t block) const;
    // Programs a block: each byte becomes old AND new.
    void Write(std::uint32_t block, std::span<const std::uint8_t, 128> data);
    // Stores a block as it is (a memory that needs no erase before a write).
    void Store(std::uint32_t block, std::span<const std::uint8_t, 128> data);
    // Erases every block the boot loader writes.
    void Erase();
    // True when every writable block holds only 0xFF.
    bool Blank() const;

    // The 64 bytes the device reports as the tag of its firmware: at the tag
    // offset when the tag lies inside the written blocks, else the copy in
    // the last 64 bytes of the last written block.
    std::array<std::uint8_t, 64> Tag() const;

  private:
    std::span<const std::uint8_t, 128> Block(std::uint32_t b) const;
    FlashLayout layout_;
    std::vector<std::uint8_t> bytes_;
};

// A copy of a version tag with another device code and/or language, its
// check made good again (formats 3 to 6; others come back unchanged).
std::array<std::uint8_t, 64> PatchTag(std::array<std::uint8_t, 64> tag,
                                      std::optional<std::uint16_t> code,
                                      std::optional<std::uint8_t> language);

}  // namespace isp::sim
