#include "common/zeroed_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/layout_table.h"

namespace isp {
namespace {

using ZeroedBytes = std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>>;

// The buffer must read as zeros everywhere, also where the heap hands back
// memory that held something before (small sizes come from reused blocks).
TEST(ZeroedAllocator, EveryByteStartsAtZeroWhateverTheHeapHeldBefore) {
    for (const std::size_t n :
         {std::size_t{1}, std::size_t{4096}, std::size_t{kFirmwareImageSize}}) {
        {
            std::vector<std::uint8_t> dirty(n, 0xA5);  // freed just before
            ASSERT_EQ(dirty.back(), 0xA5);
        }
        const ZeroedBytes image(n);
        ASSERT_EQ(image.size(), n);
        EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](std::uint8_t b) { return b == 0; }))
            << n << " bytes";
    }
}

TEST(ZeroedAllocator, CopiesAndMovesKeepTheBytes) {
    ZeroedBytes image(kFirmwareImageSize);
    image[0] = 1;
    image[kFirmwareImageSize - 1] = 2;
    const ZeroedBytes copy = image;
    EXPECT_EQ(copy, image);
    const ZeroedBytes moved = std::move(image);
    EXPECT_EQ(moved, copy);
    const ZeroedBytes filled(3, 0x7E);  // a value given is a value written
    EXPECT_EQ(filled, ZeroedBytes({0x7E, 0x7E, 0x7E}));
}

}  // namespace
}  // namespace isp
