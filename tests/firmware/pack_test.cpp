#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "common/check_sums.h"
#include "tests/support/firmware_fixture.h"
#include "tools/pack_lib.h"

namespace isp {
namespace {

TEST(MakeImage, EveryLayoutCarriesTagOptionBytesAndCheckTable) {
    for (const LayoutInfo& l : kLayouts) {
        pack::ImageSpec recipe;
        recipe.layout = l.payloadLength;
        // Format 6 has room for the three-part version, and 262 does not fit one byte, so the
        // parse below also proves that both bytes of the device type are stored.
        recipe.tag.format = 6;
        recipe.tag.deviceType = 262;
        recipe.tag.version = "2.34.567";
        recipe.optionBytes = {1, 2, 3, 4, 5, 6, 7};
        const auto r = pack::MakeImage(recipe);
        ASSERT_EQ(r.error, "");
        const auto& image = r.image;
        ASSERT_EQ(image.size(), l.imageLength);
        const std::span<const std::uint8_t> all(image);
        const ParsedTag tag = ParseVersionTag(all.subspan(l.tagOffset).first<64>());
        EXPECT_EQ(tag.deviceType, 262) << l.payloadLength;
        EXPECT_EQ(RecordText(tag.record).substr(0, 8), "2.34.567");
        // Layouts with option bytes keep them directly behind the 64-byte tag, up to the end of
        // the image. Comparing to all.end() also proves that there are exactly seven.
        if (HasOptionBytes(l)) {
            EXPECT_EQ(std::vector(all.begin() + l.tagOffset + 64, all.end()),
                      (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7}));
        }
        const std::size_t written = std::size_t{l.writeBlocks} * kBlockLength;
        // When the tag lies beyond the blocks that get written, the last 64 written bytes must
        // hold a copy of it. Otherwise the tag would not be among the written data.
        if (l.tagOffset >= written) {
            EXPECT_TRUE(std::equal(all.begin() + static_cast<std::ptrdiff_t>(written - 64),
                                   all.begin() + static_cast<std::ptrdiff_t>(written),
                                   all.begin() + l.tagOffset))
                << l.payloadLength;
        }
        // Entry b of the check table is the CRC of the 128-byte block b, stored in four bytes with
        // the lowest first. The CRC is taken from the finished image, so a change made after the
        // table was filled in would show here.
        for (std::uint32_t b = 0; b < l.checkEntries; ++b) {
            const std::uint32_t crc = Crc32(all.subspan(std::size_t{b} * 128, 128));
            const std::size_t at = l.checkTable + 4 * b;
            const std::uint32_t stored =
                std::uint32_t{image[at]} | std::uint32_t{image[at + 1]} << 8 |
                std::uint32_t{image[at + 2]} << 16 | std::uint32_t{image[at + 3]} << 24;
            ASSERT_EQ(stored, crc) << l.payloadLength << " block " << b;
        }
    }
}

TEST(MakeImage, SameSeedSameImageAndClearErrors) {
    pack::ImageSpec recipe;
    EXPECT_EQ(pack::MakeImage(recipe).image, pack::MakeImage(recipe).image);
    recipe.seed = 2;
    pack::ImageSpec other;
    // Makes the comparison above meaningful: the seed has to reach the image, so equal images come
    // from equal seeds and not from a constant filling.
    EXPECT_NE(pack::MakeImage(recipe).image, pack::MakeImage(other).image);

    recipe.layout = 12'345;
    EXPECT_NE(pack::MakeImage(recipe).error, "");
    recipe.layout = 29'636;
    // The recipe is changed step by step and keeps earlier settings. Format 3 stores the device
    // type in one byte, so 262 has to be refused.
    recipe.tag.format = 3;
    recipe.tag.deviceType = 262;
    EXPECT_NE(pack::MakeImage(recipe).error, "");
    recipe.tag.format = 0;
    recipe.fingerprint = 300;
    EXPECT_NE(pack::MakeImage(recipe).error, "");  // fingerprints are for classic layouts
    recipe.layout = 65'540;
    const auto r = pack::MakeImage(recipe);
    ASSERT_EQ(r.error, "");
    // The table maps fingerprint 300 to the word 0x0537, which reads as version 5.37 at 12 MHz.
    EXPECT_EQ(RecordText(ReadImageVersion(r.image, *ClassifyLength(65'540)).record), "5.37 12MHz");
}

// Payloads ride only behind a program: a text or an image is no executable.
TEST(AppendPayloads, OnlyAProgramIsAnExecutable) {
    std::string error;
    const auto self = pack::ReadWholeFile("/proc/self/exe", error);
    ASSERT_TRUE(self) << error;
    EXPECT_TRUE(pack::IsExecutable(*self));
    const std::string text = "#!/bin/sh\necho not a program\n";
    EXPECT_FALSE(pack::IsExecutable(std::vector<std::uint8_t>(text.begin(), text.end())));
    EXPECT_FALSE(pack::IsExecutable(test::Image(6'475, 1)));
    EXPECT_FALSE(pack::IsExecutable({}));
}

TEST(AppendPayloads, PadsShortExecutablesAndRefusesOddImages) {
    const std::vector<std::uint8_t> exe(100, 0x42);
    const auto r = pack::AppendPayloads(exe, {test::Image(6'475, 1)});
    ASSERT_EQ(r.error, "");
    // The 100 bytes are padded up to kMinScanStart, because the search does not look for markers
    // before that offset.
    EXPECT_EQ(r.bytes.size(), kMinScanStart + kPayloadHeader + 6'475);
    EXPECT_TRUE(std::equal(exe.begin(), exe.end(), r.bytes.begin()));
    EXPECT_TRUE(
        std::equal(kPayloadMarker.begin(), kPayloadMarker.end(), r.bytes.begin() + kMinScanStart));

    // An executable larger than the minimum keeps its bytes; payloads follow at once.
    const std::vector<std::uint8_t> big(kMinScanStart + 10, 0x42);
    EXPECT_EQ(pack::AppendPayloads(big, {test::Image(6'475, 1)}).bytes.size(),
              big.size() + kPayloadHeader + 6'475);

    // 1,000 bytes match no layout, and an image that cannot be classified must be refused instead
    // of appended.
    EXPECT_NE(pack::AppendPayloads(exe, {std::vector<std::uint8_t>(1000)}).error, "");
}

TEST(ListPayloads, ShowsEachPayloadAndStopsAtACutOne) {
    auto bytes = test::Container(
        {test::Image(29'636, 61, "1.23", "NOTE"), test::Image(6'475, 3), test::Image(8'523, 4)});
    // Corrupt payload 2's checksum and cut payload 3 short.
    bytes[kMinScanStart + 2 * kPayloadHeader + 29'636 + 6'474] ^= 1;
    // The cut takes 10 bytes from the last payload and leaves its header whole. The payload can
    // still be found and named by its length, but not read.
    bytes.resize(bytes.size() - 10);
    MemoryReader r(bytes);
    const auto list = pack::ListPayloads(r);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(pack::FormatPayload(list[0]),
              "1: layout 29636, checksum ok, device 61, 1.23 2014-03-15 NOTE");
    // A bad checksum does not end the listing: the length in the header still leads to payload 3.
    // Device and version are left out for a payload that fails its check.
    EXPECT_EQ(pack::FormatPayload(list[1]), "2: layout 6475, checksum BAD");
    EXPECT_EQ(pack::FormatPayload(list[2]), "3: layout 8523, truncated");
}

}  // namespace
}  // namespace isp

namespace isp::test {
namespace {

TEST(ReadWholeFile, ReadsUpToItsBoundAndRefusesMore) {
    const std::vector<std::uint8_t> bytes(200'000, 0x5A);
    const TempFile file(bytes);
    std::string error;
    // The bound is inclusive: a file of exactly 200,000 bytes is read, and a bound of 199,999
    // refuses it and names that number in the message.
    const auto whole = pack::ReadWholeFile(file.path(), error, bytes.size());
    ASSERT_TRUE(whole) << error;
    EXPECT_EQ(*whole, bytes);
    EXPECT_FALSE(pack::ReadWholeFile(file.path(), error, bytes.size() - 1));
    EXPECT_NE(error.find("is larger than 199999 bytes"), std::string::npos) << error;
    EXPECT_FALSE(pack::ReadWholeFile(file.path() + ".absent", error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
}

}  // namespace
}  // namespace isp::test

namespace isp::test {
namespace {

TEST(MakeImage, RefusesDatesThatAreNoCalendarDay) {
    struct Case {
        const char* date;
        bool real;
    };
    // clang-format off
    const Case cases[] = {
        // date          real
        {"2024-02-29",   true},   // leap year
        {"2000-02-29",   true},   // divisible by 400
        {"2023-12-31",   true},
        {"2023-02-29",   false},
        {"1900-02-29",   false},  // divisible by 100 only
        {"2024-04-31",   false},
        {"2024-13-01",   false},
        {"2024-00-10",   false},
        {"2024-01-00",   false},
        {"2024-1-01",    false},
        {"2024/01/01",   false},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The predicate and MakeImage are run on the same dates, so the two cannot drift apart on
        // what counts as a calendar day.
        EXPECT_EQ(pack::IsCalendarDate(c.date), c.real) << c.date;
        pack::ImageSpec recipe;
        recipe.tag.deviceType = 1;
        recipe.tag.date = c.date;
        const auto r = pack::MakeImage(recipe);
        EXPECT_EQ(r.error.empty(), c.real) << c.date << ": " << r.error;
        if (!c.real) {
            // A refusal must not hand out a half-built image, and its message has to quote the
            // date.
            EXPECT_TRUE(r.image.empty());
            EXPECT_NE(r.error.find(c.date), std::string::npos) << r.error;
        }
    }
}

TEST(WriteWholeFile, ReplacesTheTargetWholeAndLeavesNothingBehindOnFailure) {
    namespace fs = std::filesystem;
    std::random_device rd;
    // The random number keeps runs that share the temporary folder from using each other's
    // directory, which would spoil the entry counts below.
    const fs::path dir = fs::temp_directory_path() / ("isp-write-" + std::to_string(rd()));
    fs::create_directory(dir);
    const std::string target = (dir / "x.img").string();
    // Counts the files in the folder. A leftover temporary file would raise the number whatever it
    // is called.
    const auto entries = [&] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
        return n;
    };
    std::string error;
    // Shorter than the 1,000 bytes written first, so an overwrite in place that forgot to truncate
    // would leave an old tail and fail the comparison.
    const std::vector<std::uint8_t> bytes(300, 0x22);
    ASSERT_TRUE(pack::WriteWholeFile(target, std::vector<std::uint8_t>(1000, 0x11), error));
    // Sets a mode with the execute bit, which a newly created data file does not normally have. It
    // shows that replacing the target carries its permissions over.
    fs::permissions(target, fs::perms::owner_all);
    ASSERT_TRUE(pack::WriteWholeFile(target, bytes, error)) << error;
    EXPECT_EQ(*pack::ReadWholeFile(target, error), bytes);
#ifndef _WIN32  // Windows files carry no POSIX mode bits
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_all);  // kept
#endif
    const std::size_t before = entries();
    EXPECT_EQ(before, 1u);  // no temporary left beside it

    // A folder that does not exist: the reason comes from the system.
    EXPECT_FALSE(pack::WriteWholeFile((dir / "absent" / "x.img").string(), bytes, error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    // A target that is a folder is refused before anything is written.
    EXPECT_FALSE(pack::WriteWholeFile(dir.string(), bytes, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    // Both failures must leave the folder as it was, with the one target file and no temporary.
    EXPECT_EQ(entries(), before);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace isp::test
