// The values shared with the devices that are computed rather than listed:
// code 7's check byte, the challenge answer and its frames, the name16
// bytes. Vectors worked out by hand (first steps shown) and with an
// independent script.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "common/device_constants.h"

namespace isp::dc {
namespace {

using Eight = std::array<std::uint8_t, 8>;

TEST(GreetingCheck, Vectors) {
    struct Case {
        const char* what;
        Eight message;
        std::uint8_t check;
    };
    const std::vector<Case> cases{
        // 0x3C -> rotl 0x78 + 0x17 = 0x8F -> 0x1F + 0x17 = 0x36 -> 0x83 -> 0x1E
        // -> 0x53 -> 0xBD -> 0x7B + 0x17 = 0x92 (seven steps, bytes all 0).
        {"zeros", {0, 0, 0, 0, 0, 0, 0, 0}, 0x92},
        {"the first byte does not count", {0xAA, 0, 0, 0, 0, 0, 0, 0}, 0x92},
        // Step 1 takes byte 8 (0xFF): 0x78 + 0x17 + 0xFF = 0x8E.
        {"key at 4800", {'I', 'S', 'P', 'K', 'E', 'Y', 0xB2, 0xFF}, 0x75},
        {"key at 9600", {'I', 'S', 'P', 'K', 'E', 'Y', 0xD9, 0xFF}, 0x49},
    };
    for (const Case& c : cases) EXPECT_EQ(GreetingCheck(c.message), c.check) << c.what;
}

TEST(ChallengeAnswer, Vectors) {
    struct Case {
        Eight challenge;
        Eight transformed;
    };
    // First pass over zeros, by hand: key 0x6B; byte 0 = 0x00 swapped + 0x6B
    // = 0x6B, key = rotl(0x6B) + 0x3D = 0xD6 + 0x3D = 0x13; byte 1 = 0x13,
    // key = 0x26 + 0x3D = 0x63; byte 2 = 0x63 ... (then eight more passes).
    const std::vector<Case> cases{
        {{0, 0, 0, 0, 0, 0, 0, 0}, {0x44, 0xEE, 0x89, 0xF7, 0xBC, 0x84, 0x01, 0x74}},
        {{1, 2, 3, 4, 5, 6, 7, 8}, {0x3B, 0x84, 0x5E, 0x9B, 0x4D, 0xE9, 0x8C, 0x4D}},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {0xC3, 0x2B, 0xD2, 0x58, 0x05, 0x35, 0x46, 0xED}},
        {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0},
         {0xFE, 0x5D, 0xED, 0xDB, 0x66, 0xCC, 0x4E, 0x47}},
    };
    for (const Case& c : cases) {
        const auto a = ChallengeAnswer(c.challenge);
        EXPECT_EQ(a[0], 'A');
        EXPECT_EQ(a[1], 'N');
        EXPECT_EQ(a[2], 'S');
        for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(a[3 + i], c.transformed[i]) << i;
        EXPECT_EQ(a[11], 0x0D);
    }
}

TEST(ChallengeFrame, HeaderByteAndCheck) {
    // 0x41 + 0x5C = 0x9D, rotated left: 0x3B; 0xA4 + 0x5C wraps to 0x00.
    const std::vector<std::pair<std::uint8_t, std::uint8_t>> cases{
        {0x41, 0x3B}, {0xA4, 0x00}, {0x0D, 0xD2}};
    for (const auto& [b, check] : cases) {
        const auto f = ChallengeFrame(b);
        EXPECT_TRUE(
            std::equal(ChallengeFrameHeader.begin(), ChallengeFrameHeader.end(), f.begin()));
        EXPECT_EQ(f[6], b);
        EXPECT_EQ(f[7], check) << int{b};
    }
}

TEST(EntryLookUps, LengthsAndFlags) {
    // name16: 0xFE after the characters whose mask bit is set.
    const auto n = Name16Bytes({19, "KBDLCD19", 0x81});
    EXPECT_EQ(n[0], 'K');
    EXPECT_EQ(n[1], 0xFE);
    EXPECT_EQ(n[3], 0xFF);
    EXPECT_EQ(n[14], '9');
    EXPECT_EQ(n[15], 0xFE);
    EXPECT_NE(EntryName16(30199), nullptr);
    EXPECT_EQ(EntryName16(199), nullptr);  // over the bus the expander has no name entry
    EXPECT_EQ(EntryPhrase16(46).size(), 16u);
    EXPECT_EQ(EntryCommand(135).size(), 7u);
    EXPECT_EQ(EntryCommand(135, EntryCommandRole::OtherTry).size(), 16u);
    EXPECT_EQ(EntryCommand(95, EntryCommandRole::GatewayOpen).size(), 9u);
    EXPECT_TRUE(EntryCommand(1).empty());
    // The USB modules' switch commands are their main entry commands.
    for (const std::uint16_t code : {std::uint16_t{43}, std::uint16_t{87}, std::uint16_t{96},
                                     std::uint16_t{98}, std::uint16_t{130}}) {
        EXPECT_EQ(EntryCommand(code), UsbSwitchCommand(code)) << code;
        EXPECT_EQ(EntryCommand(code).size(), 13u) << code;
        EXPECT_TRUE(EntryCommand(code, EntryCommandRole::OtherTry).empty()) << code;
    }
}

// Every phrase a device hears under the one look-up: 47 and 48 (the shared
// phrase and their code's byte), 63 and 64 (sent without a speed word, so
// also under EntryPhrasePlain16), and code 19's older firmware.
TEST(EntryLookUps, EveryPhraseUnderItsLookUp) {
    for (const std::uint16_t code : {std::uint16_t{47}, std::uint16_t{48}}) {
        const std::string_view p = EntryPhrase16(code);
        ASSERT_EQ(p.size(), 16u) << code;
        EXPECT_EQ(p.substr(0, 15), EntryPhrase15Audio) << code;
        EXPECT_EQ(static_cast<std::uint8_t>(p[15]), code) << code;
        EXPECT_TRUE(EntryPhrasePlain16(code).empty()) << code;
    }
    for (const std::uint16_t code : {std::uint16_t{63}, std::uint16_t{64}}) {
        EXPECT_EQ(EntryPhrase16(code).size(), 16u) << code;
        EXPECT_EQ(EntryPhrase16(code), EntryPhrasePlain16(code)) << code;
    }
    EXPECT_NE(EntryPhrase16(63), EntryPhrase16(64));
    EXPECT_TRUE(EntryPhrase16(2).empty());
    EXPECT_TRUE(EntryPhrasePlain16(1).empty());

    EXPECT_EQ(OlderFirmwarePhrase16(19).size(), 16u);
    EXPECT_NE(OlderFirmwarePhrase16(19), EntryPhrase16(19));
    ASSERT_NE(OldestFirmwareName16(19), nullptr);
    EXPECT_NE(OldestFirmwareName16(19)->name, EntryName16(19)->name);
    EXPECT_TRUE(OlderFirmwarePhrase16(56).empty());
    EXPECT_EQ(OldestFirmwareName16(56), nullptr);
}

// The boot loaders' own texts of the generic path.
TEST(EntryLookUps, BootLoaderTexts) {
    EXPECT_FALSE(BootLoaderText(67).empty());
    EXPECT_FALSE(BootLoaderText(89).empty());
    EXPECT_NE(BootLoaderText(67), BootLoaderText(89));  // one model, two boot loaders
    EXPECT_TRUE(BootLoaderText(68).empty());
}

}  // namespace
}  // namespace isp::dc
