// Whole sessions against the virtual device in fake time, with the real
// identification and programming steps: one row per scenario.
#include <gtest/gtest.h>

#include "driver_rig.h"
#include "sim/in_process.h"
#include "tools/pack_lib.h"

namespace isp::test {
namespace {

// Shared by the device's flash and the carried images, so rows differ only in device code, version
// or fault.
constexpr std::uint32_t kLayout = 63'428;

// The base is built first, so line and clock exist when the wire is attached to them. Members
// follow in declaration order: device must stay above wire, which is constructed from it.
struct SimRig : ProgramRig {
    SimRig(std::vector<std::vector<std::uint8_t>> images, sim::DeviceConfig config)
        : ProgramRig(images), device(std::move(config)), wire(device, line, clock) {}
    sim::PhraseEntryDevice device;
    sim::InProcessLine wire;
};

// A device of code 1 already running the given version. The tests start it at 1.10, older than the
// 2.04 they carry.
sim::DeviceConfig Keypad(const std::string& version, std::uint64_t seed) {
    sim::DeviceConfig c;
    c.deviceCode = 1;
    c.layout = kLayout;
    c.flash = Image(kLayout, 1, version, "", 4, seed);
    return c;
}

// The rows also pin the exit codes: 6 for a finished update, 5 when the device already holds the
// image, 4 when the user declines and 3 when the device never answers.
TEST(SessionOnVirtualDevice, Scenarios) {
    struct Case {
        const char* what;
        // Images packed into the executable. In the last row codes 5 and 13 come before the
        // matching code 1, so the search has to go past two programs.
        std::vector<std::vector<std::uint8_t>> carried;
        std::function<void(sim::DeviceConfig&)> device;
        // Consumed in order. The refused-commands row needs two: one for the retry question, one
        // for the update itself.
        std::vector<MsgAnswer> answers;
        std::uint32_t exitCode;
        bool success;
        // Set when the last log line must end in '?', which only the silent device causes.
        bool timeOutMark;
    };
    const auto newer = Image(kLayout, 1, "2.04", "", 4, 7);
    const std::vector<Case> cases{
        {"update", {newer}, nullptr, {MsgAnswer::Yes}, 6, true, false},
        {"up to date",
         {newer},
         [&](sim::DeviceConfig& c) { c.flash = newer; },
         {},
         5,
         false,
         false},
        {"Continue ? answered No", {newer}, nullptr, {MsgAnswer::No}, 4, false, false},
        {"refused commands: the retry question answered Yes",
         {newer},
         [](sim::DeviceConfig& c) { c.faults.refuseNext = 5; },
         {MsgAnswer::Yes, MsgAnswer::Yes},
         6,
         true,
         false},
        {"the first four key offers refused: the session goes on with the last key",
         {newer},
         [](sim::DeviceConfig& c) { c.faults.refuseKeyOffers = 4; },
         {MsgAnswer::Yes},
         6,
         true,
         false},
        {"silent device",
         {newer},
         [](sim::DeviceConfig& c) { c.faults.silent = true; },
         {},
         3,
         false,
         true},
        {"three programs, the third matches",
         {Image(kLayout, 5, "1.00", "", 4), Image(kLayout, 13, "1.00", "", 4), newer},
         nullptr,
         {MsgAnswer::Yes},
         6,
         true,
         false},
    };
    for (const Case& c : cases) {
        sim::DeviceConfig config = Keypad("1.10", 3);
        // A nullptr row gives an empty std::function, and calling that would throw. The change has
        // to come before the rig is built, because the device takes its configuration at
        // construction.
        if (c.device) c.device(config);
        SimRig rig(c.carried, config);
        rig.ui.answers.assign(c.answers.begin(), c.answers.end());
        IprogramClick(rig.ctx);
        EXPECT_EQ(rig.ctx.ExitCode, c.exitCode) << c.what;
        EXPECT_EQ(rig.Logged("program successfully updated"), c.success) << c.what;
        // The empty check comes first because back() on an empty string is undefined.
        EXPECT_EQ(!rig.LastLine().empty() && rig.LastLine().back() == '?', c.timeOutMark) << c.what;
        EXPECT_EQ(rig.ui.state, ScriptedUi::State::Idle) << c.what;
    }
}

// IprogramClick returns only when the session is over, so Stop has to be pressed from inside the
// message pump while the call is running.
TEST(SessionOnVirtualDevice, StopWhileWriting) {
    const auto newer = Image(kLayout, 1, "2.04", "", 4, 7);
    SimRig rig({newer}, Keypad("1.10", 3));
    rig.ui.answers = {MsgAnswer::Yes};
    rig.pump.OnMessages([&rig] {
        // The pump calls this repeatedly, so the abort flag keeps Stop from being pressed again.
        // Waiting for 30 percent makes sure that writing is under way.
        if (!rig.ctx.session.UserAborted && rig.ui.Current().rfind("Programming", 0) == 0 &&
            rig.ui.model.LastPercent >= 30)
            IstopClick(rig.ctx);
    });
    IprogramClick(rig.ctx);
    EXPECT_TRUE(rig.Logged("Programming"));
    EXPECT_FALSE(rig.Logged("Verifying"));
    EXPECT_FALSE(rig.Logged("program successfully updated"));
    EXPECT_EQ(rig.ctx.ExitCode, 4u);
    // A Stop must not look like a time-out, whose last line ends in '?'.
    EXPECT_NE(rig.LastLine().back(), '?');
    EXPECT_EQ(rig.rs.Selected(), "");  // a Stop: the next command asks for the port
    EXPECT_EQ(rig.ui.state, ScriptedUi::State::Idle);
}

// The option-register step sends the pass back: W2 restarts the chip into
// its boot loader (the pass goes on from the entry, waiting for the chip's
// '?'), a lowered first option byte of an 8-bit chip restarts the whole pass.
TEST(SessionOnVirtualDevice, OptionRegistersRestartThePass) {
    struct Case {
        const char* what;
        std::uint32_t layout;
        std::function<void(sim::DeviceConfig&)> chip;
        const char* restartLine;
        int messages;  // the unprotect information is shown once
    };
    const std::vector<Case> cases{
        {"W2 restarts at the entry", 262'088,
         [](sim::DeviceConfig& c) {
             c.w2Bytes = std::array<std::uint8_t, 6>{0xAA, 0x00, 0xFF, 0xFF, 0xFF, 0xFC};
         },
         "Restarting", 0},
        {"L restarts the pass", 33'867,
         [](sim::DeviceConfig& c) {
             c.readoutProtected = false;
             // The device starts with 0x80 where the image wants 0x00, and this lowering is what
             // restarts the pass. The two bytes of each pair add up to 0xFF.
             c.optionPairs = std::array<std::uint8_t, 14>{0x80, 0x7F, 0,    0xFF, 0,    0xFF, 0,
                                                          0xFF, 0,    0xFF, 0,    0xFF, 0,    0xFF};
         },
         "written", 1},
    };
    for (const Case& c : cases) {
        auto newer = Image(c.layout, 1, "2.04", "", 4, 7);
        // The image wants the first option byte at 0x00.
        const LayoutInfo& l = *ClassifyLength(c.layout);
        // The first option byte follows directly after the tag. Layouts without option bytes are
        // left alone, since the write would change some other part of the image.
        if (HasOptionBytes(l)) newer.at(l.tagOffset + kTagLength) = 0x00;
        sim::DeviceConfig config;
        config.deviceCode = 1;
        config.layout = c.layout;
        config.flash = Image(c.layout, 1, "1.10", "", 4, 3);
        c.chip(config);
        SimRig rig({newer}, config);
        // Enough for the longest row: a Yes for each pass and an Ok for the unprotect information
        // between them.
        rig.ui.answers = {MsgAnswer::Yes, MsgAnswer::Ok, MsgAnswer::Yes};
        IprogramClick(rig.ctx);
        // The restart must still end in a completed update, not merely in a second attempt.
        EXPECT_EQ(rig.ctx.ExitCode, 6u) << c.what;
        EXPECT_TRUE(rig.Logged(c.restartLine)) << c.what;
        EXPECT_EQ(rig.Count("Option registers"), 2) << c.what;    // once per pass
        EXPECT_EQ(rig.Count("ISP module version"), 2) << c.what;  // identified in both passes
        // Counts the exact text only, so other questions do not matter: none for the W2 row, one
        // for the L row although it runs two passes.
        EXPECT_EQ(static_cast<int>(std::count_if(
                      rig.ui.messages.begin(), rig.ui.messages.end(),
                      [](const ScriptedUi::Shown& m) {
                          return m.text == "Programming must restart in order to unprotect device.";
                      })),
                  c.messages)
            << c.what;
        EXPECT_EQ(rig.ui.state, ScriptedUi::State::Idle) << c.what;
    }
}

}  // namespace
}  // namespace isp::test
