/*
 * Checks how a firmware image is divided into blocks of 128 bytes, how each layout addresses and
 * checks them, and how Compare_uP walks them on a simulated device. The first tests call the
 * functions directly, with layouts looked up by payload length through ClassifyLength. The later
 * ones call Setup on a Rig, spoil the device's flash or its replies, run Compare_uP and then read
 * from the device which blocks were asked for. Setup has to come before the flash is changed or a
 * walk is started.
 */
#include <gtest/gtest.h>

#include "session/block_address.h"
#include "session_rig.h"

namespace isp::test {
namespace {

struct AddressCase {
    std::uint32_t layout;
    std::uint32_t block;
    // Length and byte order depend on the layout. Block 223 of layout 29636 starts at 223 * 128 =
    // 0x6F80 and gives 00 6F 80, while block 959 of layout 122884, at 0x1DF80, is sent low byte
    // first as 80 DF 01.
    std::vector<std::uint8_t> bytes;
};

class BlockAddressTable : public ::testing::TestWithParam<AddressCase> {};

TEST_P(BlockAddressTable, GivesTheLayoutsAddressBytes) {
    const AddressCase& c = GetParam();
    const auto a = BlockAddress(*ClassifyLength(c.layout), c.block);
    // view() covers the bytes in use, so an address of the wrong length fails too.
    EXPECT_EQ(std::vector<std::uint8_t>(a.view().begin(), a.view().end()), c.bytes);
}

// Block b covers image bytes A = 128 b ..; X is A unless the layout moves it.
INSTANTIATE_TEST_SUITE_P(
    AllLayouts, BlockAddressTable,
    ::testing::Values(
        AddressCase{29'636, 223, {0x00, 0x6F, 0x80}}, AddressCase{54'980, 1, {0x00, 0x00, 0x80}},
        AddressCase{59'204, 447, {0x00, 0xDF, 0x80}}, AddressCase{63'428, 479, {0x00, 0xEF, 0x80}},
        AddressCase{118'340, 895, {0x01, 0xBF, 0x80}},
        AddressCase{120'452, 911, {0x01, 0xC7, 0x80}},
        AddressCase{122'884, 959, {0x80, 0xDF, 0x01}},
        AddressCase{253'508, 1919, {0x03, 0xBF, 0x80}},
        AddressCase{261'956, 1983, {0x03, 0xDF, 0x80}},
        AddressCase{262'088, 1984, {0x03, 0xE0, 0x00}},
        AddressCase{532'292, 4031, {0x07, 0xDF, 0x80}},
        AddressCase{1'064'516, 8063, {0x0F, 0xBF, 0x80}},
        AddressCase{2'145'860, 16255, {0x1F, 0xBF, 0x80}},
        AddressCase{1'266'868, 9599, {0x12, 0xBF, 0x80}}, AddressCase{6'475, 0, {0x00, 0x87, 0x00}},
        AddressCase{6'475, 49, {0x00, 0x9F, 0x80}}, AddressCase{8'523, 20, {0x00, 0x8A, 0x00}},
        AddressCase{34'923, 255, {0x00, 0xFF, 0x80}}, AddressCase{105'675, 0, {0x00, 0x90, 0x00}},
        AddressCase{132'075, 999, {0x02, 0x7F, 0x80}},
        AddressCase{137'355, 1023, {0x02, 0x7F, 0x80}},
        AddressCase{137'355, 1024, {0x00, 0x40, 0x00}},
        AddressCase{137'355, 1039, {0x00, 0x47, 0x80}}, AddressCase{33'867, 20, {0x00, 0x8A, 0x00}},
        AddressCase{67'659, 511, {0x01, 0x7F, 0x80}},
        AddressCase{135'243, 1023, {0x02, 0x7F, 0x80}},
        AddressCase{524'292, 4095, {0x80, 0xFF, 0x07}}, AddressCase{57'348, 0, {0x00, 0x10}},
        AddressCase{57'348, 447, {0x80, 0xEF}}, AddressCase{28'676, 223, {0x80, 0xEF}},
        AddressCase{32'772, 255, {0x80, 0x7F}}, AddressCase{65'540, 511, {0x80, 0xFF}}));

TEST(BlockPlan, EveryLayoutHasOneAndCountsMatchTheTable) {
    for (const LayoutInfo& l : kLayouts)
        ASSERT_NE(PlanOf(l.payloadLength), nullptr) << l.payloadLength;
    // The counts are the end of the walk and not its length: layout 8523 ends before block 64 but
    // starts at 20, so 44 blocks are asked for. Verifying may go further than comparing, as with
    // 1920 against 1888.
    const struct {
        std::uint32_t layout, compare, verify, first;
    } rows[] = {{253'508, 1888, 1920, 0}, {1'266'868, 9500, 9600, 0}, {262'088, 1984, 1985, 0},
                {8'523, 64, 64, 20},      {137'355, 1040, 1040, 20},  {29'636, 224, 224, 0}};
    for (const auto& r : rows) {
        const LayoutInfo& l = *ClassifyLength(r.layout);
        EXPECT_EQ(BlockCount(l, false), r.compare) << r.layout;
        EXPECT_EQ(BlockCount(l, true), r.verify) << r.layout;
        EXPECT_EQ(FirstBlock(l), r.first) << r.layout;
    }
}

// The block hash written out once more, step by step, as the devices do it.
std::uint32_t ReferenceHash(const std::uint8_t* p, std::uint32_t s) {
    for (std::uint32_t j = 0; j < 128; ++j) {
        s = s + p[j];
        // Folds bits 7 to 14 of the sum back onto bits 4 to 11.
        s = s ^ (((s >> 7) & 0xFF) << 4);
        // Adds a value that depends on the position, from 0 to 6.
        s = s + j % 7;
        // Rotates left by one bit, so that the top bit is not lost. Sums wrap at 32 bits by the
        // rules for unsigned numbers.
        s = (s << 1) | (s >> 31);
    }
    return s;
}

TEST(ExpectedCheck, FollowsTheLayoutsRule) {
    std::vector<std::uint8_t> img(kFirmwareImageSize, 0);
    // As 13 is odd, any 256 bytes in a row are all different, and a value taken from a slightly
    // wrong offset shows.
    for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<std::uint8_t>(i * 13 + 5);
    // Table: the little-endian entry, answered high byte first.
    const LayoutInfo& t = *ClassifyLength(29'636);
    // Entries have four bytes, so entry 3 begins 12 bytes into the table at 0x7000.
    const auto e = ExpectedCheck(img, t, 3);
    EXPECT_EQ(*e, (std::array<std::uint8_t, 4>{img[0x7000 + 15], img[0x7000 + 14], img[0x7000 + 13],
                                               img[0x7000 + 12]}));
    // Layout 6475, block 0: block hash from 0x8700.
    const std::uint32_t h = ReferenceHash(img.data(), 0x8700);
    EXPECT_EQ(*ExpectedCheck(img, *ClassifyLength(6'475), 0),
              (std::array<std::uint8_t, 4>{
                  static_cast<std::uint8_t>(h >> 24), static_cast<std::uint8_t>(h >> 16),
                  static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h)}));
    // Layout 1266868: the table below block 9500, the hash from A - 1197568 above.
    const LayoutInfo& big = *ClassifyLength(1'266'868);
    EXPECT_EQ(CheckFormOf(big, 9499), CheckForm::Table);
    EXPECT_EQ(CheckFormOf(big, 9500), CheckForm::BlockHash);
    // Block 9500 starts at 1216000, which makes the seed 1216000 - 1197568 = 18432.
    const std::uint32_t h2 = ReferenceHash(img.data() + 9500 * 128, 9500 * 128 - 1'197'568);
    EXPECT_EQ((*ExpectedCheck(img, big, 9500))[3], static_cast<std::uint8_t>(h2));
    // Two-byte check from 0x9B 0x45 and its complements.
    const CheckPair c =
        TwoByteCheck(std::span<const std::uint8_t>(img.data() + 128, 128), {0x9B, 0x45});
    // Block 1 is bytes 128 to 255. The complements fill the answer to four bytes and let a garbled
    // reply be told from a wrong check.
    EXPECT_EQ(*ExpectedCheck(img, *ClassifyLength(32'772), 1),
              (std::array<std::uint8_t, 4>{c.c1, c.c2, static_cast<std::uint8_t>(~c.c1),
                                           static_cast<std::uint8_t>(~c.c2)}));
}

TEST(CompareUp, MatchingDeviceGivesTrueAndQueriesEveryBlockFromTheFirst) {
    Rig rig;
    rig.Setup(8'523, 30, Tag("1.00"));
    EXPECT_TRUE(Compare_uP(rig.env, "Comparing", false));
    ASSERT_EQ(rig.dev.queried.size(), 44u);
    EXPECT_EQ(rig.dev.queried.front(), 20u);
    EXPECT_EQ(rig.dev.queried.back(), 63u);
    EXPECT_TRUE(rig.Logged("Comparing"));
}

TEST(CompareUp, CountsOfComparingAndVerifyingDiffer) {
    Rig rig;
    rig.Setup(253'508, 30, Tag("1.00"));
    EXPECT_TRUE(Compare_uP(rig.env, "Comparing", false));
    EXPECT_EQ(rig.dev.queried.size(), 1888u);
    // Without this the second walk's queries would be added to those of the first.
    rig.dev.queried.clear();
    EXPECT_TRUE(Compare_uP(rig.env, "Verifying", true));
    EXPECT_EQ(rig.dev.queried.size(), 1920u);
}

TEST(CompareUp, WrongCheckThreeTimesGivesFalse) {
    Rig rig;
    rig.Setup(29'636, 30, Tag("1.00"));
    // One changed bit in block 5. The block is asked for three times before the result is false,
    // and no later block is asked for.
    rig.dev.flash[5 * 128 + 9] ^= 0x40;
    EXPECT_FALSE(Compare_uP(rig.env, "Verifying", true));
    EXPECT_EQ(std::count(rig.dev.queried.begin(), rig.dev.queried.end(), 5u), 3);
    EXPECT_EQ(rig.dev.queried.back(), 5u);
    // A mismatch must not look like a stop by the user.
    EXPECT_FALSE(rig.ctx.session.StopRequested);
}

TEST(CompareUp, BadComplementIsRetriedNotAMismatch) {
    Rig rig;
    rig.Setup(32'772, 2, Tag("1.00"));
    int garbled = 0;
    // The counter moves only for block 7, because the second condition is not evaluated for other
    // blocks. Two replies are spoiled and the third is good, which makes three queries.
    rig.dev.garble = [&](std::uint32_t b) { return b == 7 && garbled++ < 2; };
    const int resetsBefore = rig.dev.KeyResets();
    EXPECT_TRUE(Compare_uP(rig.env, "Comparing", false));
    EXPECT_EQ(std::count(rig.dev.queried.begin(), rig.dev.queried.end(), 7u), 3);
    EXPECT_GT(rig.dev.KeyResets(), resetsBefore);  // resynchronised after each bad reply
}

TEST(CompareUp, FiveBadRepliesStartTheWalkAgain) {
    Rig rig;
    rig.Setup(32'772, 2, Tag("1.00"));
    int garbled = 0;
    // The five spoiled replies use up the tries for block 2. The walk then begins again at block
    // 0, with its message logged once more, and succeeds because the counter has run out.
    rig.dev.garble = [&](std::uint32_t b) { return b == 2 && garbled++ < 5; };
    EXPECT_TRUE(Compare_uP(rig.env, "Comparing", false));
    EXPECT_EQ(rig.Count("Comparing"), 2);
    EXPECT_EQ(std::count(rig.dev.queried.begin(), rig.dev.queried.end(), 0u), 2);
}

TEST(CompareUp, Block127OfCode57CountsOnlyWhenVerifying) {
    Rig rig;
    rig.Setup(29'636, 57, Tag("1.00"));
    // Changes the first byte of block 127, at offset 16256.
    rig.dev.flash[127 * 128] ^= 0xFF;
    EXPECT_TRUE(Compare_uP(rig.env, "Comparing", false));
    EXPECT_FALSE(Compare_uP(rig.env, "Verifying", true));
}

TEST(CompareUp, MemoryWritersAreAskedForTheirCopyWhenVerifying) {
    Rig rig;
    rig.Setup(29'636, 29, Tag("1.00"));
    EXPECT_TRUE(Compare_uP(rig.env, "Verifying", true));
    // The first byte of the last frame tells the two kinds of query apart: C when verifying, L
    // when comparing.
    EXPECT_EQ(rig.dev.frames.back()[0], 'C');
    EXPECT_TRUE(Compare_uP(rig.env, "Comparing", false));
    EXPECT_EQ(rig.dev.frames.back()[0], 'L');
}

TEST(CompareUp, StopEndsTheWalkWithFalse) {
    Rig rig;
    rig.Setup(29'636, 30, Tag("1.00"));
    // The hook serves here as a way to act in the middle of the walk. It returns false, so the
    // reply to block 50 stays good and the stop alone makes the result false.
    rig.dev.garble = [&](std::uint32_t b) {
        if (b == 50) rig.ctx.session.StopRequested = true;
        return false;
    };
    EXPECT_FALSE(Compare_uP(rig.env, "Comparing", false));
    EXPECT_EQ(rig.dev.queried.back(), 50u);
}

}  // namespace
}  // namespace isp::test
