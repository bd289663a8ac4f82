// The device's program memory in 128-byte blocks: which blocks a layout has,
// how a block is addressed in a command, what four check bytes the device
// answers for a block, and the walk over all blocks (Compare_uP) that proves
// the device's content without reading it back.
// Threading: user-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/layout_table.h"
#include "session/session_env.h"

namespace isp {

// How the device proves a block.
enum class CheckForm : std::uint8_t { Table, BlockHash, TwoByte };

// The address bytes of a block: two or three of them.
struct BlockAddressBytes {
    std::array<std::uint8_t, 3> bytes{};
    std::uint8_t size = 0;
    std::span<const std::uint8_t> view() const { return {bytes.data(), size}; }
};

// The row of a layout (compare count, first block, address form and base),
// or nothing for a length that names no layout.
const LayoutInfo* PlanOf(std::uint32_t layout);

// Blocks handled when writing/verifying (true) or comparing (false).
std::uint32_t BlockCount(const LayoutInfo& layout, bool verifying);
std::uint32_t FirstBlock(const LayoutInfo& layout);

// The address bytes of block b.
BlockAddressBytes BlockAddress(const LayoutInfo& layout, std::uint32_t b);

// The rule a layout's device checks block b by.
CheckForm CheckFormOf(const LayoutInfo& layout, std::uint32_t b);

// The block hash of 128 bytes from start value s0.
std::uint32_t BlockHash(std::span<const std::uint8_t, kBlockLength> block, std::uint32_t s0);

// The four check bytes r1..r4 the device must answer for block b of the
// image. For two-byte-check layouts only r1 and r2 are compared (r3 and r4
// are their complements). Nothing when the block lies outside the image.
std::optional<std::array<std::uint8_t, 4>> ExpectedCheck(std::span<const std::uint8_t> image,
                                                         const LayoutInfo& layout, std::uint32_t b);

// Walks every block of the loaded image and asks the device for its check.
// True when every block matches. `verifying` selects the write/verify block
// count and, for modules that keep a copy of the image, the query of that
// copy. Garbled replies are retried; only Stop ends the walk early.
bool Compare_uP(SessionEnv& env, std::string_view title, bool verifying);

}  // namespace isp
