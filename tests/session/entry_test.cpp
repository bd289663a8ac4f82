// Entry into ISP mode in fake time: the per-code procedures (speed, bytes,
// ready-mark countdown), the prompts, the ready texts by layout, and the
// speed increase.
#include <gtest/gtest.h>

#include "driver_rig.h"
#include "session/entry.h"
#include "session/entry_table.h"

namespace isp::test {
namespace {

// The bytes written to the line after the port was last opened at `baud`.
std::string WrittenAt(const std::vector<std::pair<std::uint32_t, std::string>>& log,
                      std::uint32_t baud) {
    // Chunks sent at the same speed are joined in order, so a phrase compares equal whether it
    // went out in one write or byte by byte. Speeds with no writes give an empty string.
    std::string out;
    for (const auto& [b, bytes] : log)
        if (b == baud) out += bytes;
    return out;
}

// A rig that records each write with the line speed at that moment and
// runs one entry of `code` by hand.
struct EntryRig : DriverRig {
    // The hooks capture `this`, so a rig must stay where it was built: a copy or move would leave
    // them writing into the old object. They are set before the port is selected.
    explicit EntryRig(std::uint16_t code, bool restart = false)
        : DriverRig({KeypadImage("1.00", code)}) {
        line.onWrite = [this](std::span<const std::uint8_t> b) {
            writes.push_back({line.Baud(), std::string(b.begin(), b.end())});
        };
        line.onOpen = [this](std::uint32_t baud, char) { opens.push_back(baud); };
        rs.SetSelected("COM1");
        ctx.session.RestartMode = restart;
        // This layout is one whose ready text is "ISP-Ready"; see ReadyTextsByLayout below.
        ctx.link.ImageLayout = 63'428;
    }
    // Runs the entry; `answerAfterMs` delivers '?' that long after start.
    std::uint32_t Run(std::int64_t answerAfterMs = -1) {
        // A negative `answerAfterMs` installs no tick hook, so the ready mark never comes and the
        // wait ends by its own countdown or by Stop. The result is the fake time spent in Enter,
        // in ms.
        SessionEnv env{ctx, {}};
        const std::uint32_t t0 = clock.TickMs();
        if (answerAfterMs >= 0)
            clock.OnTick([this, t0, answerAfterMs](std::uint32_t now) {
                // Equality delivers the mark at a single tick value; with `>=` it would be
                // delivered again on later ticks.
                if (now == t0 + static_cast<std::uint32_t>(answerAfterMs)) line.Deliver("?");
            });
        Enter(env);
        return clock.TickMs() - t0;
    }
    std::vector<std::pair<std::uint32_t, std::string>> writes;
    std::vector<std::uint32_t> opens;
};

// The eight 0xFF bytes expected ahead of each phrase in the tests below.
std::string Wake() {
    return std::string(8, '\xFF');
}

// Each row runs one whole entry that is answered in time, then checks the last speed opened, the
// exact bytes sent at that speed and the speed word left in the session. An empty `bytes` means
// the procedure opens the port and only listens.
TEST(Entry, SinglePhraseProceduresByCode) {
    struct Case {
        std::uint16_t code;
        bool restart;
        std::uint32_t baud;  // speed of the phrase (and of the wait)
        std::string bytes;   // everything written at that speed
        std::uint16_t word;  // EntrySpeedWord afterwards (0 = unchanged)
    };
    // The speed word is part of the phrase, so a row names it twice: once for the bytes sent and
    // once for what the session must remember.
    const auto phrase = [](std::uint16_t code, std::uint16_t word) {
        return Wake() + PhraseWithWord(code, word);
    };
    std::string name9 = Wake();
    // The braces matter: `{c, '\xFF'}` is a string of two characters, while parentheses would ask
    // for `c` copies of 0xFF. The eight letters thus become 16 bytes.
    for (const char c : std::string("DOORCTRL")) name9 += std::string{c, '\xFF'};
    // The speed word travels low byte first: 0xFFB2 goes out as B2 FF. The audio phrase below ends
    // the same way, with EC FF for 0xFFEC.
    name9 += "\xB2\xFF";
    std::string audio = Wake() + "ISP:AUDIO-CARD:" + std::string(1, '\x2F') + "\xEC\xFF";
    const std::vector<Case> cases{
        {1, false, 4800, phrase(1, 0xFFB2), 0xFFB2},
        {58, false, 4800, phrase(58, 0xFFB2), 0xFFB2},
        {1, true, 9600, "", 0},
        {5, false, 19200, phrase(5, 0xFFEC), 0xFFEC},
        {6, false, 4800, phrase(6, 0xFFB2), 0xFFB2},
        {57, true, 9600, phrase(57, 0xFFB2), 0xFFB2},  // sent in restart mode too
        {9, false, 4800, name9, 0xFFB2},
        {13, false, 19200, phrase(13, 0xFFD9), 0xFFD9},
        {18, false, 57600, phrase(18, 0xFFF3), 0xFFF3},
        {47, false, 19200, audio, 0xFFEC},
        {63, false, 115200, Wake() + "ISP:GSM-MODULE/M", 0},
        {4, false, 9600, "", 0},
        {110, true, 19200, "", 0},
    };
    for (const Case& c : cases) {
        EntryRig rig(c.code, c.restart);
        // 600 ms lies inside the shortest wait among these codes: code 1 outside restart mode
        // gives up after about 1000 ms.
        rig.Run(600);
        EXPECT_FALSE(rig.ctx.session.StopRequested) << c.code;
        EXPECT_EQ(rig.ctx.ExitCode, 3u) << c.code;
        // Stops this test before back() is called on an empty list. The last open is compared
        // because the speed of the phrase and the wait is the one that counts, whatever was opened
        // earlier.
        ASSERT_FALSE(rig.opens.empty()) << c.code;
        EXPECT_EQ(rig.opens.back(), c.baud) << c.code;
        EXPECT_EQ(WrittenAt(rig.writes, c.baud), c.bytes) << c.code;
        if (c.word != 0) {
            EXPECT_EQ(rig.ctx.session.EntrySpeedWord, c.word) << c.code;
        }
    }
}

TEST(Entry, ReadyMarkCountdowns) {
    struct Case {
        std::uint16_t code;
        bool restart;
        std::uint32_t giveUpAfterMs;  // 0: waits until Stop
    };
    // A wait of N ms gives up when fewer than 200 ms are left.
    const std::vector<Case> cases{{1, false, 1000},   {2, false, 179800}, {45, true, 179800},
                                  {4, false, 179800}, {1, true, 0},       {117, false, 0}};
    for (const Case& c : cases) {
        EntryRig rig(c.code, c.restart);
        // An endless wait returns only through Stop, so without this hook the run would not end.
        // It is installed for code 117 too, which returns long before it could fire.
        if (c.giveUpAfterMs == 0) {
            // Stop after ten minutes of fake time.
            const std::uint32_t stopAt = rig.clock.TickMs() + 600'000;
            rig.pump.OnMessages([&rig, stopAt] {
                if (rig.clock.TickMs() >= stopAt) IstopClick(rig.ctx);
            });
        }
        const std::uint32_t took = rig.Run();
        if (c.code == 117) {
            EXPECT_LT(took, 10u);  // nothing sent, nothing awaited
            EXPECT_FALSE(rig.ctx.session.StopRequested);
            continue;
        }
        EXPECT_TRUE(rig.ctx.session.StopRequested) << c.code;
        if (c.giveUpAfterMs == 0) {
            EXPECT_GE(took, 600'000u) << c.code;
            // The countdown tells the two endings apart: a Stop leaves it at zero, while a wait
            // that ran out leaves the unused remainder, which is not zero.
            EXPECT_EQ(rig.ctx.session.WaitCountdownMs, 0u) << c.code;  // no "?" after a Stop
        } else {
            // The window runs from 20 ms before the nominal time to 220 ms after it, so 1000
            // allows 980 to 1220 ms. The slack leaves room for the steps around the wait.
            EXPECT_NEAR(static_cast<double>(took), c.giveUpAfterMs + 100.0, 120.0) << c.code;
            EXPECT_NE(rig.ctx.session.WaitCountdownMs, 0u) << c.code;
        }
    }
}

TEST(Entry, PendingInputIsDroppedBeforeTheReadyMark) {
    EntryRig rig(4);
    rig.rs.RSinit(12, 'N');
    SessionEnv env{rig.ctx, {}};
    // The input holds a '?', so the wait would succeed at once if it did not first discard what is
    // pending. The false result and the stop request show that only a mark arriving during the
    // wait counts.
    rig.line.Deliver("x?x");  // on the line before the wait: does not count
    rig.ctx.session.WaitCountdownMs = 0;
    EXPECT_FALSE(WaitReadyMark(env, 600));
    EXPECT_TRUE(rig.ctx.session.StopRequested);
}

TEST(Entry, Prompts) {
    struct Case {
        std::uint16_t code;
        bool restart, powerCycle;
        std::vector<std::string> lines;
    };
    // Outside restart mode, an instruction for the device, where there is one, comes before
    // "Starting ISP mode". In restart mode the power-cycle flag selects between waiting and
    // restarting for code 1, while code 63 has its own text and code 195 shows nothing.
    const std::vector<Case> cases{
        {2,
         false,
         true,
         {"Enter service mode and run service functions  11, 12, 13, 15  in this order",
          "Starting ISP mode"}},
        {44, false, true, {"Enter service mode and run service function 244", "Starting ISP mode"}},
        {51, false, true, {"Power off and next power on the device", "Starting ISP mode"}},
        {95, false, true, {"Enter service mode and run service function 09", "Starting ISP mode"}},
        {1, false, true, {"Starting ISP mode"}},
        {63, true, true, {"Power off and next power on the device"}},
        {1, true, true, {"Waiting for ISP mode"}},
        {1, true, false, {"Restarting"}},
        {195, true, true, {}},
    };
    for (const Case& c : cases) {
        DriverRig rig({KeypadImage()});
        rig.ctx.session.DeviceCode = c.code;
        rig.ctx.session.RestartMode = c.restart;
        rig.ctx.session.PowerCyclePrompt = c.powerCycle;
        SessionEnv env{rig.ctx, {}};
        // ShowPrompts runs alone with no port selected, so the whole log can be compared with the
        // expected lines; for code 195 it must stay empty.
        ShowPrompts(env);
        EXPECT_EQ(rig.Lines(), c.lines) << c.code;
    }
}

TEST(Entry, ReadyTextsByLayout) {
    struct Case {
        std::uint32_t layout;
        std::string last9;
        bool ready;
    };
    // The text must match the layout's own spelling, including case and hyphen. For 524'292 the
    // eight characters "SP-Ready" are enough at either end of the nine, so one stray character
    // before or after them is tolerated.
    const std::vector<Case> cases{
        {63'428, "ISP-Ready", true}, {63'428, "ISP ready", false}, {2'145'860, "ISP-Ready", true},
        {28'676, "ISP READY", true}, {28'676, "ISP-Ready", false}, {32'772, "ISP ready", true},
        {65'540, "ISP ready", true}, {524'292, "xSP-Ready", true}, {524'292, "SP-Readyx", true},
        {524'292, "SP-Read", false}, {63'428, "xISP-Read", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsReadyText(c.layout, c.last9), c.ready) << c.layout << c.last9;
}

TEST(Entry, ReadyLineShowsTheCardAddress) {
    // Code 14 enters through a family procedure (later); the ready line is
    // the driver's: run the steps after entry on a device that is ready.
    DriverRig rig({KeypadImage("1.00", 14)});
    rig.device.readyOnOpen = false;
    rig.device.phrase = "";
    rig.rs.SetSelected("COM1");
    rig.rs.RSinit(1, 'N');
    rig.ctx.link.ImageLayout = 63'428;
    rig.ctx.session.TargetAddress = 3;
    // Entry itself is not run here, so the prompt line is added by hand; the ready result is then
    // looked for on the last log line.
    rig.ui.ZKadd("Starting ISP mode");
    SessionEnv env{rig.ctx, {}};
    EXPECT_TRUE(AfterEntry(env));
    EXPECT_TRUE(rig.ctx.session.IspReached);
    EXPECT_NE(rig.LastLine().find("ok #3"), std::string::npos);
}

TEST(Entry, SpeedIncrease) {
    struct Case {
        const char* what;
        std::uint16_t code;
        std::string ispVersion;
        bool slow;
        std::uint16_t entryWord;
        bool raised;
        std::uint32_t baud;
    };
    // The first three rows change one condition at a time: version "106" allows the increase for
    // code 1, while "105" or slow mode prevents it. Codes 7 and 13 come in with 0xFFD9 and stay at
    // their speed.
    const std::vector<Case> cases{
        {"keypad", 1, "106", false, 0xFFB2, true, 38400},
        {"old ISP module", 1, "105", false, 0xFFB2, false, 0},
        {"slow mode", 1, "106", true, 0xFFB2, false, 0},
        {"word already in force", 7, "110", false, 0xFFD9, false, 0},
        {"no other speed", 13, "110", false, 0xFFD9, false, 0},
        {"code 2", 2, "106", false, 0, true, 57600},
    };
    for (const Case& c : cases) {
        DriverRig rig({KeypadImage("1.00", c.code)});
        rig.rs.SetSelected("COM1");
        rig.rs.RSinit(24, 'N');
        rig.ctx.session.IspVersion = c.ispVersion;
        rig.ctx.session.EntrySpeedWord = c.entryWord;
        SessionEnv env{rig.ctx, {}};
        env.options.slow = c.slow;
        // The log line "Increase RS speed" must appear exactly when the speed is raised, so a
        // refused increase leaves no trace of an attempt. `baud` is checked only for raised rows,
        // hence the 0 in the others.
        const SpeedIncrease r = IncreaseSpeed(env);
        EXPECT_EQ(r == SpeedIncrease::Raised, c.raised) << c.what;
        EXPECT_EQ(rig.Logged("Increase RS speed"), c.raised) << c.what;
        if (c.raised) {
            EXPECT_EQ(rig.line.Baud(), c.baud) << c.what;
            EXPECT_NE(rig.LastLine().find("ok"), std::string::npos) << c.what;
        }
    }
}

TEST(Entry, SpeedIncreaseWithoutAnswerEndsThePass) {
    DriverRig rig({KeypadImage("1.00", 1)});
    rig.device.silent = true;
    rig.rs.SetSelected("COM1");
    rig.rs.RSinit(24, 'N');
    rig.ctx.session.IspVersion = "106";
    SessionEnv env{rig.ctx, {}};
    const std::uint32_t t0 = rig.clock.TickMs();
    EXPECT_EQ(IncreaseSpeed(env), SpeedIncrease::PassEnds);
    // The bound is 9600 ms of fake time, which shows that the tries against a silent device are
    // limited.
    EXPECT_LT(rig.clock.TickMs() - t0, 4 * 2 * 1200u);
    EXPECT_EQ(rig.line.Baud(), 38400u);  // reopened before the third try
}

// In restart mode the ready handshake is skipped only for bus expanders; the
// 199 module on RS-232 (entry code 30199) is a single device and gets it.
TEST(Entry, ReadyHandshakeInRestartMode) {
    struct Case {
        const char* what;
        std::uint16_t code, entryCode;
        bool handshake;
    };
    const std::vector<Case> cases{
        {"199 on RS-232", 199, 30199, true},
        {"199 on the bus", 199, 199, false},
        {"an expander", 193, 193, false},
        {"a keypad", 1, 1, true},
    };
    for (const Case& c : cases) {
        EntryRig rig(c.code, true);
        // Only the entry code separates the first two rows: both have device code 199, but 30199
        // marks the single device on RS-232. It is set after construction and before AfterEntry.
        rig.ctx.link.EntryCode = c.entryCode;
        rig.rs.RSinit(1, 'N');
        SessionEnv env{rig.ctx, {}};
        AfterEntry(env);
        // Divisor 1 opened the port at 115200, so that is the speed whose writes are searched. The
        // result of AfterEntry is ignored, because only the sending of the handshake is in
        // question.
        EXPECT_EQ(WrittenAt(rig.writes, 115200).find("Start ISP mode\r\n") != std::string::npos,
                  c.handshake)
            << c.what;
    }
}

}  // namespace
}  // namespace isp::test
