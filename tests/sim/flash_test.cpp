// The device's flash: block addresses of every layout, the block checks it
// answers, programming that can only clear bits, and the tag it reports.
#include <gtest/gtest.h>

#include "firmware/version_tag.h"
#include "sim/flash.h"
#include "sim_fixture.h"
#include "tools/pack_lib.h"

namespace isp::sim {
namespace {

// Just for payload lengths that FlashLayoutOf knows, since its result is dereferenced at once.
Flash FlashOf(std::uint32_t layout) {
    return Flash(*FlashLayoutOf(layout));
}

TEST(FlashAddress, EveryLayoutTakesTheToolsAddressOfEveryWrittenBlock) {
    for (const LayoutInfo& l : kLayouts) {
        const Flash f = FlashOf(l.payloadLength);
        const std::uint32_t first = f.Layout().firstBlock;
        // Runs the tool's conversion from block to address against the device's way back, from the
        // first block that may be written up to, but not including, writeBlocks.
        for (std::uint32_t b = first; b < l.writeBlocks; ++b) {
            const Bytes a = ToolBlockAddress(l.payloadLength, b);
            ASSERT_EQ(f.BlockAt(a), std::optional<std::uint32_t>(b))
                << "layout " << l.payloadLength << " block " << b;
        }
        // With a first block of 0 there is nothing below to refuse, and first - 1 would wrap
        // around.
        if (first > 0) {
            EXPECT_FALSE(f.BlockAt(ToolBlockAddress(l.payloadLength, first - 1)))
                << "layout " << l.payloadLength << ": the boot-loader area is not written";
        }
    }
}

struct AddressCase {
    std::uint32_t layout;
    Bytes address;
    // Empty where the device must refuse the address.
    std::optional<std::uint32_t> block;
};

TEST(FlashAddress, TableOfAddresses) {
    // The byte order depends on the layout. For 137355 the high byte comes first: 0x004780 is
    // 0x780 past 0x004000, which is 15 blocks of 128, so 1024 + 15 = 1039. For 122884 the low byte
    // comes first: 80 01 00 is 0x000180, or 384, which is block 3. For 32772, 81 00 is then
    // 0x0081, not a multiple of 128, and is refused.
    const std::vector<AddressCase> cases{
        {137'355, B({0x00, 0x40, 0x00}), 1024},
        {137'355, B({0x00, 0x47, 0x80}), 1039},
        {137'355, B({0x02, 0x7F, 0x80}), 1023},
        {137'355, B({0x00, 0x48, 0x00}), std::nullopt},
        {8'523, B({0x00, 0x8A, 0x00}), 20},
        {8'523, B({0x00, 0x89, 0x80}), std::nullopt},
        {32'772, B({0x80, 0x00}), 1},
        {32'772, B({0x81, 0x00}), std::nullopt},
        {57'348, B({0x00, 0x10}), 0},
        {122'884, B({0x80, 0x01, 0x00}), 3},
        {29'636, B({0x00, 0x70, 0x00}), std::nullopt},  // past the last written block
        {29'636, B({0x00, 0x00}), std::nullopt},        // too short
    };
    for (const auto& c : cases)
        EXPECT_EQ(FlashOf(c.layout).BlockAt(c.address), c.block) << "layout " << c.layout;
}

// The device's answer for every block of an isp-pack image is what the tool
// expects from the image: its check table, the block hash, the two-byte check.
TEST(FlashCheck, AnswersMatchTheImageForEveryCheckKind) {
    for (const std::uint32_t layout : {29'636u, 8'523u, 6'475u, 32'772u, 57'348u}) {
        const Bytes img = Image(layout, 300, "1.00");
        Flash f = FlashOf(layout);
        ASSERT_TRUE(f.Load(img));
        const LayoutInfo& l = *f.Layout().info;
        for (std::uint32_t b = f.Layout().firstBlock; b < l.writeBlocks; ++b) {
            const auto r = f.BlockCheck(b);
            const std::uint32_t a = b * 128;
            std::array<std::uint8_t, 4> want{};
            if (l.checkTable != 0) {
                // An entry takes four bytes and is stored low byte first, while the device answers
                // high byte first, hence the reversed order in the next line.
                const std::uint32_t t = l.checkTable + 4 * b;
                want = {img[t + 3], img[t + 2], img[t + 1], img[t]};
            } else if (layout == 6'475) {
                // The hash also takes the block's offset plus 0x8700: block 2 begins at 0x100 and
                // goes in with 0x8800.
                const std::uint32_t s =
                    BlockHash(std::span<const std::uint8_t, 128>(&img[a], 128), a + 0x8700);
                want = {std::uint8_t(s >> 24), std::uint8_t(s >> 16), std::uint8_t(s >> 8),
                        std::uint8_t(s)};
            } else {
                // The pair starts from the same two values for every block, so no block's check
                // depends on the one before. The answer is both bytes followed by their
                // complements.
                CheckPair c{0x9B, 0x45};
                for (std::uint32_t j = 0; j < 128; ++j) TwoByteCheck(c, img[a + j]);
                want = {c.c1, c.c2, std::uint8_t(~c.c1), std::uint8_t(~c.c2)};
            }
            ASSERT_EQ(r, want) << "layout " << layout << " block " << b;
        }
    }
}

TEST(FlashCheck, BlockHashOfLayout1266868BeginsAtItsBoundary) {
    Flash f = FlashOf(1'266'868);
    // Nothing is loaded into this flash, so every block reads as 128 bytes of 0xFF.
    const std::array<std::uint8_t, 128> ff = [] {
        std::array<std::uint8_t, 128> a{};
        a.fill(0xFF);
        return a;
    }();
    const auto crc = Crc32(ff);
    EXPECT_EQ(f.BlockCheck(9499),
              (std::array<std::uint8_t, 4>{std::uint8_t(crc >> 24), std::uint8_t(crc >> 16),
                                           std::uint8_t(crc >> 8), std::uint8_t(crc)}));
    // Block 9499 still answered with the plain CRC-32; from 9500 on it is the block hash. Its
    // second argument is 9500 * 128 - 1197568 = 18432.
    const std::uint32_t s = BlockHash(ff, 9500 * 128 - 1'197'568);
    EXPECT_EQ(f.BlockCheck(9500)[0], std::uint8_t(s >> 24));
    EXPECT_EQ(f.BlockCheck(9500)[3], std::uint8_t(s));
}

TEST(FlashWrite, WritingCanOnlyClearBitsUntilErased) {
    Flash f = FlashOf(29'636);
    std::array<std::uint8_t, 128> a{}, b{};
    a.fill(0xF0);
    b.fill(0x0F);
    f.Write(3, a);
    EXPECT_FALSE(f.Blank());
    // The two patterns share no set bit, so the result is 0x00; a write that simply replaced the
    // block would leave 0x0F.
    f.Write(3, b);  // over unerased flash: 0xF0 AND 0x0F
    EXPECT_EQ(f.Bytes()[3 * 128], 0x00);
    f.Erase();
    EXPECT_TRUE(f.Blank());
    f.Write(3, b);
    EXPECT_EQ(f.Bytes()[3 * 128 + 5], 0x0F);
}

TEST(FlashTag, ReportsTheCopyOrTheTagItself) {
    for (const std::uint32_t layout : {29'636u, 8'523u, 122'884u, 57'348u, 32'772u}) {
        Flash f = FlashOf(layout);
        // The type 262 does not fit in one byte, so a tag that lost the high byte would read back
        // as 6.
        ASSERT_TRUE(f.Load(Image(layout, 262, "2.34")));
        const auto tag = f.Tag();
        const ParsedTag p = ParseVersionTag(tag);
        EXPECT_EQ(p.deviceType, 262) << "layout " << layout;
        EXPECT_EQ(RecordText(p.record).substr(0, 4), "2.34") << "layout " << layout;
    }
    EXPECT_EQ(ParseVersionTag(FlashOf(29'636).Tag()).deviceType, 0);  // blank: no tag
}

TEST(FlashTag, PatchedTagsStayValid) {
    for (const int format : {3, 4, 5, 6}) {
        TagFields fields;
        fields.format = format;
        fields.deviceType = 40;
        fields.language = 1;
        if (format == 6) fields.version = "1.23.456";
        const auto tag = BuildVersionTag(fields);
        ASSERT_TRUE(tag) << format;
        // Format 3 is patched without a language, so its language is not compared below; the other
        // formats change from 1 to 4.
        const auto patched =
            PatchTag(*tag, 41, format == 3 ? std::nullopt : std::optional<std::uint8_t>(4));
        const ParsedTag p = ParseVersionTag(patched);
        EXPECT_EQ(p.deviceType, 41) << "format " << format;
        if (format != 3) {
            EXPECT_EQ(p.language, 4) << "format " << format;
        }
    }
}

}  // namespace
}  // namespace isp::sim
