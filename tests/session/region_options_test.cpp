// The region record and the option registers, against small device models
// on the session rig (fake clock, in-memory line).
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common/check_sums.h"
#include "common/confirm.h"
#include "common/device_constants.h"
#include "link/exchange.h"
#include "session/identify.h"
#include "session/option_registers.h"
#include "session/programming.h"
#include "session/region.h"
#include "session/steps.h"
#include "session_rig.h"

namespace isp::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Counts recorded frames equal to msg byte for byte, so a frame with the same command and a
// different payload is not counted.
int Frames(const Rig& rig, const Bytes& msg) {
    return static_cast<int>(std::count(rig.dev.frames.begin(), rig.dev.frames.end(), msg));
}

// Matches on the first byte and the total length. Option tests rely on the length to tell the two
// 8-bit groups apart, e.g. a '3' frame has 8 bytes for group L and 15 for group S.
int FramesStartingWith(const Rig& rig, std::uint8_t first, std::size_t size) {
    return static_cast<int>(std::count_if(
        rig.dev.frames.begin(), rig.dev.frames.end(),
        [&](const Bytes& f) { return !f.empty() && f[0] == first && f.size() == size; }));
}

// Raises Stop (as the Stop button does) once `ms` of fake time have passed.
void StopAfter(Rig& rig, std::uint32_t ms) {
    // The time counts from this call, not from the start of the fake clock. The unsigned
    // subtraction below stays right even if the tick count wraps.
    const std::uint32_t start = rig.clock.TickMs();
    // The flag is raised from the message pump, so the code under test notices Stop only if it
    // pumps messages while it waits. The lambda holds the rig by reference, so the rig must
    // outlive its pump callback.
    rig.pump.OnMessages([&rig, start, ms] {
        if (rig.clock.TickMs() - start >= ms) rig.ctx.session.StopRequested = true;
    });
}

// Builds the record with the production parser instead of by hand. The result is dereferenced
// unchecked, so hex must be 16 upper case hex digits or one of the letters the parser accepts.
std::string Record(std::string_view hex) {
    return *RegionRecordOfParameter("REG=" + std::string(hex) + "=");
}

// ---- Region records and parameters ----

TEST(RegionRecords, PatternsTextAndLetter) {
    struct Case {
        std::string record;
        std::string text;
        std::uint8_t letter;
    };
    const std::string ff = Record("FFFFFFFFFFFFFFFF");
    std::string noEnd = Record("0100000000000000");
    // A record ends in 0xAA. Changing just that byte shows that the end mark is checked as well as
    // the "REG" at the front.
    noEnd.back() = 0x55;
    const Case cases[] = {
        {Record("0100000000000000"), "0100000000000000 = G", 'G'},
        {Record("FEFFFFFF00000000"), "FEFFFFFF00000000 = N", 'N'},
        {Record("00000000FFFFFFFF"), "00000000FFFFFFFF = J", 'J'},
        {Record("0123456789ABCDEF"), "0123456789ABCDEF", '?'},
        {ff, "", 0},                              // no region set: nothing shown
        {noEnd, "", 0},                           // not a region record
        {"REG" + std::string(8, '\x01'), "", 0},  // cut short
        {"XYZ" + ff.substr(3), "", 0},
    };
    for (const Case& c : cases) {
        const RegionView v = ViewRegion(c.record);
        EXPECT_EQ(v.text, c.text) << c.text;
        EXPECT_EQ(v.letter, c.letter) << c.text;
    }
}

TEST(RegionRecords, CommandLineParameters) {
    struct Case {
        const char* parameter;
        const char* hex;  // nullptr: not valid
    };
    const Case cases[] = {
        {"REG=G=", "0100000000000000"},
        {"REG=N=", "FEFFFFFF00000000"},
        {"REG=J=", "00000000FFFFFFFF"},
        {"REG=0123456789ABCDEF=", "0123456789ABCDEF"},
        {"REG=g=", nullptr},                  // shortcuts are upper case
        {"REG=0100000000000000=X", nullptr},  // nothing may follow the '='
        {"REG=0100000000000000", nullptr},    // no closing '='
        {"REG=0123456789abcdef=", nullptr},   // hex digits are upper case
        {"REG=012345678=ABCDEF=", nullptr},
        {"REG=G=X", nullptr},
        {"reg=G=", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const auto r = RegionRecordOfParameter(c.parameter);
        if (c.hex == nullptr) {
            EXPECT_FALSE(r) << c.parameter;
            continue;
        }
        // ASSERT rather than EXPECT, because the lines below dereference the optional.
        ASSERT_TRUE(r) << c.parameter;
        // Twelve bytes: "REG", the eight region bytes and the closing 0xAA.
        ASSERT_EQ(r->size(), 12u);
        EXPECT_EQ(r->substr(0, 3), "REG");
        EXPECT_EQ(static_cast<std::uint8_t>(r->back()), 0xAA);
        // Goes back from record to text. The cut to 16 characters drops a " = G" style suffix, so
        // letter shortcuts and full hex compare alike: "REG=G=" gives "0100000000000000 = G", of
        // which the hex part is kept.
        EXPECT_EQ(ViewRegion(*r).text.substr(0, 16), c.hex) << c.parameter;
    }
}

// ---- Region read and write during identification ----

// A boot loader 5.00 that keeps a region record behind a challenge.
struct RegionDevice {
    // Must hold at least one entry before the first read, since Answer takes the front without
    // looking at the size. An empty string stands for a device that stays silent.
    std::deque<std::string> answers;  // region answers, the last one repeats
    std::uint32_t challenge = 0x1234'5678;
    bool acceptsWrites = true;
    int reads = 0, writes = 0;
    // The unlock words received, in order and whether accepted or not, so that a test can check
    // what a refused write carried.
    std::vector<std::uint32_t> responses;

    // Plugged into the rig as its custom handler. It claims the two region frames by their length
    // and returns nullopt for the rest, which leaves them to the rig's own replies.
    std::optional<Bytes> Answer(const Bytes& m) {
        if (m.size() == 1 && m[0] == dc::RegionCommand) {
            ++reads;
            // Copied before the pop, which would destroy the string. The last entry stays in
            // place, so {g, g, n} answers g, g, n, n, n and so on.
            const std::string r = answers.front();
            if (answers.size() > 1) answers.pop_front();
            return Bytes(r.begin(), r.end());
        }
        // A write is the command byte, the 12-byte record at 1 to 12 and the unlock word at 13 to
        // 16, high byte first.
        if (m.size() == 17 && m[0] == dc::RegionCommand) {
            ++writes;
            const std::uint32_t response = std::uint32_t{m[13]} << 24 | std::uint32_t{m[14]} << 16 |
                                           std::uint32_t{m[15]} << 8 | m[16];
            responses.push_back(response);
            // Checked against the challenge in force before this write, so the comparison must
            // come before the challenge moves on. An accepted record replaces the whole queue, and
            // later reads then return what was written.
            if (acceptsWrites && response == dc::RegionUnlock(challenge))
                answers = {std::string(m.begin() + 1, m.begin() + 13)};
            // Moves on after refused writes too, wrapping at 32 bits. The reply carries the new
            // value, which is how a tool that began with a wrong challenge can get the next write
            // through.
            challenge = challenge * 1'103'515'245u + 12'345u;
            return Bytes{static_cast<std::uint8_t>(challenge >> 24),
                         static_cast<std::uint8_t>(challenge >> 16),
                         static_cast<std::uint8_t>(challenge >> 8),
                         static_cast<std::uint8_t>(challenge)};
        }
        return std::nullopt;
    }
};

// Kept apart from the fixture so that table tests can build a fresh bench for each case, with no
// session state, exit code or counters left from the case before.
struct RegionBench {
    // A device of `code` whose boot loader 5.00 reports the code, holding the
    // same firmware as the file (tagged `version`).
    void Prepare(std::uint16_t code, const char* version = "6.20") {
        rig.Setup(29'636, code, Tag(version));
        rig.dev.versionReply = VersionW("5.00", static_cast<std::uint8_t>(code));
        // The handler keeps a pointer to this bench, so the bench must not be copied or moved once
        // prepared.
        rig.dev.custom = [this](const Bytes& m) { return device.Answer(m); };
    }
    Rig rig;
    RegionDevice device;
};
struct Region : ::testing::Test, RegionBench {};

TEST_F(Region, LetterGoesIntoTheUpToDateExitCode) {
    struct Case {
        std::string record;
        std::uint8_t letter;
        const char* shown;
    };
    const Case cases[] = {
        {Record("0100000000000000"), 'G', "5.00 / 0100000000000000 = G"},
        {Record("FEFFFFFF00000000"), 'N', "5.00 / FEFFFFFF00000000 = N"},
        {Record("00000000FFFFFFFF"), 'J', "5.00 / 00000000FFFFFFFF = J"},
        {Record("0000000000000042"), '?', "5.00 / 0000000000000042"},
        {Record("FFFFFFFFFFFFFFFF"), 0, "5.00"},
    };
    for (const Case& c : cases) {
        RegionBench t;
        t.Prepare(20);
        t.device.answers = {c.record};
        EXPECT_EQ(Identify(t.rig.env), IdentifyResult::UpToDate) << c.shown;
        // The low byte holds the result 5 and the next byte the letter. For 'G' (71) that is 5 +
        // 256 * 71 = 18181; without a region the code stays a plain 5.
        EXPECT_EQ(t.rig.ctx.ExitCode, 5u + 256u * c.letter) << c.shown;
        EXPECT_EQ(t.rig.ctx.session.RegionLetter, c.letter);
        EXPECT_TRUE(t.rig.Logged(c.shown)) << c.shown;
        EXPECT_EQ(t.device.reads, 3);  // three alike answers are enough
        EXPECT_EQ(t.rig.ctx.session.DeviceRegionRecord, c.record);
    }
}

TEST_F(Region, UnsettledOrMalformedAnswersFailTheRead) {
    struct Case {
        const char* name;
        std::deque<std::string> answers;
        int reads;
    };
    // The read needs three equal answers in a row within eight tries. In g, g, n, n, g, g, n, n no
    // run gets beyond two, so the ninth entry is not asked for. Eleven bytes fail although they
    // repeat identically, because the length is wrong.
    const std::string g = Record("0100000000000000"), n = Record("FEFFFFFF00000000");
    const Case cases[] = {
        {"alternating", {g, n, g, n, g, n, g, n, g}, 8},
        {"two alike, then another, twice", {g, g, n, n, g, g, n, n, g}, 8},
        {"eleven bytes", {g.substr(0, 11)}, 8},
        {"no answer", {""}, 8},
    };
    for (const Case& c : cases) {
        RegionBench t;
        t.Prepare(20);
        t.device.answers = c.answers;
        EXPECT_EQ(Identify(t.rig.env), IdentifyResult::EndSession) << c.name;
        EXPECT_EQ(t.device.reads, c.reads) << c.name;
        EXPECT_TRUE(t.rig.Logged("5.00 incorrect")) << c.name;
        // A failed read still closes the session in order: one end command goes out, the exit code
        // becomes 3, and no letter is left behind to be mixed into it.
        EXPECT_EQ(Frames(t.rig, {kEndCommand}), 1) << c.name;
        EXPECT_EQ(t.rig.ctx.session.WaitCountdownMs, 0u);
        EXPECT_EQ(t.rig.ctx.ExitCode, 3u) << c.name;
        EXPECT_EQ(t.rig.ctx.session.RegionLetter, 0);
    }
}

TEST_F(Region, ThreeAlikeAfterAChangeAreEnough) {
    const std::string g = Record("0100000000000000"), n = Record("FEFFFFFF00000000");
    Prepare(20);
    // The change from g to n starts the count again, so the run is complete at the fifth answer.
    // The two g answers do not count towards it.
    device.answers = {g, g, n, n, n};
    EXPECT_EQ(Identify(rig.env), IdentifyResult::UpToDate);
    EXPECT_EQ(device.reads, 5);
    EXPECT_EQ(rig.ctx.session.RegionLetter, 'N');
}

TEST_F(Region, AnswerThatIsNotARegionRecordStillReads) {
    Prepare(20);
    // Exactly 12 characters, so it passes the length check and settles after repeating. Its
    // content is judged later and merely leaves the region text and the letter empty; it does not
    // fail the identification.
    device.answers = {"garbage-12by"};
    EXPECT_EQ(Identify(rig.env), IdentifyResult::UpToDate);
    EXPECT_EQ(rig.ctx.session.RegionText, "");
    EXPECT_EQ(rig.ctx.ExitCode, 5u);
}

TEST_F(Region, FirstWriteFailsOnTheChallengeSecondSucceeds) {
    Prepare(19);
    // The first three entries are no valid region parameters and must be passed over. "REG=G=" is
    // then used, and "REG=J=" after it is ignored.
    rig.ctx.loaderInputs.args = {"3", "REG=g=", "REG=0100000000000000=X", "REG=G=", "REG=J="};
    device.answers = {Record("FEFFFFFF00000000")};
    EXPECT_EQ(Identify(rig.env), IdentifyResult::UpToDate);
    // The process starts knowing no challenge: the first write answers 0
    // and is refused; the second answers the challenge the first brought.
    ASSERT_EQ(device.writes, 2);
    EXPECT_EQ(device.responses[0], dc::RegionUnlock(0));
    EXPECT_EQ(rig.ctx.session.RegionLetter, 'G');  // the first valid parameter won
    EXPECT_EQ(rig.ctx.ExitCode, 5u + 256u * 'G');
    EXPECT_TRUE(rig.Logged("5.00 / 0100000000000000 = G"));
    // The tool has to keep the challenge from the latest reply, as the model has already moved on
    // to it.
    EXPECT_EQ(rig.ctx.session.DeviceChallenge, device.challenge);
    // The challenge lives on: the next identification answers it at once.
    device.answers = {Record("FEFFFFFF00000000")};
    rig.dev.frames.clear();
    EXPECT_EQ(Identify(rig.env), IdentifyResult::UpToDate);
    // The counter runs over both identifications, so this means a single further write. The device
    // was put back to region N just above; had it still held G, there would have been nothing to
    // write.
    EXPECT_EQ(device.writes, 3);
    EXPECT_EQ(rig.ctx.session.RegionLetter, 'G');
}

TEST_F(Region, FifthWriteEndsTheSession) {
    Prepare(56);
    rig.ctx.loaderInputs.args = {"REG=J="};
    device.answers = {Record("0100000000000000")};
    // Refuses even a correct unlock word, so this tests the limit on attempts and not the
    // challenge handling.
    device.acceptsWrites = false;
    EXPECT_EQ(Identify(rig.env), IdentifyResult::EndSession);
    // Four writes reach the device. The session ends at the point where a fifth would be due, and
    // that one is not sent.
    EXPECT_EQ(device.writes, 4);
    EXPECT_TRUE(rig.Logged("Error updating region"));
    EXPECT_EQ(Frames(rig, {kEndCommand}), 1);
    EXPECT_EQ(rig.ctx.session.WaitCountdownMs, 0u);
}

TEST_F(Region, NothingWrittenWithoutAValidParameterOrForOtherCodes) {
    struct Case {
        std::uint16_t code;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {19, {"REG=g="}},
        {19, {"REG=0100000000000000=X"}},
        {104, {"REG=N="}},  // already the device's region
        {20, {"REG=G="}},   // codes other than 19, 56 and 104 keep their region
    };
    for (const Case& c : cases) {
        RegionBench t;
        t.Prepare(c.code);
        t.rig.ctx.loaderInputs.args = c.args;
        t.device.answers = {Record("FEFFFFFF00000000")};
        EXPECT_EQ(Identify(t.rig.env), IdentifyResult::UpToDate) << c.code;
        // Each case ends without a write for a different reason: a lower case shortcut, text after
        // the closing '=', a region the device already has, and a device code that does not take
        // region changes.
        EXPECT_EQ(t.device.writes, 0) << c.code;
        EXPECT_EQ(t.rig.ctx.session.RegionLetter, 'N');
    }
}

TEST_F(Region, MinimumVersionAppliesOnceARegionIsShown) {
    // Device and file carry the same 6.14 tag, so without the minimum of 6.15 this would be an
    // up-to-date device. The second half below shows just that for a device with no region set.
    Prepare(19, "6.14");
    device.answers = {Record("0100000000000000")};
    EXPECT_EQ(Identify(rig.env), IdentifyResult::EndSession);
    EXPECT_TRUE(rig.Logged("Firmware for this device can not be downgraded below version 6.15"));
    EXPECT_EQ(Frames(rig, {kEndCommand}), 1);

    RegionBench none;  // no region set: the check is skipped
    none.Prepare(19, "6.14");
    none.device.answers = {Record("FFFFFFFFFFFFFFFF")};
    EXPECT_EQ(Identify(none.rig.env), IdentifyResult::UpToDate);
}

TEST_F(Region, StopDuringTheReadEndsTheSession) {
    Prepare(20);
    device.answers = {""};
    // Lands between the silent reads, before the eight tries are used up.
    StopAfter(rig, 1500);
    EXPECT_EQ(Identify(rig.env), IdentifyResult::EndSession);
    EXPECT_LT(device.reads, 8);
    // After Stop the session ends without an end command, unlike after a failed read.
    EXPECT_EQ(Frames(rig, {kEndCommand}), 0);
}

// ---- Option registers ----

// The option registers of a chip, as the tests set them.
struct Chip {
    OptionGroup group = OptionGroup::None;
    std::uint8_t protection = 0;  // the byte reported first by groups L and S
    std::array<std::uint8_t, 7> options{}, complements{};
    std::array<std::uint8_t, 3> w1{};
    std::array<std::uint8_t, 6> w2{};
    bool w3Protected = false;
    bool takesWrites = true;
    int badChecks = 0;  // the next replies to "5" carry a bad check

    // The two 8-bit groups report protection with opposite values: group L uses 0x00 for protected
    // and 0xAA for open, group S the reverse. The group must therefore be set before this is
    // called.
    void Protect(bool on) {
        const bool groupL = group == OptionGroup::L;
        protection = on == groupL ? 0x00 : 0xAA;
    }
    // Keeps the complements in step with the options. A test that wants a broken pair writes to
    // the arrays directly.
    void SetOptions(const std::array<std::uint8_t, 7>& o) {
        options = o;
        for (std::size_t i = 0; i < 7; ++i) complements[i] = static_cast<std::uint8_t>(~o[i]);
    }

    // Models each group's commands, choosing by group first, so fields that belong to another
    // group have no effect. An empty reply means silence, while nullopt lets the rig answer '+'.
    std::optional<Bytes> Answer(const Bytes& m) {
        const bool stm8 = group == OptionGroup::L || group == OptionGroup::S;
        if (stm8 && m == Bytes{'5'}) {
            Bytes r{protection};
            // Group L replies with 10 bytes: protection, seven options and two check bytes. Group
            // S puts each complement right behind its option, which makes 17.
            for (std::size_t i = 0; i < 7; ++i) {
                r.push_back(options[i]);
                if (group == OptionGroup::S) r.push_back(complements[i]);
            }
            const CheckPair c = TwoByteCheck(r, CheckPair{0x9B, 0x45});
            r.push_back(c.c1);
            // Flipping one bit of the second check byte spoils the reply without changing its
            // length. The count below goes down by one per reply, so the chip becomes readable
            // again after badChecks queries.
            r.push_back(static_cast<std::uint8_t>(badChecks > 0 ? c.c2 ^ 1 : c.c2));
            if (badChecks > 0) --badChecks;
            return r;
        }
        if (stm8 && !m.empty() && m[0] == '4') {
            // The '+' follows whether or not the protection took. The tool can find out only by
            // querying the chip again, which the stubborn-chip tests depend on.
            if (takesWrites) Protect(true);
            return Bytes{'+'};
        }
        if (stm8 && !m.empty() && m[0] == '3') {
            if (takesWrites)
                for (std::size_t i = 0; i < 7; ++i) {
                    const bool s = group == OptionGroup::S;
                    // Group L options sit at 1 to 7. In group S they sit at 1, 3 up to 13 with the
                    // complements at 2, 4 up to 14, so the frame must be 8 or 15 bytes long.
                    options[i] = m[1 + (s ? 2 * i : i)];
                    if (s) complements[i] = m[2 + 2 * i];
                }
            return Bytes{'+'};
        }
        if (group == OptionGroup::W1) {
            if (m == Bytes{0xA0}) return Bytes(w1.begin(), w1.end());
            // The older query returns two bytes and leaves out the middle one, which also has no
            // command of its own in the older set.
            if (m == Bytes{0xB1}) return Bytes{w1[0], w1[2]};
            // The command alone fixes the value that is stored. These branches fall through to the
            // nullopt at the end, so the rig acknowledges them with '+'.
            if (m == Bytes{0xA1} || m == Bytes{0xB2}) w1[0] = 0x01;
            if (m == Bytes{0xA2}) w1[1] = 0xF8;
            if (m == Bytes{0xA3} || m == Bytes{0xB3}) w1[2] = 0xFC;
        }
        if (group == OptionGroup::W2) {
            if (m == Bytes{0xB0}) return Bytes(w2.begin(), w2.end());
            if (m.size() == 23 && m[0] == 0xB1) {
                // Any 23-byte frame with this command sets the expected bytes. The contents of the
                // frame have to be checked by the test itself.
                w2 = kExpectedW2;
                return Bytes{};  // the chip restarts without a word
            }
        }
        if (group == OptionGroup::W3) {
            if (m == Bytes{0xA4}) return Bytes{static_cast<std::uint8_t>(w3Protected ? '+' : '-')};
            // Falls through to the rig's '+' even when the keys do not take, so the
            // acknowledgement proves nothing and the state must be queried with 0xA4.
            if (m.size() == 9 && m[0] == 0xA5 && takesWrites) w3Protected = true;
        }
        return std::nullopt;  // the rig's '+'
    }
};

// Seven different values, so a shifted or swapped byte shows in a comparison. The first is 0x00,
// the lowest possible, so any other first byte on the chip is above it.
inline constexpr std::array<std::uint8_t, 7> kImageOptions{0x00, 0x11, 0x22, 0x33,
                                                           0x44, 0x55, 0x66};

struct OptionBench {
    void Prepare(std::uint32_t layout, std::string isp = "205") {
        rig.Setup(layout, 20, Tag("1.01"));
        chip.group = OptionGroupOf(layout);
        // Only the option-byte layouts keep option bytes behind their tag; the
        // largest layout's tag ends where the image buffer ends.
        const LayoutInfo& l = *rig.ctx.loader.ImageLayout;
        if (HasOptionBytes(l))
            std::copy(kImageOptions.begin(), kImageOptions.end(),
                      rig.ctx.loader.FirmwareImage.begin() + l.tagOffset + kTagLength);
        // The chip starts out protected and equal to the image, so each test sets just the
        // deviation it is about. Protect relies on the group assigned above.
        chip.SetOptions(kImageOptions);
        chip.Protect(true);
        rig.ctx.session.IspVersion = std::move(isp);
        rig.dev.custom = [this](const Bytes& m) { return chip.Answer(m); };
    }
    Rig rig;
    Chip chip;
};
struct Options : ::testing::Test, OptionBench {};

TEST_F(Options, LayoutsWithoutRegistersAreLeftAlone) {
    for (const std::uint32_t layout : {29'636u, 63'428u, 57'348u, 32'772u, 524'292u}) {
        OptionBench t;
        t.Prepare(layout);
        EXPECT_EQ(OptionRegisters(t.rig.env, true), kOptionsNone) << layout;
        // Not even a query goes out, although this is programming mode.
        EXPECT_TRUE(t.rig.dev.frames.empty()) << layout;
        EXPECT_FALSE(t.rig.Logged("Option registers")) << layout;
    }
}

TEST_F(Options, EightBitChipsInProgrammingMode) {
    struct Case {
        const char* name;
        std::uint32_t layout;
        bool protectedChip;
        int differingByte;  // -1: none; the device holds 0x99 there
        std::uint8_t result;
        const char* statuses;  // in order, joined by '|'
        int protects, writes;
    };
    // Status words follow the order of the steps. An open chip that differs is protected first,
    // then written, then read back as "ok". A chip that is protected but differs gets "ERROR"
    // without any write, and in programming mode the result is still kOptionsOk.
    const Case cases[] = {
        {"L right", 33'867, true, -1, kOptionsOk, "ok", 0, 0},
        {"L off", 33'867, false, -1, kOptionsOk, "protected|ok", 1, 0},
        {"L off and different", 67'659, false, 3, kOptionsOk, "protected|written|ok", 1, 1},
        {"L protected, different", 33'867, true, 3, kOptionsOk, "ERROR", 0, 0},
        {"S right", 34'923, true, -1, kOptionsOk, "ok", 0, 0},
        {"S off and different", 135'243, false, 6, kOptionsOk, "protected|written|ok", 1, 1},
        {"S protected, different", 132'075, true, 1, kOptionsOk, "ERROR", 0, 0},
        // The small chips have five pairs: the sixth and seventh are not theirs.
        {"S 6475, pair 7 different", 6'475, true, 6, kOptionsOk, "ok", 0, 0},
        {"S 8523, pair 6 different", 8'523, true, 5, kOptionsOk, "ok", 0, 0},
        {"S 8523, pair 5 different", 8'523, false, 4, kOptionsOk, "protected|written|ok", 1, 1},
    };
    for (const Case& c : cases) {
        OptionBench t;
        t.Prepare(c.layout);
        t.chip.Protect(c.protectedChip);
        if (c.differingByte >= 0) {
            auto o = kImageOptions;
            o[static_cast<std::size_t>(c.differingByte)] = 0x99;
            // The complement changes along with the byte, so group S sees a valid pair with the
            // wrong value and not a broken pair.
            t.chip.SetOptions(o);
        }
        EXPECT_EQ(OptionRegisters(t.rig.env, true), c.result) << c.name;
        std::string shown;
        // Reduces the log to its status words in the order shown, joined by '|', e.g.
        // "protected|written|ok". That checks the sequence as well as the presence of each word.
        for (const std::string& line : t.rig.ui.AllLines())
            for (const char* word : {"protected", "written", "ok", "ERROR"})
                if (line.find(word) != std::string::npos)
                    shown += std::string(shown.empty() ? "" : "|") + word;
        EXPECT_EQ(shown, c.statuses) << c.name;
        const bool groupL = t.chip.group == OptionGroup::L;
        EXPECT_EQ(FramesStartingWith(t.rig, '4', groupL ? 1 : 2), c.protects) << c.name;
        // The unprotect key frames begin with 0x31, which is '1', and so are not mistaken for
        // writes. Layout 8'523 has five pairs of its own, yet its write frame still carries seven.
        EXPECT_EQ(FramesStartingWith(t.rig, '3', groupL ? 8 : 15), c.writes) << c.name;
        // The unprotect keys of the chip's data and program memory go first.
        const Bytes data = groupL ? Bytes{0x31, 0x50, 0x53, 0xAE, 0x50, 0x53, 0x56}
                                  : Bytes{0x31, 0x50, 0x64, 0xAE, 0x50, 0x64, 0x56};
        // The two key bytes come in the opposite order to the data frame: 0x56 and then 0xAE.
        const Bytes program = groupL ? Bytes{0x31, 0x50, 0x52, 0x56, 0x50, 0x52, 0xAE}
                                     : Bytes{0x31, 0x50, 0x62, 0x56, 0x50, 0x62, 0xAE};
        ASSERT_GE(t.rig.dev.frames.size(), 2u);
        EXPECT_EQ(t.rig.dev.frames[0], data) << c.name;
        EXPECT_EQ(t.rig.dev.frames[1], program) << c.name;
        // Compared only after a write, since the "ERROR" cases and the pairs that are not the
        // chip's own keep their 0x99.
        if (c.writes > 0) {
            EXPECT_EQ(t.chip.options, kImageOptions) << c.name;
        }
    }
}

TEST_F(Options, WrittenBytesAreThoseOfTheImageWithComplements) {
    Prepare(34'923);
    chip.Protect(false);
    // Six of the seven bytes differ from the image. The first equals the image's 0x00, which keeps
    // this case clear of the restart that a higher first byte causes.
    chip.SetOptions({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(OptionRegisters(rig.env, true), kOptionsOk);
    Bytes expected{'3'};
    // Builds 0x00 0xFF 0x11 0xEE and so on behind the '3', 15 bytes in total.
    for (const std::uint8_t b : kImageOptions) {
        expected.push_back(b);
        expected.push_back(static_cast<std::uint8_t>(~b));
    }
    EXPECT_EQ(Frames(rig, expected), 1);
    EXPECT_EQ(Frames(rig, {'4', 0xAA}), 1);
}

TEST_F(Options, CheckOnlyModeChangesNothing) {
    struct Case {
        std::uint32_t layout;
        bool protectedChip, different;
        std::uint8_t result;
    };
    // Here a missing protection or a difference is enough to fail, whereas programming mode would
    // repair it or show "ERROR" and go on.
    const Case cases[] = {
        {33'867, true, false, kOptionsOk},       {33'867, false, false, kOptionsFailed},
        {33'867, true, true, kOptionsFailed},    {137'355, true, false, kOptionsOk},
        {137'355, false, false, kOptionsFailed}, {105'675, true, true, kOptionsFailed},
    };
    for (const Case& c : cases) {
        OptionBench t;
        t.Prepare(c.layout);
        t.chip.Protect(c.protectedChip);
        if (c.different && t.chip.group == OptionGroup::L) t.chip.options[2] = 0x99;
        // The pair becomes 0x22 0x22 instead of 0x22 0xDD. The option itself still matches the
        // image, so the failure must come from the complement.
        if (c.different && t.chip.group == OptionGroup::S)
            t.chip.complements[2] = t.chip.options[2];  // a broken pair
        EXPECT_EQ(OptionRegisters(t.rig.env, false), c.result) << c.layout;
        // The query is the one frame allowed. The unprotect keys must not go out either, as they
        // belong to changing the chip.
        for (const Bytes& f : t.rig.dev.frames) EXPECT_EQ(f, Bytes{'5'}) << c.layout;
        EXPECT_EQ(t.rig.Logged("ok"), c.result == kOptionsOk) << c.layout;
    }
}

TEST_F(Options, LoweringTheFirstOptionByteRestartsThePass) {
    Prepare(33'867);
    chip.Protect(false);
    auto o = kImageOptions;
    // A higher first byte cannot be handled within the pass like the other differences: the user
    // gets one message and the caller is told to start again.
    o[0] = 0x80;  // above the image's 0x00
    chip.SetOptions(o);
    EXPECT_EQ(OptionRegisters(rig.env, true), kOptionsRestartT);
    ASSERT_EQ(rig.ui.messages.size(), 1u);
    EXPECT_EQ(rig.ui.messages[0].text, "Programming must restart in order to unprotect device.");
    EXPECT_EQ(rig.ui.messages[0].kind, MsgKind::Information);
}

TEST_F(Options, UnreadableOrStubbornChipsEndWithoutLooping) {
    struct Case {
        const char* name;
        int badChecks;
        bool protectedChip, takesWrites, different;
        std::uint8_t result;
        int reads;
    };
    // A bad check is retried up to three queries in all. A chip that accepts commands without
    // effect is queried once before and once after the attempt, and the second look ends the pass
    // instead of repeating the command.
    const Case cases[] = {
        {"two bad checks, then good", 2, true, true, false, kOptionsOk, 3},
        {"three bad checks", 3, true, true, false, kOptionsFailed, 3},
        {"protection never takes", 0, false, false, false, kOptionsFailed, 2},
        {"option bytes never take", 0, false, false, true, kOptionsFailed, 2},
    };
    for (const Case& c : cases) {
        OptionBench t;
        t.Prepare(33'867);
        t.chip.badChecks = c.badChecks;
        t.chip.Protect(c.protectedChip);
        t.chip.takesWrites = c.takesWrites;
        if (c.different) t.chip.options[4] = 0x99;
        EXPECT_EQ(OptionRegisters(t.rig.env, true), c.result) << c.name;
        EXPECT_EQ(Frames(t.rig, {'5'}), c.reads) << c.name;
        if (c.result == kOptionsFailed) {
            // "ERROR" stands for a chip that was read and found wrong. One whose replies could not
            // be read fails without that line.
            EXPECT_EQ(t.rig.Logged("ERROR"), c.badChecks == 0) << c.name;
        }
    }
}

TEST_F(Options, ChipWhoseBytesDoNotTakeShowsErrorOnce) {
    Prepare(33'867);
    chip.Protect(false);
    chip.options[4] = 0x99;
    // Protection takes, the option bytes do not.
    rig.dev.custom = [this](const Bytes& m) -> std::optional<Bytes> {
        if (!m.empty() && m[0] == '3') return Bytes{'+'};
        return chip.Answer(m);
    };
    EXPECT_EQ(OptionRegisters(rig.env, true), kOptionsOk);
    EXPECT_EQ(FramesStartingWith(rig, '3', 8), 1);
    EXPECT_TRUE(rig.Logged("ERROR"));
}

TEST_F(Options, SilentChipAndStop) {
    Prepare(33'867);
    rig.dev.custom = [](const Bytes& m) -> std::optional<Bytes> {
        if (m == Bytes{'5'}) return Bytes{};
        return std::nullopt;
    };
    const std::uint32_t start = rig.clock.TickMs();
    EXPECT_EQ(OptionRegisters(rig.env, true), kOptionsFailed);
    EXPECT_EQ(Frames(rig, {'5'}), 3);
    // Three unanswered queries of at most 1200 ms each plus 500 ms of slack, 4100 ms in total.
    EXPECT_LT(rig.clock.TickMs() - start, 3 * 1200u + 500u);

    OptionBench stopped;
    stopped.Prepare(33'867);
    // This handler captures nothing, so it can be shared between rigs, unlike the ones set by
    // Prepare.
    stopped.rig.dev.custom = rig.dev.custom;
    StopAfter(stopped.rig, 500);
    EXPECT_EQ(OptionRegisters(stopped.rig.env, true), kOptionsFailed);
    // Stop comes 500 ms into the first wait and must also prevent the two remaining tries.
    EXPECT_EQ(Frames(stopped.rig, {'5'}), 1);
}

TEST_F(Options, W1NewAndOlderBootLoaders) {
    struct Case {
        const char* name;
        std::uint32_t layout;
        std::string isp;
        std::array<std::uint8_t, 3> chip;
        bool keysAlreadySent;
        std::vector<Bytes> commands;  // after the query, in order
    };
    const Bytes k1{0xCC, 0x23, 0x01, 0x67, 0x45}, k2{0xCC, 0xAB, 0x89, 0xEF, 0xCD};
    // What counts as right depends on the layout: 0x01 0xF8 0xF8 needs nothing on 54'980 but a
    // {0xA3} on 261'956. The two key frames go out once before the first change and are left out
    // if the session has already sent them.
    const Case cases[] = {
        {"right", 54'980, "205", {0x01, 0xF8, 0xF8}, false, {}},
        {"all three", 261'956, "200", {0x00, 0x00, 0x00}, false, {k1, k2, {0xA1}, {0xA2}, {0xA3}}},
        {"third only, keys sent", 261'956, "205", {0x01, 0xF8, 0xF8}, true, {{0xA3}}},
        // 0x00 0x12 from an older boot loader reads as 0x00 0xF8 0x12.
        {"older", 54'980, "106", {0x00, 0xF8, 0x12}, false, {k1, k2, {0xB2}, {0xB3}}},
    };
    for (const Case& c : cases) {
        OptionBench t;
        t.Prepare(c.layout, c.isp);
        t.chip.w1 = c.chip;
        t.rig.ctx.session.FlashKeysSent = c.keysAlreadySent;
        EXPECT_EQ(OptionRegisters(t.rig.env, true), kOptionsOk) << c.name;
        const auto& f = t.rig.dev.frames;
        ASSERT_FALSE(f.empty());
        // The versions are three-digit strings, so comparing them as text orders them like
        // numbers: "106" comes before "200" and gets the older query.
        EXPECT_EQ(f[0], Bytes{static_cast<std::uint8_t>(c.isp < "200" ? 0xB1 : 0xA0)}) << c.name;
        EXPECT_EQ(std::vector<Bytes>(f.begin() + 1, f.end()), c.commands) << c.name;
        EXPECT_EQ(t.rig.Logged("protected"), !c.commands.empty()) << c.name;
        // Once commands have gone out the session must remember the keys, so that a later step
        // does not send them again. With nothing to change, the flag is left unchecked.
        EXPECT_TRUE(t.rig.ctx.session.FlashKeysSent || c.commands.empty()) << c.name;
        // Check-only mode reports the need and sends nothing.
        OptionBench check;
        check.Prepare(c.layout, c.isp);
        check.chip.w1 = c.chip;
        EXPECT_EQ(OptionRegisters(check.rig.env, false),
                  c.commands.empty() ? kOptionsOk : kOptionsFailed)
            << c.name;
        EXPECT_EQ(check.rig.dev.frames.size(), 1u);
    }
}

TEST_F(Options, W2WritesAndRestartsAtTheEntry) {
    Prepare(262'088);
    chip.w2 = kExpectedW2;
    EXPECT_EQ(OptionRegisters(rig.env, true), kOptionsOk);
    EXPECT_FALSE(rig.ctx.session.RestartMode);

    OptionBench t;
    t.Prepare(262'088);
    t.chip.w2 = {0xAA, 0x02, 0xFF, 0xFF, 0xFF, 0xFC};
    // The check-only run comes first and leaves the bytes as they are, so the programming run
    // after it still has something to write.
    EXPECT_EQ(OptionRegisters(t.rig.env, false), kOptionsFailed);
    EXPECT_EQ(OptionRegisters(t.rig.env, true), kOptionsRestartE);
    EXPECT_TRUE(t.rig.ctx.session.RestartMode);
    EXPECT_TRUE(t.rig.Logged("protected"));
    EXPECT_TRUE(t.rig.Logged("Restarting"));
    const Bytes expected{0xB1, 0x45, 0x67, 0x01, 0x23, 0xCD, 0xEF, 0x89, 0xAB, 0x45, 0x67, 0x01,
                         0x23, 0xCD, 0xEF, 0x89, 0xAB, 0xBB, 0x00, 0x00, 0x00, 0x03, 0xD9};
    // Nothing may follow this frame, as the chip restarts without a reply. The model ignores the
    // payload, so this comparison is what proves the 23 bytes right.
    EXPECT_EQ(t.rig.dev.frames.back(), expected);
    EXPECT_EQ(t.chip.w2, kExpectedW2);
}

TEST_F(Options, W3SendsTheOptionKeysAndReadsAgain) {
    Prepare(2'145'860);
    chip.w3Protected = false;
    EXPECT_EQ(OptionRegisters(rig.env, false), kOptionsFailed);
    // Drops the query of the check-only run, so the comparison below sees the programming run
    // alone: query, keys, query.
    rig.dev.frames.clear();
    EXPECT_EQ(OptionRegisters(rig.env, true), kOptionsOk);
    const Bytes keys{0xA5, 0x3B, 0x2A, 0x19, 0x08, 0x7F, 0x6E, 0x5D, 0x4C};
    EXPECT_EQ(rig.dev.frames, (std::vector<Bytes>{{0xA4}, keys, {0xA4}}));
    EXPECT_TRUE(rig.Logged("protected"));

    OptionBench stubborn;
    stubborn.Prepare(1'064'516);
    stubborn.chip.takesWrites = false;
    EXPECT_EQ(OptionRegisters(stubborn.rig.env, true), kOptionsFailed);
    // The keys are acknowledged but do not take. The second query reveals it, and the pass fails
    // without sending them again.
    EXPECT_EQ(Frames(stubborn.rig, keys), 1);
    EXPECT_TRUE(stubborn.rig.Logged("ERROR"));
}

// ---- The step inside programming ----

TEST_F(Options, ProgrammingProtectsTheChipBeforeErasing) {
    Prepare(8'523);
    chip.Protect(false);
    std::fill(rig.dev.flash.begin(), rig.dev.flash.end(), 0x5A);
    rig.ctx.ExitCode = kExitNotCompleted;
    EXPECT_EQ(ProgramDevice(rig.env), ProgramResult::Verified);
    const auto& f = rig.dev.frames;
    const auto protect = std::find(f.begin(), f.end(), Bytes{'4', 0xAA});
    const auto erase = std::find(f.begin(), f.end(), Bytes{'k'});
    ASSERT_NE(protect, f.end());
    ASSERT_NE(erase, f.end());
    // Both iterators point into the same frame list, so this compares the positions of the first
    // protect and the first erase. The two ASSERTs make sure neither is simply the end of the
    // list.
    EXPECT_LT(protect, erase);
}

TEST_F(Options, ProgrammingRestartsWhereTheChipAsks) {
    struct Case {
        std::uint32_t layout;
        ProgramResult result;
    };
    for (const Case& c :
         {Case{262'088, ProgramResult::RestartE}, Case{33'867, ProgramResult::RestartT}}) {
        OptionBench t;
        t.Prepare(c.layout);
        t.chip.w2 = {};
        // Both chips get both kinds of deviation. The model looks at the fields of its own group
        // only, so the w2 bytes matter for 262'088 and the protection and options for 33'867.
        t.chip.Protect(false);
        auto o = kImageOptions;
        o[0] = 0x80;
        t.chip.SetOptions(o);
        EXPECT_EQ(ProgramDevice(t.rig.env), c.result) << c.layout;
        // The restart must be asked for before anything is erased, so the device still holds its
        // firmware when the new pass begins.
        EXPECT_EQ(FramesStartingWith(t.rig, 'k', 1) + FramesStartingWith(t.rig, 0x8B, 1), 0);
    }
}

}  // namespace
}  // namespace isp::test
