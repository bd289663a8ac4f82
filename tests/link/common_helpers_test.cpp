// The plain helpers the link shares with other layers: checks, hex text and
// the question with an automatic-answer counter.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "common/check_sums.h"
#include "common/confirm.h"
#include "common/hex_text.h"
#include "link/byte_buffer.h"
#include "link/sha256.h"
#include "tests/support/scripted_ui.h"

namespace isp {
namespace {

TEST(Checks, Crc32Mpeg2CheckValue) {
    EXPECT_EQ(Crc32(AsBytes("123456789")), 0x0376E6E7u);
    EXPECT_EQ(Crc32({}), 0xFFFFFFFFu);
}

TEST(Checks, TwoByteCheckSteps) {
    // Worked by hand: from 0x31, 0xF7 over 0x01 then 0x00.
    CheckPair p = kLoaderCheckSeed;
    TwoByteCheck(p, 0x01);
    EXPECT_EQ(p, (CheckPair{0x6C, 0xA6}));
    TwoByteCheck(p, 0x00);
    EXPECT_EQ(p, (CheckPair{0xE1, 0x02}));
}

TEST(HexText, DigitsAndParsing) {
    EXPECT_EQ(HexByte(0x2D), "2D");
    EXPECT_EQ(HexByte(0x0A), "0A");
    EXPECT_EQ(HexDigits(0x1234ABCD, 3), "BCD");
    EXPECT_EQ(HexDigits(0x5, 4), "0005");
    struct Case {
        const char* text;
        std::optional<std::uint16_t> value;
    };
    for (const Case& c :
         {Case{"0", 0}, Case{"00FF", 0xFF}, Case{"FFFF", 0xFFFF}, Case{"0000FFFF", 0xFFFF},
          Case{"10000", std::nullopt}, Case{"ff", std::nullopt}, Case{"1G", std::nullopt},
          Case{" 1", std::nullopt}, Case{"", std::nullopt}})
        EXPECT_EQ(ParseHex(c.text), c.value) << c.text;
}

TEST(Confirm, CounterAnswersSilentlyAndYesArmsIt) {
    ScriptedUi ui;
    SessionState s;
    const auto ask = [&](ConfirmKind k) {
        return Confirm(ui, s, "Error - try again ?", k, ConfirmCounter::CommandRetry);
    };
    ui.answers = {MsgAnswer::Yes};
    EXPECT_TRUE(ask(ConfirmKind::YesNo));
    EXPECT_EQ(s.ConfirmCounters[0], 3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ask(ConfirmKind::YesNo));
    EXPECT_EQ(ui.messages.size(), 1u);
    EXPECT_FALSE(ask(ConfirmKind::YesNo));  // the script has no more answers: No
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[1].kind, MsgKind::Confirmation);
    EXPECT_EQ(ui.messages[1].buttons, MsgButtons::YesNo);
}

TEST(Confirm, KindsAndYesToAll) {
    struct Case {
        ConfirmKind kind;
        MsgAnswer answer;
        bool result;
        std::uint8_t counterAfter;
        MsgKind box;
        MsgButtons buttons;
    };
    for (const Case& c : {Case{ConfirmKind::Information, MsgAnswer::Ok, false, 0,
                               MsgKind::Information, MsgButtons::Ok},
                          Case{ConfirmKind::WarningYesNo, MsgAnswer::Yes, true, 3, MsgKind::Warning,
                               MsgButtons::YesNo},
                          Case{ConfirmKind::YesNoAll, MsgAnswer::Yes, true, 0,
                               MsgKind::Confirmation, MsgButtons::YesNoYesToAll},
                          Case{ConfirmKind::WarningYesNoAll, MsgAnswer::YesToAll, true, 130,
                               MsgKind::Warning, MsgButtons::YesNoYesToAll}}) {
        ScriptedUi ui;
        SessionState s;
        ui.answers = {c.answer};
        EXPECT_EQ(Confirm(ui, s, "Continue ?", c.kind, ConfirmCounter::Continue), c.result);
        EXPECT_EQ(s.ConfirmCounters[7], c.counterAfter);
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_EQ(ui.messages[0].kind, c.box);
        EXPECT_EQ(ui.messages[0].buttons, c.buttons);
        for (std::size_t i = 0; i < s.ConfirmCounters.size(); ++i)
            if (i != 7) {
                EXPECT_EQ(s.ConfirmCounters[i], 0);
            }
    }
}

// Automatic mode shows nothing: each question counts as Yes once per Program
// command (kinds 1 and 2 arm the counter, as a Yes in the box does) and as
// No after that, so a dead line cannot hold a production run.
TEST(Confirm, AutomaticModeNeverWaits) {
    struct Case {
        ConfirmKind kind;
        std::vector<bool> answers;  // of consecutive asks
    };
    const std::vector<Case> cases{
        {ConfirmKind::YesNo, {true, true, true, true, false, false}},
        {ConfirmKind::WarningYesNo, {true, true, true, true, false}},
        {ConfirmKind::YesNoAll, {true, false, false}},
        {ConfirmKind::WarningYesNoAll, {true, false}},
        {ConfirmKind::Information, {false, false}},
    };
    for (const Case& c : cases) {
        ScriptedUi ui;
        ui.answers = {MsgAnswer::Yes, MsgAnswer::Yes};  // never asked
        SessionState s;
        s.AutoMode = true;
        std::vector<bool> got;
        for (std::size_t i = 0; i < c.answers.size(); ++i)
            got.push_back(
                Confirm(ui, s, "Error - try again ?", c.kind, ConfirmCounter::CommandRetry));
        EXPECT_EQ(got, c.answers) << static_cast<int>(c.kind);
        EXPECT_TRUE(ui.messages.empty()) << static_cast<int>(c.kind);
        // The other questions keep their own automatic Yes.
        EXPECT_TRUE(Confirm(ui, s, "Continue ?", c.kind, ConfirmCounter::Continue) ||
                    c.kind == ConfirmKind::Information);
    }
}

// The last question answered No is kept for the record of why a session
// ended (also the No an automatic run counts); an information never counts.
TEST(Confirm, TheQuestionAnsweredNoIsKept) {
    ScriptedUi ui;
    ui.answers = {MsgAnswer::Yes, MsgAnswer::Ok, MsgAnswer::No};
    SessionState s;
    EXPECT_TRUE(Confirm(ui, s, "Continue ?", ConfirmKind::YesNoAll, ConfirmCounter::Continue));
    EXPECT_FALSE(Confirm(ui, s, "No expander was found.", ConfirmKind::Information,
                         ConfirmCounter::ExpanderQuestion));
    EXPECT_EQ(s.DeclinedQuestion, -1);
    EXPECT_FALSE(
        Confirm(ui, s, "Older version ?", ConfirmKind::YesNo, ConfirmCounter::OlderFirmware));
    EXPECT_EQ(s.DeclinedQuestion, static_cast<int>(ConfirmCounter::OlderFirmware));
    SessionState a;
    a.AutoMode = true;
    EXPECT_TRUE(
        Confirm(ui, a, "Error - try again ?", ConfirmKind::YesNoAll, ConfirmCounter::CommandRetry));
    EXPECT_EQ(a.DeclinedQuestion, -1);
    EXPECT_FALSE(
        Confirm(ui, a, "Error - try again ?", ConfirmKind::YesNoAll, ConfirmCounter::CommandRetry));
    EXPECT_EQ(a.DeclinedQuestion, static_cast<int>(ConfirmCounter::CommandRetry));
}

// The digest that names a firmware image in the records: FIPS 180-4's own
// examples, through whichever library the platform has.
TEST(Sha256, PublishedExamples) {
    const std::string abc = "abc";
    const auto d = Sha256(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()));
    ASSERT_TRUE(d);
    EXPECT_EQ(HexDigest(*d), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const auto empty = Sha256({});
    ASSERT_TRUE(empty);
    EXPECT_EQ(HexDigest(*empty),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace isp
