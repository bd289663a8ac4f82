#include <gtest/gtest.h>

#include "common/device_constants.h"
#include "common/hex_text.h"
#include "session/identify.h"
#include "session/steps.h"
#include "session_rig.h"

namespace isp::test {
namespace {

// Matches a whole frame, length included, at any place in the traffic; it proves that a frame was
// sent, not when or how often.
bool SentFrame(const Rig& rig, std::vector<std::uint8_t> msg) {
    return std::find(rig.dev.frames.begin(), rig.dev.frames.end(), msg) != rig.dev.frames.end();
}

// A keypad on layout 29636 whose firmware the file may replace.
struct Identification : ::testing::Test {
    // File and device start out equal at 1.01, flash included, so an unchanged rig is up to date
    // and each test's own change is what moves the result.
    Identification() { rig.Setup(29'636, 20, Tag("1.01")); }
    Rig rig;
};

// With equal versions the contents are compared too, and only then is the result code 5 without a
// question. The session keeps the boot loader version without its dot ("105"), while the log shows
// "1.05".
TEST_F(Identification, SameFirmwareIsUpToDate) {
    EXPECT_EQ(Identify(rig.env), IdentifyResult::UpToDate);
    EXPECT_EQ(rig.ctx.ExitCode, 5u);
    EXPECT_EQ(rig.ctx.session.IspVersion, "105");
    EXPECT_TRUE(rig.Logged("ISP module version"));
    EXPECT_TRUE(rig.Logged("1.05"));
    EXPECT_TRUE(rig.Logged("Program version in hardware"));
    EXPECT_TRUE(rig.Logged("Program version in file"));
    EXPECT_TRUE(rig.Logged("Comparing"));
    EXPECT_TRUE(rig.Logged("the same"));
    EXPECT_TRUE(rig.ui.messages.empty());
    EXPECT_EQ(rig.ctx.session.KeepAliveTicks, 8);
}

// One row of the decision table; the file stays at 1.01, so hwVersion alone sets which side is
// newer.
struct DecisionCase {
    const char* name;
    const char* hwVersion;
    bool flashDiffers;
    MsgAnswer answer;
    IdentifyResult result;
    std::uint32_t exitCode;
    const char* question;  // "" = none shown
    const char* status;    // a status word that must show
};

// Each row gets a fresh fixture, so a flash byte changed for one row can't reach the next.
class Decisions : public Identification, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(Decisions, FollowTheVersionsAndTheUser) {
    const DecisionCase& c = GetParam();
    rig.dev.tag = Tag(c.hwVersion);
    if (c.flashDiffers) rig.dev.flash[40 * 128] ^= 1;
    rig.ui.answers.push_back(c.answer);
    EXPECT_EQ(Identify(rig.env), c.result);
    EXPECT_EQ(rig.ctx.ExitCode, c.exitCode);
    if (std::string_view(c.question).empty()) {
        EXPECT_TRUE(rig.ui.messages.empty());
    } else {
        ASSERT_EQ(rig.ui.messages.size(), 1u);
        EXPECT_EQ(rig.ui.messages[0].text, c.question);
        // Under the system's text: the device and the two versions.
        EXPECT_EQ(rig.ui.messages[0].detail,
                  "Update Card CD-50 from " + std::string(c.hwVersion) +
                      " 2020-01-01 ENGLISH keypad to 1.01 2020-01-01 ENGLISH keypad ?");
    }
    if (*c.status) {
        EXPECT_TRUE(rig.Logged(c.status)) << c.status;
    }
}

// Against the file's 1.01, a device at 1.00 makes it newer and 1.05 makes it older. The exit code
// depends on the kind of question as well as the answer: No to a newer file leaves 4, No to an
// older one leaves 3, and Yes gives 4 in both cases.
INSTANTIATE_TEST_SUITE_P(
    Table, Decisions,
    ::testing::Values(
        DecisionCase{"NewerFileYes", "1.00", false, MsgAnswer::Yes, IdentifyResult::Program, 4,
                     "Continue ?", "Program version in file"},
        DecisionCase{"NewerFileNo", "1.00", false, MsgAnswer::No, IdentifyResult::Refused, 4,
                     "Continue ?", ""},
        DecisionCase{"SameVersionOtherContent", "1.01", true, MsgAnswer::Yes,
                     IdentifyResult::Program, 4, "Continue ?", "new"},
        DecisionCase{"OlderFileRefused", "1.05", false, MsgAnswer::No, IdentifyResult::Refused, 3,
                     "Firmware version in file is older than in device.\n\nContinue ?", ""},
        DecisionCase{"OlderFileAccepted", "1.05", false, MsgAnswer::Yes, IdentifyResult::Program, 4,
                     "Firmware version in file is older than in device.\n\nContinue ?", ""}),
    [](const auto& p) { return std::string(p.param.name); });

// Uses the older-file case, which otherwise asks with a warning; here no answer is queued and
// programming goes ahead.
TEST_F(Identification, AutomaticModeAsksNothing) {
    rig.dev.tag = Tag("1.05");
    rig.ctx.session.AutoMode = true;
    EXPECT_EQ(Identify(rig.env), IdentifyResult::Program);
    EXPECT_TRUE(rig.ui.messages.empty());
}

// The file is for code 20 and the device reports 21. The file is also newer, so the refusal comes
// from the codes and not from the versions.
TEST_F(Identification, DifferentDeviceCodesConflict) {
    MakeImage(rig.ctx.loader, rig.ctx.session, 29'636, Tag("1.01", 1, 3, 20), 20);
    rig.dev.tag = Tag("1.00", 1, 3, 21);
    EXPECT_EQ(Identify(rig.env), IdentifyResult::Refused);
    EXPECT_EQ(rig.ctx.ExitCode, 3u);
    EXPECT_TRUE(rig.Logged("Versions conflict !!!"));
    EXPECT_TRUE(rig.Logged("Hardware"));
    EXPECT_TRUE(rig.Logged("Firmware for"));
}

// The listed hardware/firmware pairs decide before "another code, another
// device": boards that take each other's firmware (without the language
// check), the serial-number board keeping its block or getting a new one,
// and the two cards of which one takes the other's firmware.
TEST(CodePairs, ListedPairsDecideBeforeTheCodesDiffer) {
    enum class Serial { Untouched, Kept, New };
    struct Case {
        std::uint16_t hw, file;
        IdentifyResult result;  // with another language on the device
        const char* line;       // a line that must show ("" = none)
        Serial serial;
    };
    using R = IdentifyResult;
    const std::vector<Case> cases{
        {76, 111, R::Program, "", Serial::Untouched},
        {111, 76, R::Program, "", Serial::Untouched},
        {120, 119, R::Program, "", Serial::Untouched},
        {119, 120, R::Program, "", Serial::Untouched},
        {110, 44, R::Program, "", Serial::Untouched},
        {44, 110, R::Program, "", Serial::New},
        {110, 110, R::LanguageConflict, "", Serial::Kept},
        {15, 14, R::Refused, "Versions conflict !!!", Serial::Untouched},
        {14, 15, R::LanguageConflict, "Overriding ORVE Dravo by ORVE kel !!!", Serial::Untouched},
        {140, 135, R::LanguageConflict, "", Serial::Untouched},
        {135, 140, R::Refused, "Versions conflict !!!", Serial::Untouched},
        {111, 77, R::Refused, "Versions conflict !!!", Serial::Untouched},
    };
    constexpr std::size_t kBlock = 0xFF78;  // the image's serial-number block
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hw) + "/" + std::to_string(c.file));
        Rig rig;
        rig.Setup(29'636, c.file, Tag("1.01", 0, 3, c.file));
        auto hwTag = Tag("1.00", 1, 3, c.hw);
        for (std::size_t i = 56; i < 64; ++i) hwTag[i] = static_cast<std::uint8_t>(0xA0 + i);
        rig.dev.tag = hwTag;
        // The modules from 134 on report their code with the boot loader's version.
        if (c.hw >= 134) rig.dev.versionReply = VersionW("1.05", static_cast<std::uint8_t>(c.hw));
        const std::vector<std::uint8_t> before(rig.ctx.loader.FirmwareImage.begin() + kBlock,
                                               rig.ctx.loader.FirmwareImage.begin() + kBlock + 8);
        for (int i = 0; i < 3; ++i) rig.ui.answers.push_back(MsgAnswer::Yes);
        EXPECT_EQ(Identify(rig.env), c.result);
        if (*c.line) {
            EXPECT_TRUE(rig.Logged(c.line)) << c.line;
        }
        EXPECT_EQ(rig.Logged("Versions conflict !!!"), c.result == R::Refused);
        const std::vector<std::uint8_t> after(rig.ctx.loader.FirmwareImage.begin() + kBlock,
                                              rig.ctx.loader.FirmwareImage.begin() + kBlock + 8);
        const std::vector<std::uint8_t> deviceBlock(hwTag.begin() + 56, hwTag.end());
        switch (c.serial) {
            case Serial::Untouched:
                EXPECT_EQ(after, before);
                break;
            case Serial::Kept:
                EXPECT_EQ(after, deviceBlock);
                break;
            case Serial::New:
                EXPECT_NE(after, before);
                EXPECT_NE(after, deviceBlock);
                break;
        }
    }
}

// A fingerprint record (an untagged classic image) on either side: board 44
// takes only firmware of its own leading version digit, board 45 none at all;
// other boards and tagged records are not held to either rule.
TEST(CodePairs, FingerprintRulesOfTheTwoMainBoards) {
    struct Case {
        std::uint16_t code;
        TagKind hwKind, fileKind;
        const char *hw, *file;
        bool conflict;
    };
    const TagKind F = TagKind::Fingerprint, T = TagKind::Tagged;
    const std::vector<Case> cases{
        {44, F, F, "1.00 12MHz", "1.05 12MHz", false},
        {44, F, F, "1.00 12MHz", "2.01 12MHz", true},
        {44, F, T, "1.00 12MHz", "2.01 2020-01-01", true},
        {44, T, F, "2.01 2020-01-01", "2.00 12MHz", false},
        {44, T, T, "1.00 2020-01-01", "2.01 2020-01-01", false},
        {45, F, F, "1.00 12MHz", "1.00 12MHz", true},
        {45, T, F, "1.00 2020-01-01", "1.00 12MHz", true},
        {45, T, T, "1.00 2020-01-01", "2.01 2020-01-01", false},
        {4, F, F, "1.00 12MHz", "2.01 12MHz", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.hw + " / " + c.file);
        Rig rig;
        rig.Setup(29'636, c.code, Tag("1.01", 1, 3, c.code));
        SessionState& s = rig.ctx.session;
        s.AutoMode = true;
        s.HwVersion = MakeVersionRecord(static_cast<std::uint8_t>(c.code), c.hwKind, c.hw);
        s.HwDeviceCode = c.code;
        rig.ctx.loader.FileVersion =
            MakeVersionRecord(static_cast<std::uint8_t>(c.code), c.fileKind, c.file);
        rig.ctx.loader.FileDeviceCode = c.code;
        s.HwClock24 = s.FileClock24 = false;
        const AgeResult r = CheckConflictAndAge(rig.env, Tag("1.00", 1, 3, c.code));
        EXPECT_EQ(r.verdict == AgeVerdict::Conflict, c.conflict);
        EXPECT_EQ(rig.Logged("Versions conflict !!!"), c.conflict);
    }
}

// Same mismatch as in the test before, but the flag lets the pass go on to the ordinary version
// decision, for which a Yes is queued.
TEST_F(Identification, ConflictOverrideGoesOn) {
    MakeImage(rig.ctx.loader, rig.ctx.session, 29'636, Tag("1.01", 1, 3, 20), 20);
    rig.dev.tag = Tag("1.00", 1, 3, 21);
    rig.ctx.session.ConflictOverride = true;
    rig.ui.answers.push_back(MsgAnswer::Yes);
    EXPECT_EQ(Identify(rig.env), IdentifyResult::Program);
}

// File language 0 meets device language 1. The queued Yes doesn't help, and the exit code is 4 as
// for an accepted update, so callers must look at the result to tell the two apart.
TEST_F(Identification, LanguageConflictUnlessServiceMarker) {
    MakeImage(rig.ctx.loader, rig.ctx.session, 29'636, Tag("1.01", 0), 20);
    rig.dev.tag = Tag("1.00", 1);
    rig.ui.answers.push_back(MsgAnswer::Yes);
    EXPECT_EQ(Identify(rig.env), IdentifyResult::LanguageConflict);
    EXPECT_EQ(rig.ctx.ExitCode, 4u);

    // A second rig, filled by hand with the same language pair; the marker is set before Identify
    // and turns the conflict into a normal update.
    Rig marked;
    MakeImage(marked.ctx.loader, marked.ctx.session, 29'636, Tag("1.01", 0), 20);
    marked.ctx.link.ImageLayout = 29'636;
    marked.dev.flash.assign(marked.ctx.loader.FirmwareImage.begin(),
                            marked.ctx.loader.FirmwareImage.end());
    marked.dev.versionReply = VersionW("1.05", 0);
    marked.dev.tag = Tag("1.00", 1);
    marked.ctx.loaderInputs.testModeMarker = true;
    marked.ui.answers.push_back(MsgAnswer::Yes);
    EXPECT_EQ(Identify(marked.env), IdentifyResult::Program);
}

// Different numbers alone are no conflict: 2 goes with 3 but not with 9.
TEST(Languages, PairsThatDoNotConflict) {
    EXPECT_FALSE(LanguagesConflict(255, 0));
    EXPECT_FALSE(LanguagesConflict(2, 3));
    EXPECT_FALSE(LanguagesConflict(15, 9));
    EXPECT_TRUE(LanguagesConflict(1, 0));
    EXPECT_TRUE(LanguagesConflict(2, 9));
}

// A zero word is accepted with version 1.05 but not with 5.00. The session then ends with the
// frame F4 and a cleared countdown instead of going on to the firmware versions.
TEST_F(Identification, LoaderFiveWithoutCodeIsIncorrect) {
    rig.dev.versionReply = VersionW("5.00", 0);
    EXPECT_EQ(Identify(rig.env), IdentifyResult::EndSession);
    EXPECT_TRUE(rig.Logged("5.00 incorrect"));
    EXPECT_TRUE(SentFrame(rig, {0xF4}));
    EXPECT_EQ(rig.ctx.session.WaitCountdownMs, 0u);
    EXPECT_EQ(rig.ctx.ExitCode, 3u);
}

TEST_F(Identification, LoaderFiveWithoutARegionRecordIsIncorrect) {
    rig.dev.versionReply = VersionW("5.00", 20);  // 0xDD is answered '+' only
    EXPECT_EQ(Identify(rig.env), IdentifyResult::EndSession);
    EXPECT_TRUE(rig.Logged("5.00 incorrect"));
    EXPECT_TRUE(SentFrame(rig, {0xF4}));
    // The bare '+' doesn't count as a record, so the request is repeated and given up after eight
    // tries.
    EXPECT_EQ(
        std::count(rig.dev.frames.begin(), rig.dev.frames.end(), std::vector<std::uint8_t>{0xDD}),
        8);
    EXPECT_EQ(rig.ctx.ExitCode, 3u);
}

// The limit needs both a region text and a version below it: 6.14 passes while the text is empty
// and is refused once it is set, and 6.15 itself passes with the text still in place.
TEST_F(Identification, MinimumVersionOnlyWithARegion) {
    MakeImage(rig.ctx.loader, rig.ctx.session, 29'636, Tag("6.14"), 19);
    EXPECT_FALSE(RefuseBelowMinimum(rig.env));
    rig.ctx.session.RegionText = "0100000000000000 = G";
    EXPECT_TRUE(RefuseBelowMinimum(rig.env));
    EXPECT_TRUE(rig.Logged("Firmware for this device can not be downgraded below version 6.15"));
    EXPECT_TRUE(SentFrame(rig, {0xF4}));
    MakeImage(rig.ctx.loader, rig.ctx.session, 29'636, Tag("6.15"), 19);
    EXPECT_FALSE(RefuseBelowMinimum(rig.env));
}

TEST_F(Identification, VersionReplyNeedsThreeEqualInARow) {
    rig.dev.versionReply = VersionW("1.05", 0x31);
    // The queued replies go out first, then versionReply repeats. The 1.06 restarts the run:
    // counting equal replies in total would already stop at the fourth query, so six proves they
    // must be consecutive.
    rig.dev.versionReplies = {VersionW("1.05", 0x31), VersionW("1.05", 0x31),
                              VersionW("1.06", 0x31)};
    rig.ctx.session.DeviceCode = 20;
    const auto r = QueryIspVersion(rig.env);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->word, 0x31);
    EXPECT_EQ(r->reply.at1(5), '5');
    // Two equal, one different, then three equal: six queries.
    EXPECT_EQ(
        std::count(rig.dev.frames.begin(), rig.dev.frames.end(), std::vector<std::uint8_t>{'Y'}),
        6);
}

// The check also rewrites the reply it accepts, so callers must read the buffer afterwards and not
// expect the received bytes.
TEST(IspReply, Shapes) {
    // The short form is three digits and their sum: 0x31 + 0x30 + 0x33 = 0x94. Once accepted, its
    // first character becomes '-'.
    ShortString old("103\x94");
    EXPECT_TRUE(ValidIspReply(old));
    EXPECT_EQ(old.at1(1), '-');
    ShortString badSum("W1.05\x31\x01");
    EXPECT_FALSE(ValidIspReply(badSum));
    std::string v = "V1.05";
    // Built from a character list because a plain literal would end at the leading zero byte. ED
    // and CB are the complements of 12 and 34; after the check, positions 8 and 10 hold 00 and FF,
    // still a complementary pair.
    v += std::string{
        '\x00', '\x31', '\x12', '\x34', static_cast<char>(0xED), static_cast<char>(0xCB)};
    ShortString pairs(v);
    EXPECT_TRUE(ValidIspReply(pairs));
    EXPECT_EQ(pairs.byte1(8), 0x00);
    EXPECT_EQ(pairs.byte1(10), 0xFF);
    ShortString noDigit("vX.05\x00");
    EXPECT_FALSE(ValidIspReply(noDigit));
}

TEST_F(Identification, OldLoaderReplyIsBelowEveryThreshold) {
    rig.dev.versionReply = {'1', '0', '3', 0x94};
    rig.ui.answers.push_back(MsgAnswer::Yes);
    rig.dev.tag = Tag("1.00");
    EXPECT_EQ(Identify(rig.env), IdentifyResult::Program);
    // These are characters 2, 4 and 5 of the reply, the places that give "105" for "W1.05". The
    // four-byte reply has '0' and its sum byte there and nothing at the fifth, hence the zero.
    // Starting with '0', the text sorts below any version that starts with '1'.
    EXPECT_EQ(rig.ctx.session.IspVersion, std::string({'0', '\x94', '\0'}));
    EXPECT_LT(rig.ctx.session.IspVersion, "103");
}

// Without a single reply the query gives up after nine requests, and the pass ends as
// SkipToRecord, not as EndSession.
TEST_F(Identification, SilentLoaderEndsThePassWithoutClosing) {
    rig.dev.versionReply.clear();
    EXPECT_EQ(Identify(rig.env), IdentifyResult::SkipToRecord);
    EXPECT_EQ(
        std::count(rig.dev.frames.begin(), rig.dev.frames.end(), std::vector<std::uint8_t>{'Y'}),
        9);
    EXPECT_EQ(rig.ctx.ExitCode, 3u);
}

// Nobody presses Stop here: after twenty failed reads the code sets StopRequested itself, which
// keeps an unattended session from reading forever.
TEST_F(Identification, UnreadableHardwareVersionEndsTheSessionInsteadOfWaitingForStop) {
    rig.ctx.session.AutoMode = true;
    rig.dev.badTagCheck = true;
    EXPECT_EQ(Identify(rig.env), IdentifyResult::EndSession);
    EXPECT_TRUE(rig.ctx.session.StopRequested);
    EXPECT_EQ(
        std::count(rig.dev.frames.begin(), rig.dev.frames.end(), std::vector<std::uint8_t>{'W'}),
        20);
    EXPECT_EQ(rig.ctx.ExitCode, 3u);
}

// Codes 44 and 110 differ but don't conflict; instead Identify writes a new block into the file
// image in memory before programming.
TEST(SerialBlock, CodeFortyFourGetsANewBlockForOneHundredTen) {
    Rig rig;
    rig.Setup(118'340, 110, Tag("1.01", 1, 3, 110));
    rig.dev.tag = Tag("1.00", 1, 3, 44);
    // The bytes run from 0x10 to 0x1B, so a value found in the block tells which one it came from:
    // 0x10, 0x17 and 0x12 match bytes 0, 7 and 2.
    for (std::uint8_t i = 0; i < 12; ++i) rig.ctx.session.SessionId[i] = 0x10 + i;
    rig.ui.answers.push_back(MsgAnswer::Yes);
    EXPECT_EQ(Identify(rig.env), IdentifyResult::Program);
    const auto* block = rig.ctx.loader.FirmwareImage.data() + 0xFF78;
    EXPECT_EQ(block[2], 0x10);
    EXPECT_EQ(block[3], 0x17);
    EXPECT_EQ(block[4], 0x12);
    std::string shown;
    for (int i = 0; i < 8; ++i) shown += (i ? "-" : "") + HexByte(block[i]);
    EXPECT_TRUE(rig.Logged("SN"));
    EXPECT_TRUE(rig.Logged(shown)) << shown;
}

TEST(SerialBlock, CodeOneHundredTenKeepsItsOwnBlock) {
    Rig rig;
    rig.Setup(118'340, 110, Tag("1.01", 1, 3, 110));
    rig.dev.tag = Tag("1.00", 1, 3, 110);
    // Gives the last eight tag bytes the values D8 to DF, a pattern that can only reach the file
    // image by being copied from the device.
    for (std::size_t i = 56; i < 64; ++i) rig.dev.tag[i] = static_cast<std::uint8_t>(0xA0 + i);
    rig.ui.answers.push_back(MsgAnswer::Yes);
    EXPECT_EQ(Identify(rig.env), IdentifyResult::Program);
    EXPECT_TRUE(std::equal(rig.dev.tag.begin() + 56, rig.dev.tag.end(),
                           rig.ctx.loader.FirmwareImage.begin() + 0xFF78));
}

TEST(HeadTagLayouts, OptionRegistersAreChecked) {
    Rig rig;
    rig.Setup(57'348, 20, Tag("1.01"));
    EXPECT_EQ(Identify(rig.env), IdentifyResult::UpToDate);
    EXPECT_TRUE(rig.Logged("Option registers"));
    EXPECT_TRUE(SentFrame(rig, {'8', 0x56}));
    EXPECT_TRUE(SentFrame(rig, {'6', 0xAE}));

    Rig wrong;
    wrong.Setup(57'348, 20, Tag("1.01"));
    // Firmware and file still match, so the option reply alone turns UpToDate into SkipToRecord.
    wrong.dev.optionReply = {5, 0x00, 0x82};
    EXPECT_EQ(Identify(wrong.env), IdentifyResult::SkipToRecord);
    EXPECT_TRUE(wrong.Logged("(0x05, 0x00, 0x82)  ?"));
    EXPECT_EQ(wrong.ctx.session.WaitCountdownMs, 0u);
}

TEST(ClassicLayouts, KeyStepAndSpeedIncrease) {
    Rig rig;
    rig.Setup(32'772, 2, Tag("1.01"));
    rig.dev.versionReply = VersionW("1.06", 0);
    EXPECT_EQ(Identify(rig.env), IdentifyResult::UpToDate);
    // The key frame is '(' and eight bytes. The test holds them to their sum modulo 256, not to
    // fixed values.
    const auto key = std::find_if(rig.dev.frames.begin(), rig.dev.frames.end(),
                                  [](const auto& f) { return f.size() == 9 && f[0] == '('; });
    ASSERT_NE(key, rig.dev.frames.end());
    std::uint8_t sum = 0;
    for (std::size_t i = 1; i < 9; ++i) sum = static_cast<std::uint8_t>(sum + (*key)[i]);
    EXPECT_EQ(sum, dc::ClassicKeySum32772);
    // The very next frame must repeat the key inverted, for example 5A as A5; another frame in
    // between fails the test.
    const auto& complement = *(key + 1);
    ASSERT_EQ(complement[0], 'T');
    for (std::size_t i = 1; i < 9; ++i)
        EXPECT_EQ(complement[i], static_cast<std::uint8_t>(~(*key)[i]));
    // Code 2 asks for 0xFFF3 and runs on at 57600 bit/s.
    EXPECT_TRUE(SentFrame(rig, {':', 0xF3, 0xFF}));
    EXPECT_TRUE(rig.Logged("Increase RS speed"));
    EXPECT_EQ(rig.line.Baud(), 57'600u);
}

// A missing third part is filled in as ".000" and the text after the date is dropped, so 1.03 and
// 1.03.000 count as the same version and 1.03.001 as newer.
TEST(Records, NormalisedVersionsCompareAcrossFormats) {
    const ShortString hw = MakeVersionRecord(0, TagKind::Tagged, "1.03 2010-05-11 text");
    const ShortString file = MakeVersionRecord(0, TagKind::Tagged, "1.03.001 2010-06-01 text");
    EXPECT_EQ(NormalisedVersion(hw), "1.03.000 2010-05-11");
    EXPECT_LT(NormalisedVersion(hw), NormalisedVersion(file));
    EXPECT_EQ(PlaceholderRecord(0x31).size(), 50u);
}

}  // namespace
}  // namespace isp::test
