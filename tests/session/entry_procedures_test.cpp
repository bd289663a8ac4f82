// The entry procedures of the single serial devices in fake time, against a
// scripted line: the speeds the port is opened at, the bytes written at
// each, the countdowns, the tries and the log lines.
#include <gtest/gtest.h>

#include <functional>

#include "common/check_sums.h"
#include "common/device_constants.h"
#include "common/device_sets.h"
#include "common/device_table.h"
#include "common/hex_text.h"
#include "driver_rig.h"
#include "session/entry.h"
#include "session/entry_procedures.h"
#include "session/entry_table.h"

namespace isp::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes the length from the range, so zero bytes and values above 0x7F survive and recorded
// traffic can be compared with ==.
std::string Str(std::span<const std::uint8_t> b) {
    return {b.begin(), b.end()};
}
// Second form of the same helper, so that constants held as text and constants held as bytes can
// be joined in one expected string.
std::string Str(std::string_view s) {
    return std::string(s);
}
// Only for codes that have a 16-byte name: the result of the lookup is dereferenced directly.
std::string Name16(std::uint16_t code) {
    const auto b = dc::Name16Bytes(*dc::EntryName16(code));
    return {b.begin(), b.end()};
}
// Low byte first, as the word travels on the line: 0xFFB2 becomes B2 FF.
std::string Word(std::uint16_t w) {
    return {static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)};
}
// The eight 0xFF bytes expected ahead of the phrase or name in several of the entries below.
const std::string kWake(8, '\xFF');

// One entry of `code` on a line that records every open and write, and
// answers through `respond` (called after each write with the line's speed
// and everything written since the port was last opened).
struct ProcedureRig : DriverRig {
    // Selects the port beforehand, because Run() goes straight to Enter() and passes no port
    // dialog. The hooks capture `this`, so a rig must stay where it was built and may not be
    // copied or moved.
    explicit ProcedureRig(std::uint16_t code, bool restart = false)
        : DriverRig({KeypadImage("1.00", code)}) {
        line.onOpen = [this](std::uint32_t baud, char) {
            opens.push_back(baud);
            // Cleared at each open, so `respond` sees only what was sent in the current opening
            // and cannot match a phrase begun at an earlier speed.
            sinceOpen.clear();
        };
        line.onWrite = [this](std::span<const std::uint8_t> b) {
            writes.push_back({line.Baud(), Str(b)});
            sinceOpen += Str(b);
            // Called last, when the new bytes are already in sinceOpen; a device can then react to
            // the byte that completes a phrase.
            if (respond) respond(line.Baud(), sinceOpen);
        };
        // Delivers what has come due. The test is >= because the clock may step past the exact
        // millisecond. Calling Answer() from inside this loop would invalidate the iterator, since
        // it appends to the same vector.
        clock.OnTick([this](std::uint32_t now) {
            for (auto it = due.begin(); it != due.end();) {
                if (now >= it->at) {
                    // The speed is checked at the moment of delivery. An answer that meets the
                    // wrong speed is dropped and not held back, because the entry is erased in
                    // either case.
                    if (it->baud == 0 || line.Baud() == it->baud) line.Deliver(it->bytes);
                    it = due.erase(it);
                } else {
                    ++it;
                }
            }
        });
        rs.SetSelected("COM1");
        ctx.session.RestartMode = restart;
        ctx.link.ImageLayout = 63'428;
    }
    // Delivers `bytes` after `ms` if the line then runs at `baud` (0 = any).
    void Answer(std::uint32_t ms, std::string bytes, std::uint32_t baud = 0) {
        due.push_back({clock.TickMs() + ms, std::move(bytes), baud});
    }
    // Runs the entry; returns the fake milliseconds it took.
    std::uint32_t Run() {
        SessionEnv env{ctx, {}};
        const std::uint32_t t0 = clock.TickMs();
        Enter(env);
        return clock.TickMs() - t0;
    }
    // Everything written while the line ran at `baud`.
    std::string WrittenAt(std::uint32_t baud) const {
        std::string out;
        for (const auto& [b, bytes] : writes)
            if (b == baud) out += bytes;
        return out;
    }
    struct Due {
        std::uint32_t at;
        std::string bytes;
        std::uint32_t baud;
    };
    std::vector<Due> due;
    // Full history with the speed of each write; unlike sinceOpen it is not cleared when the port
    // is opened again.
    std::vector<std::pair<std::uint32_t, std::string>> writes;
    std::vector<std::uint32_t> opens;
    std::string sinceOpen;
    // Left empty, it makes a device that stays silent, apart from answers scheduled by the test
    // itself.
    std::function<void(std::uint32_t baud, const std::string& written)> respond;
};

bool EndsWith(const std::string& s, const std::string& tail) {
    // The length is compared first, as the subtraction is unsigned and would wrap around for a
    // text shorter than its tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// ---- Speed search --------------------------------------------------------------

TEST(SpeedSearch, PhraseGoesOutFasterFirstAndTheMarkIsAwaitedAt28800) {
    // Openings come in pairs: one to send the phrase, one at 28800 to listen. A device at 4800 is
    // found in the third pair, after 19200 and 9600. The word is 0xFFF3 at every speed, so only
    // the line speed changes between tries.
    struct Case {
        std::uint16_t code;
        std::uint32_t deviceBaud;  // 0: no device
        std::vector<std::uint32_t> opens;
        bool reached;
    };
    const std::vector<Case> cases{
        {3, 19200, {19200, 28800}, true},
        {3, 4800, {19200, 28800, 9600, 28800, 4800, 28800}, true},
        {8, 1200, {19200, 28800, 9600, 28800, 4800, 28800, 2400, 28800, 1200, 28800}, true},
        {3, 0, {19200, 28800, 9600, 28800, 4800, 28800, 2400, 28800, 1200, 28800}, false},
    };
    for (const Case& c : cases) {
        ProcedureRig rig(c.code);
        const std::string phrase = PhraseWithWord(c.code, 0xFFF3);
        int closes = 0;
        rig.respond = [&](std::uint32_t baud, const std::string& written) {
            // The mark comes 30 ms after the phrase and only at 28800, so it is lost if the tool
            // has not changed speed by then. A deviceBaud of 0 matches no open line and gives the
            // silent case.
            if (baud == c.deviceBaud && EndsWith(written, phrase)) rig.Answer(30, "?", 28800);
        };
        rig.line.onOpen = [&, inner = rig.line.onOpen](std::uint32_t baud, char p) {
            if (!rig.line.IsOpen()) ++closes;
            // The hook installed by the rig is copied into `inner` and still called, because it is
            // the one that records the speeds and clears sinceOpen.
            inner(baud, p);
        };
        rig.Run();
        EXPECT_EQ(rig.opens, c.opens) << c.code << " at " << c.deviceBaud;
        EXPECT_EQ(rig.ctx.session.StopRequested, !c.reached) << c.code << " at " << c.deviceBaud;
        EXPECT_EQ(rig.ctx.session.EntrySpeedWord, 0xFFF3);
        // Even positions are the sending speeds, and each occurs once, so everything written there
        // must be a single wake run and phrase.
        for (std::size_t i = 0; i + 1 < c.opens.size(); i += 2)
            EXPECT_EQ(rig.WrittenAt(c.opens[i]), kWake + phrase) << c.opens[i];
        EXPECT_EQ(rig.WrittenAt(28800), "");
    }
}

// ---- Code 7 ----------------------------------------------------------------------

TEST(Greeting7, AnswerCarriesTheSpeedWordAndItsCheckByte) {
    ProcedureRig rig(7);
    rig.respond = [&](std::uint32_t, const std::string& written) {
        // Two stray bytes come before the reply: the entry has to find it inside the received text
        // and not just at the start.
        if (EndsWith(written, Str(dc::Greeting7))) rig.Answer(20, "xx" + Str(dc::GreetingReply7));
        // The greeting has 9 bytes and so has the key message: six letters, two bytes of speed
        // word and the check byte. The port stays open between them, so the total of 18 marks the
        // end of the second message.
        if (written.size() == 9 + 9) rig.Answer(40, "?");
    };
    rig.Run();
    EXPECT_FALSE(rig.ctx.session.StopRequested);
    // Check byte by hand: start 0x3C, step 0x17, over bytes 8..2 of
    // "ISPKEY" B2 FF: 0x3C -> rotl 0x78 + 0x17 + 0xFF = 0x8E -> ... = 0x75.
    EXPECT_EQ(rig.WrittenAt(4800), Str(dc::Greeting7) + "ISPKEY\xB2\xFF\x75");
    EXPECT_EQ(rig.ctx.session.EntrySpeedWord, 0xFFB2);
}

TEST(Greeting7, NoReplyEndsTheEntryWithoutTheKey) {
    ProcedureRig rig(7);
    const std::uint32_t took = rig.Run();
    EXPECT_TRUE(rig.ctx.session.StopRequested);
    EXPECT_EQ(rig.WrittenAt(4800), Str(dc::Greeting7));
    // The tolerance of 120 ms leaves room for the steps and pauses around the wait, so the test
    // does not depend on the exact tick at which it gives up.
    EXPECT_NEAR(static_cast<double>(took), 1100.0, 120.0);
}

TEST(Greeting7, RestartModeWaitsAt9600WithoutSending) {
    ProcedureRig rig(7, true);
    // Scheduled before the run, since in restart mode nothing is written and `respond` would never
    // be called. Ninety seconds shows that this wait is far longer than the one for the greeting
    // reply.
    rig.Answer(90'000, "?");
    const std::uint32_t took = rig.Run();
    EXPECT_FALSE(rig.ctx.session.StopRequested);
    EXPECT_GE(took, 90'000u);
    EXPECT_EQ(rig.opens, std::vector<std::uint32_t>{9600});
    EXPECT_TRUE(rig.writes.empty());
}

// ---- Switch commands and the modem -------------------------------------------------

TEST(SwitchCommands, BytesAndSpeedsByCode) {
    struct Case {
        std::uint16_t code;
        bool restart;
        std::vector<std::uint32_t> opens;
        std::uint32_t sentAt;
        std::string sent;
    };
    std::string fifty = Str(dc::EntryCommand(50));
    for (int i = 0; i < 30; ++i) fifty += '\xFF';
    // Two bytes of 0xFF, the 16-byte phrase and the word make 20 bytes, the number of writes
    // counted in the next test.
    std::string phrase46 = "\xFF\xFF" + Str(dc::EntryPhrase16(46)) + Word(0xFFF6);
    const std::vector<Case> cases{
        {10, false, {9600, 19200}, 9600, Str(dc::EntryCommand(10))},
        {10, true, {9600, 19200}, 9600, ""},
        {11, false, {9600}, 9600, "aate0\rate0\r" + kWake + PhraseWithWord(11, 0xFFB2)},
        {46, false, {38400}, 38400, phrase46},
        {50, false, {115200}, 115200, fifty},
        {62, true, {115200}, 115200, ""},
        {116, false, {115200}, 115200, Str(dc::EntryCommand(116))},
    };
    for (const Case& c : cases) {
        ProcedureRig rig(c.code, c.restart);
        // With a delay of 0 the mark arrives at the next clock tick; the other codes get it after
        // three seconds, when their commands are out.
        rig.Answer(c.code == 50 || c.code == 62 || c.code == 116 ? 0 : 3000, "?");
        rig.Run();
        EXPECT_EQ(rig.opens, c.opens) << c.code;
        EXPECT_EQ(rig.WrittenAt(c.sentAt), c.sent) << c.code;
    }
}

TEST(SwitchCommands, Code46SendsOneByteEvery10Ms) {
    ProcedureRig rig(46);
    std::vector<std::uint32_t> at;
    // Replaces the recording hook of the rig, so `writes` stays empty here. Only the time of each
    // call matters: 20 calls for 20 bytes prove that they go out singly.
    rig.line.onWrite = [&](std::span<const std::uint8_t>) { at.push_back(rig.clock.TickMs()); };
    rig.Run();
    ASSERT_EQ(at.size(), 20u);
    for (std::size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], 10u) << i;
}

TEST(SwitchCommands, Code24LogsSentAndTheLastByteReceived) {
    struct Case {
        std::uint16_t code;
        bool restart;
    };
    for (const Case& c : std::vector<Case>{{24, true}, {86, false}}) {
        ProcedureRig rig(c.code, c.restart);
        // Replies of the text devices arrive in text frames: "?" = 0x3F.
        std::string frame = std::string(1, '\0') + "fl0013F";
        std::uint8_t t = 7;
        // Add the character, then rotate left, keeping eight bits. From 7 the characters '0', '0',
        // '1', '3', 'F' give 0x6E, 0x3D, 0xDC, 0x1E and 0xC8. The leading "fl" is not included.
        for (const char ch : std::string("0013F")) t = Rotl8(static_cast<std::uint8_t>(t + ch));
        frame += HexByte(t) + "X";
        rig.Answer(500, frame);
        rig.Run();
        EXPECT_FALSE(rig.ctx.session.StopRequested) << c.code;
        const auto lines = rig.Lines();
        ASSERT_GE(lines.size(), 2u) << c.code;
        EXPECT_EQ(lines[lines.size() - 2], "sent") << c.code;
        // The received byte is logged in decimal: 0x3F is 63.
        EXPECT_EQ(lines.back(), "recd = 63 =") << c.code;
        EXPECT_EQ(rig.opens, std::vector<std::uint32_t>{57600}) << c.code;
        // Covers both rows: the restart entry writes nothing yet logs "sent" like the other.
        EXPECT_EQ(rig.writes.empty(), c.restart) << c.code;
    }
}

// ---- Name entries ---------------------------------------------------------------------

TEST(NameEntries, Code19FallsBackToItsSecondPhraseAndThirdName) {
    struct Case {
        std::uint16_t code;
        int answersTry;  // 0 = none
        std::vector<std::uint32_t> opens;
        int tries;
    };
    const std::vector<Case> cases{
        {19, 1, {4800}, 1},       {19, 2, {4800}, 2}, {19, 3, {4800, 4800}, 3},
        {19, 0, {4800, 4800}, 3}, {56, 0, {4800}, 1}, {104, 1, {4800}, 1},
    };
    for (const Case& c : cases) {
        ProcedureRig rig(c.code);
        const std::vector<std::string> tries{
            Name16(c.code) + Word(0xFFB2), Str(dc::EntryPhrase19Second) + Word(0xFFB2),
            Str(dc::Name16Bytes(dc::EntryName19Third)) + Word(0xFFB2)};
        int sent = 0;
        rig.respond = [&](std::uint32_t, const std::string& written) {
            for (std::size_t k = 0; k < tries.size(); ++k)
                if (EndsWith(written, tries[k])) {
                    // Holds the latest try seen. As the tries come in order, the final value is
                    // also their number. An answersTry of 0 never matches, because tries count
                    // from 1 here.
                    sent = static_cast<int>(k) + 1;
                    if (sent == c.answersTry) rig.Answer(100, "?");
                }
        };
        rig.Run();
        EXPECT_EQ(sent, c.tries) << c.code << " answering try " << c.answersTry;
        EXPECT_EQ(rig.opens, c.opens) << c.code << " answering try " << c.answersTry;
        EXPECT_EQ(rig.ctx.session.StopRequested, c.answersTry == 0)
            << c.code << " answering try " << c.answersTry;
    }
}

// ---- Codes 135 and 140 ---------------------------------------------------------------

TEST(AlternatingTries, OddTriesSendTheLongCommandAt115200) {
    ProcedureRig rig(135);
    const std::uint32_t took = rig.Run();
    EXPECT_TRUE(rig.ctx.session.StopRequested);  // six tries without '?'
    EXPECT_EQ(rig.opens, (std::vector<std::uint32_t>{19200, 115200, 19200, 19200, 115200, 19200,
                                                     19200, 115200, 19200}));
    const std::string shortCmd = Str(dc::EntryCommand(135));
    const std::string longCmd = Str(dc::EntryCommand(135, dc::EntryCommandRole::OtherTry));
    EXPECT_EQ(rig.WrittenAt(19200), shortCmd + shortCmd + shortCmd);
    EXPECT_EQ(rig.WrittenAt(115200), longCmd + longCmd + longCmd);
    // Six countdowns of 2000 ms (each gives up 200 ms early) and the pauses.
    EXPECT_GT(took, 6u * 1800u);
    EXPECT_LT(took, 6u * 1800u + 2500u);
}

TEST(AlternatingTries, AnswerToTheSecondTryEndsTheEntry) {
    ProcedureRig rig(140);
    const std::string longCmd = Str(dc::EntryCommand(140, dc::EntryCommandRole::OtherTry));
    rig.respond = [&](std::uint32_t baud, const std::string& written) {
        // The first try stays unanswered. The mark then comes 600 ms after the long command and at
        // 19200, so it is received only if the tool went back to that speed.
        if (baud == 115200 && EndsWith(written, longCmd)) rig.Answer(600, "?", 19200);
    };
    rig.Run();
    EXPECT_FALSE(rig.ctx.session.StopRequested);
    EXPECT_EQ(rig.opens, (std::vector<std::uint32_t>{19200, 115200, 19200}));
}

// ---- Codes 254 and 255 -----------------------------------------------------------------

TEST(ClockCycling, SettingsCycleFromTheCodesFirst) {
    struct Case {
        std::uint16_t code;
        std::vector<std::pair<std::uint32_t, std::uint16_t>> tries;  // speed, word
    };
    const std::vector<Case> cases{
        {254,
         {{4800, 0xFF64},
          {9600, 0xFFB2},
          {19200, 0xFFD9},
          {4800, 0xFF64},
          {9600, 0xFFB2},
          {19200, 0xFFD9}}},
        {255,
         {{9600, 0xFFD9},
          {19200, 0xFFEC},
          {4800, 0xFFB2},
          {9600, 0xFFD9},
          {19200, 0xFFEC},
          {4800, 0xFFB2}}},
    };
    for (const Case& c : cases) {
        ProcedureRig rig(c.code);
        std::vector<std::pair<std::uint32_t, std::uint16_t>> seen;
        rig.respond = [&](std::uint32_t baud, const std::string& written) {
            // A complete try is 26 bytes: 8 of wake run, 16 of name and 2 of word. Requiring the
            // exact size records each try once, at its last byte.
            if (written.size() == 8 + 18 && written.compare(8, 16, Name16(c.code)) == 0)
                seen.push_back({baud, static_cast<std::uint16_t>(
                                          static_cast<std::uint8_t>(written[24]) |
                                          static_cast<std::uint8_t>(written[25]) << 8)});
        };
        rig.Run();
        EXPECT_EQ(seen, c.tries) << c.code;
        // Six tries without '?': the entry ends and the ready handshake decides.
        EXPECT_FALSE(rig.ctx.session.StopRequested) << c.code;
    }
}

TEST(ClockCycling, SecondTryAnswered) {
    ProcedureRig rig(254);
    rig.respond = [&](std::uint32_t baud, const std::string& written) {
        if (baud == 9600 && EndsWith(written, Word(0xFFB2))) rig.Answer(60, "?", 9600);
    };
    rig.Run();
    EXPECT_FALSE(rig.ctx.session.StopRequested);
    // The word of the answered try must stay in the session, not the one of the first try or of
    // the next in the cycle.
    EXPECT_EQ(rig.ctx.session.EntrySpeedWord, 0xFFB2);
    EXPECT_EQ(rig.opens, (std::vector<std::uint32_t>{4800, 9600}));
}

// A single opening and no writes: in restart mode the cycling and alternating procedures neither
// change speed nor send, and the wait lasts at least two minutes. Code 3 waits at 28800, the speed
// at which its mark arrives after a phrase too.
TEST(RestartMode, EachProcedureWaitsAtItsRestartSpeedWithoutSending) {
    struct Case {
        std::uint16_t code;
        std::uint32_t baud;
    };
    for (const Case& c : std::vector<Case>{
             {3, 28800}, {19, 9600}, {104, 9600}, {135, 19200}, {254, 19200}, {255, 9600}}) {
        ProcedureRig rig(c.code, true);
        rig.Answer(120'000, "?");
        const std::uint32_t took = rig.Run();
        EXPECT_FALSE(rig.ctx.session.StopRequested) << c.code;
        EXPECT_GE(took, 120'000u) << c.code;
        EXPECT_EQ(rig.opens, std::vector<std::uint32_t>{c.baud}) << c.code;
        EXPECT_TRUE(rig.writes.empty()) << c.code;
    }
}

TEST(StopDuringEntry, EndsEveryProcedureAtOnce) {
    for (const std::uint16_t code : std::initializer_list<std::uint16_t>{3, 7, 19, 135, 254}) {
        ProcedureRig rig(code);
        // 700 ms falls inside the first waits of these entries, and the limit of 1000 ms below
        // leaves 300 ms to react. Finishing the current countdown or going on to the next try
        // would take longer for most of them.
        const std::uint32_t stopAt = rig.clock.TickMs() + 700;
        rig.pump.OnMessages([&rig, stopAt] {
            if (rig.clock.TickMs() >= stopAt && !rig.ctx.session.UserAborted) IstopClick(rig.ctx);
        });
        const std::uint32_t took = rig.Run();
        // For code 254 this differs from running out of tries, which leaves StopRequested false.
        EXPECT_TRUE(rig.ctx.session.StopRequested) << code;
        EXPECT_LT(took, 1000u) << code;
    }
}

// ---- The generic boot-loader path ---------------------------------------------------------

// Runs the generic path of `entry` on the line the session opened at
// 115200, stopped after 20 s; the boot loader greets with '?' to whatever
// is written when `greet` is set.
void RunGeneric(ProcedureRig& rig, std::uint16_t entry, bool greet) {
    SessionEnv env{rig.ctx, {}};
    OpenAt(env, divisor::k115200);
    rig.opens.clear();
    rig.writes.clear();
    if (greet)
        rig.respond = [&rig](std::uint32_t, const std::string&) { rig.Answer(5, "????????"); };
    const std::uint32_t stopAt = rig.clock.TickMs() + 20'000;
    rig.pump.OnMessages([&rig, stopAt] {
        if (rig.clock.TickMs() >= stopAt && !rig.ctx.session.UserAborted) IstopClick(rig.ctx);
    });
    ASSERT_TRUE(RunEntryProcedure(env, entry));
}

std::uint32_t BaudOf(std::uint16_t d) {
    return 115200u / d;
}

// Every device of the generic path hears its switch command at the speed
// its row names and at no other, and its boot loader's handshake runs at the
// row's loader speed; a device restarted by the user hears no command.
TEST(GenericPath, EachDeviceIsEnteredAtItsRowsSpeedsAndNoOther) {
    std::vector<std::uint16_t> entries{kDirectRadioExpander};
    for (const DeviceRow& r : kDeviceRows)
        if (r.Has(DeviceFlag::GenericPathEntries)) entries.push_back(r.code);
    ASSERT_GT(entries.size(), 50u);
    for (const std::uint16_t entry : entries)
        for (const bool restart : {false, true}) {
            const std::uint16_t code = entry == kDirectRadioExpander ? 199 : entry;
            ProcedureRig rig(code, restart);
            RunGeneric(rig, entry, true);
            const GenericEntry g = GenericEntryOf(entry);
            SCOPED_TRACE(std::to_string(entry) + (restart ? " restart" : ""));
            EXPECT_EQ(rig.line.Baud(), BaudOf(g.loaderDivisor));
            const std::string command(dc::EntryCommand(entry));
            const bool commanded =
                InSet(entry, sets::kGenericLongCommand) || InSet(entry, sets::kGenericShortCommand);
            if (!commanded) continue;
            const std::uint32_t at = g.commandDivisor != 0 ? BaudOf(g.commandDivisor) : 115200u;
            for (const auto& w : rig.writes) {
                const bool heard = rig.WrittenAt(w.first).find(command) != std::string::npos;
                EXPECT_EQ(heard, !restart && w.first == at) << "at " << w.first;
            }
            if (!restart) {
                EXPECT_NE(rig.WrittenAt(at).find(command), std::string::npos);
            }
        }
}

// The boot loaders of codes 67 and 89 hear their own texts at 1200 bit/s.
TEST(GenericPath, BootTextGoesOutAt1200BetweenTwoFF) {
    for (const std::uint16_t code : {std::uint16_t{67}, std::uint16_t{89}}) {
        ProcedureRig rig(code);
        RunGeneric(rig, code, false);
        EXPECT_EQ(rig.opens.front(), 1200u) << code;
        EXPECT_EQ(rig.WrittenAt(1200), "\xFF\xFF" + Str(dc::BootLoaderText(code))) << code;
    }
    EXPECT_NE(dc::BootLoaderText(67), dc::BootLoaderText(89));
}

// ---- Encrypted challenge -----------------------------------------------------------------

TEST(SecureChallenge, WithoutTheLinkKeyNothingIsSentAndTheLogSaysWhy) {
    // The settings of this rig are left without a link key, so the entry has to give up before its
    // first byte and log the reason.
    ProcedureRig rig(146);
    rig.Run();
    EXPECT_TRUE(rig.writes.empty());
    EXPECT_TRUE(rig.ctx.session.StopRequested);
    EXPECT_TRUE(rig.Logged("No link key (link/secureKey) in the settings"));
    EXPECT_EQ(rig.ctx.ExitCode, 3u);
}

}  // namespace
}  // namespace isp::test
