// Whole sessions with USB devices on the in-process HID bus in fake time:
// device choice and binding, the modules' entries and restarts, the framed
// and plain reports, and the wait for modules that finish by themselves.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "session/usb_modules.h"
#include "usb_rig.h"

namespace isp::test {
namespace {

// Runs one full update for each code, from an older module to the file's version, and checks the
// log, the exit code and the release of the device.
TEST(UsbSession, EveryHidCodeUpdates) {
    struct Case {
        std::uint16_t code;
        bool waitsForEnd;     // finishes by itself: a second pass compares "the same"
        const char* updated;  // the module's own line, if any
    };
    const std::vector<Case> cases{
        {105, true, nullptr},  {131, true, "ETH updated"}, {138, false, nullptr},
        {141, false, nullptr}, {142, false, nullptr},      {144, true, "GW updated"},
        {262, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The file's image and the module's flash differ in version and in seed (7 against the
        // default 3), so there is something to program.
        UsbRig rig({Image(kUsbLayout, c.code, "2.04", "", 5, 7)});
        sim::HidModule& m = rig.Plug(Module(c.code, "1.10"));
        rig.ui.answers = {MsgAnswer::Yes};
        IprogramClick(rig.ctx);
        EXPECT_EQ(rig.ctx.ExitCode, 6u) << ::testing::PrintToString(rig.Lines());
        EXPECT_EQ(rig.Count("program successfully updated"), 1);
        EXPECT_EQ(rig.Logged("Waiting for end of programming"), c.waitsForEnd);
        // The second pass finds the device already equal to the file, so "the same" appears
        // exactly for the modules that are waited for.
        EXPECT_EQ(rig.Logged("the same"), c.waitsForEnd);
        if (c.updated) {
            EXPECT_TRUE(rig.Logged(c.updated));
        }
        EXPECT_EQ(m.Memory().Bytes().size() > 0, true);
        EXPECT_FALSE(rig.hid.Bound());  // released after the run
        EXPECT_EQ(rig.ui.state, ScriptedUi::State::Idle);
    }
}

// The same module is tried with old firmware and with the file's own, since both paths have to
// cope with the short reports.
TEST(UsbSession, PlainModuleWhoseReportsCarryOnlyTheirReplyUpdates) {
    for (const bool firstRun : {true, false}) {
        SCOPED_TRACE(firstRun ? "old firmware" : "up to date");
        UsbRig rig({Image(kUsbLayout, 138, "2.04", "", 5, 7)});
        // Version 2.04 with seed 7 repeats the arguments of the file's image, so the second run
        // finds nothing to change and ends with exit code 5 instead of 6.
        sim::HidModuleConfig config = Module(138, firstRun ? "1.10" : "2.04", firstRun ? 3 : 7);
        config.shortPlainReports = true;
        sim::HidModule& m = rig.Plug(config);
        rig.ui.answers = {MsgAnswer::Yes};
        IprogramClick(rig.ctx);
        EXPECT_EQ(rig.ctx.ExitCode, firstRun ? 6u : 5u) << ::testing::PrintToString(rig.Lines());
        EXPECT_EQ(rig.Count(firstRun ? "program successfully updated" : "the same"), 1);
        if (firstRun) {
            EXPECT_EQ(m.Count().writes > 0, true);
        }
    }
}

TEST(UsbSession, ListPlacementGrowsUpwardOverTheLog) {
    struct Case {
        int lines, savedTop, infoTop, top, height;
    };
    // The bottom edge stays at 257 + 32 = 289 while the top moves up. Forty lines would need 38 *
    // 14 = 532 pixels more, but the top stops at 40 + 20 = 60, which leaves a height of 289 - 60 =
    // 229.
    const std::vector<Case> cases{
        {2, 257, 40, 257, 32},    // two lines: no growth
        {3, 257, 40, 243, 46},    // 14 pixels per line beyond two
        {10, 257, 40, 145, 144},  // 112 up
        {40, 257, 40, 60, 229},   // no higher than 20 below the log's top
    };
    for (const Case& c : cases) {
        const HidListPlace p = HidListPlacement(c.lines, c.savedTop, c.infoTop);
        EXPECT_EQ(p.top, c.top) << c.lines;
        EXPECT_EQ(p.height, c.height) << c.lines;
    }
}

// Each case plugs some modules, lets `user` prepare what happens during the run, and checks the
// first log lines, the showing and hiding of the list, and which device was bound.
TEST(UsbSession, DeviceChoice) {
    struct Case {
        const char* what;
        int plugged;  // modules on the bus at the start
        // Called before the session starts, so it either sets a value the user double holds back
        // or schedules an action for later. It may be null.
        std::function<void(UsbRig&, std::vector<sim::HidModule*>&)> user;
        std::vector<std::string> lines;  // log lines before the entry
        std::vector<int> listShown;
        std::string boundSerial;  // "" = the session ended unbound
    };
    // Runs `f` once from the pump, `ms` or more after now, so the action happens while the session
    // is handling messages. The flag is shared because the stored function may be copied.
    auto at = [](UsbRig& rig, std::uint32_t ms, std::function<void()> f) {
        const std::uint32_t when = rig.clock.TickMs() + ms;
        auto done = std::make_shared<bool>(false);
        rig.pump.OnMessages([&rig, when, f, done] {
            // The flag is set before the call, so `f` cannot run a second time if it pumps
            // messages itself.
            if (!*done && rig.clock.TickMs() >= when) {
                *done = true;
                f();
            }
        });
    };
    const std::vector<Case> cases{
        {"one device is bound at once", 1, nullptr, {"Starting ISP mode ok"}, {}, "A001"},
        {"two devices: the list, then one unplugged binds the other",
         2,
         [&](UsbRig& rig, std::vector<sim::HidModule*>& m) {
             // Removing the first module leaves B002 as the one candidate, and the list is hidden
             // again without a pick.
             at(rig, 3000, [&rig, &m] { rig.bus.Unplug(*m[0]); });
         },
         {"Select USB device ok", "Starting ISP mode ok"},
         {2, -1},
         "B002"},
        {"two devices: the user picks the first",
         2,
         [&](UsbRig& rig, std::vector<sim::HidModule*>&) { rig.ui.pick = 0; },
         {"Select USB device ok", "Starting ISP mode ok"},
         {2, -1},
         "A001"},
        {"no device: plugged later",
         0,
         [&](UsbRig& rig, std::vector<sim::HidModule*>&) {
             // Plugs into the bus directly, without the rig's own poll, so the session has to
             // notice the device through the polling on the pump.
             at(rig, 5000, [&rig] { rig.bus.Plug(Module(141, "1.10")); });
         },
         {"Plug the USB cable ok", "Starting ISP mode ok"},
         {-1},
         "A001"},
        {"Stop while waiting ends the session",
         0,
         [&](UsbRig& rig, std::vector<sim::HidModule*>&) {
             at(rig, 2000, [&rig] { IstopClick(rig.ctx); });
         },
         {"Plug the USB cable"},
         {-1},
         ""},
    };
    for (const Case& c : cases) {
        UsbRig rig({Image(kUsbLayout, 141, "2.04", "", 5, 7)});
        std::vector<sim::HidModule*> modules;
        for (int i = 0; i < c.plugged; ++i) {
            auto m = Module(141, "1.10");
            // Module gives every device the serial A001; the second needs its own so that the test
            // can tell which one was bound.
            if (i == 1) m.serial = u"B002";
            modules.push_back(&rig.Plug(m));
        }
        if (c.user) c.user(rig, modules);
        std::string bound;
        // The name is caught during the run because the device is released before the click
        // returns. The last four characters are the serial number, and the first binding is the
        // one kept.
        rig.pump.OnMessages([&] {
            if (bound.empty() && rig.hid.Bound())
                bound = rig.hid.BoundDeviceName().substr(rig.hid.BoundDeviceName().size() - 4);
        });
        rig.ui.answers = {MsgAnswer::Yes};
        IprogramClick(rig.ctx);
        const auto lines = rig.Lines();
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            // Stops the test here if the log is too short, before the line is indexed.
            ASSERT_LT(i, lines.size()) << c.what;
            const std::string want = c.lines[i];
            const std::string got = RightTrim(lines[i]);
            // Lines that end in "ok" are compared by their beginning and their end, so the filling
            // between the text and the result does not matter. Other lines must match in full.
            if (want.size() > 3 && want.substr(want.size() - 3) == " ok") {
                EXPECT_EQ(got.rfind(want.substr(0, want.size() - 3), 0), 0u) << c.what;
                EXPECT_EQ(got.substr(got.size() - 2), "ok") << c.what;
            } else {
                EXPECT_EQ(got, want) << c.what;
            }
        }
        EXPECT_EQ(rig.ui.listShown, c.listShown) << c.what;
        EXPECT_EQ(bound, c.boundSerial) << c.what;
        // An empty serial marks the case that was stopped while waiting; it ends with code 0, the
        // others with a completed update.
        if (c.boundSerial.empty()) {
            EXPECT_EQ(rig.ctx.ExitCode, 0u) << c.what;
        } else {
            EXPECT_EQ(rig.ctx.ExitCode, 6u) << c.what << ::testing::PrintToString(lines);
        }
    }
}

// Two modules differ in nothing but their serial number. The wanted one is bound without showing
// the list, and the writes counted on the second module show that it was the one updated.
TEST(UsbSession, SerialNumberFromTheCommandLineChoosesTheDevice) {
    UsbRig rig({Image(kUsbLayout, 141, "2.04", "", 5, 7)});
    rig.Plug(Module(141, "1.10"));
    auto second = Module(141, "1.10");
    second.serial = u"B002";
    sim::HidModule& b = rig.Plug(second);
    rig.hid.SetWantedSerial("B002");
    rig.ui.answers = {MsgAnswer::Yes};
    IprogramClick(rig.ctx);
    EXPECT_EQ(rig.ctx.ExitCode, 6u);
    EXPECT_FALSE(rig.Logged("Select USB device"));
    EXPECT_TRUE(rig.ui.listShown.empty());
    EXPECT_GT(b.Count().writes, 0u);
}

// The device named on the command line never comes: an automatic run (no
// Stop) waits a minute for it and ends, naming it.
TEST(UsbSession, NamedDeviceThatNeverComesEndsAnAutomaticRun) {
    UsbRig rig({Image(kUsbLayout, 141, "2.04", "", 5, 7)});
    // A device with another serial is present throughout, so the test also shows that it is not
    // taken in place of the named one.
    rig.Plug(Module(141, "1.10"));
    rig.hid.SetWantedSerial("Z404");
    rig.ctx.session.AutoMode = true;
    const std::uint32_t t0 = rig.clock.TickMs();
    IprogramClick(rig.ctx);
    // Compares the low byte alone, so higher bits of the exit code do not affect the check.
    EXPECT_NE(rig.ctx.ExitCode & 0xFF, 6u);
    EXPECT_EQ(rig.ctx.session.LimitCause, "no USB device with serial number Z404 came within 60 s");
    EXPECT_GE(rig.clock.TickMs() - t0, 60'000u);
    // The upper bound leaves 2 s for the steps around the 60 s wait.
    EXPECT_LT(rig.clock.TickMs() - t0, 62'000u);
}

// A module that restarts during its entry has to come back as the same device. One that stays
// away, or returns under another serial number, ends the session with exit code 3 after a limited
// wait.
TEST(UsbSession, ModulesThatDoNotComeBack) {
    struct Case {
        const char* what;
        std::uint16_t code;
        std::function<void(sim::HidModuleConfig&)> module;
        std::uint32_t atLeastMs;  // the session gave up no earlier than this
    };
    const std::vector<Case> cases{
        {"105 never re-enumerates", 105, [](sim::HidModuleConfig& m) { m.neverReturns = true; },
         14'000},
        {"141 comes back with another serial number", 141,
         [](sim::HidModuleConfig& m) { m.returnSerial = u"Z999"; }, 14'000},
        {"131 never comes back after stage 1", 131,
         [](sim::HidModuleConfig& m) { m.neverReturns = true; }, 11'500},
    };
    for (const Case& c : cases) {
        UsbRig rig({Image(kUsbLayout, c.code, "2.04", "", 5, 7)});
        auto m = Module(c.code, "1.10");
        c.module(m);
        rig.Plug(m);
        // The tick at which the module was first seen gone: nothing bound and the device list
        // empty. Zero can mean "not yet" because the rig's clock starts at 5000.
        std::uint32_t left = 0;
        rig.pump.OnMessages([&] {
            if (left == 0 && !rig.hid.Bound() && rig.hid.Lines() == 0) left = rig.clock.TickMs();
        });
        IprogramClick(rig.ctx);
        EXPECT_EQ(rig.ctx.ExitCode, 3u) << c.what;
        EXPECT_FALSE(rig.ctx.session.UserAborted) << c.what;
        // The step that was waiting is closed with a question mark at the end of the last log
        // line.
        EXPECT_EQ(RightTrim(rig.Lines().back()).back(), '?') << c.what;
        // Measured from the disappearance and not from the click, so the time spent before the
        // restart does not count. The wait may run up to 2 s over the minimum.
        EXPECT_GE(rig.clock.TickMs() - left, c.atLeastMs) << c.what;
        EXPECT_LT(rig.clock.TickMs() - left, c.atLeastMs + 2000) << c.what;
    }
}

TEST(UsbSession, TwoStageModuleAlreadyInItsBootLoader) {
    UsbRig rig({Image(kUsbLayout, 131, "2.04", "", 5, 7)});
    auto m = Module(131, "1.10");
    // The module is put in its boot loader from the outset, so the entry needs no restart to get
    // there.
    m.start = sim::HidStage::Loader;
    sim::HidModule& module = rig.Plug(m);
    rig.ui.answers = {MsgAnswer::No};  // "Continue ?": this test is about the entry
    IprogramClick(rig.ctx);
    // The next checks index the first two reports, so the test ends here if there are fewer.
    ASSERT_GE(rig.ui.progress.size(), 2u);
    EXPECT_EQ(rig.ui.progress[0], (std::pair<std::int64_t, std::int64_t>{0, 20}));
    EXPECT_EQ(rig.ui.progress[1], (std::pair<std::int64_t, std::int64_t>{4, 20}));
    EXPECT_EQ(module.Restarts(), 1);  // only the closing's restart
    EXPECT_TRUE(rig.ctx.session.IspReached);
}

TEST(UsbSession, UnpluggingTheBoundDeviceStopsTheSession) {
    UsbRig rig({Image(kUsbLayout, 141, "2.04", "", 5, 7)});
    sim::HidModule& m = rig.Plug(Module(141, "1.10"));
    rig.ui.answers = {MsgAnswer::Yes};
    // Pulls the device as soon as the current log line begins with "Programming". Present() turns
    // false after that, so later messages do not unplug it again.
    rig.pump.OnMessages([&] {
        if (m.Present() && rig.ui.Current().rfind("Programming", 0) == 0) rig.bus.Unplug(m);
    });
    IprogramClick(rig.ctx);
    EXPECT_TRUE(rig.Logged("Programming"));
    EXPECT_FALSE(rig.Logged("program successfully updated"));
    EXPECT_EQ(rig.hid.Lines(), 0u);  // the list was rebuilt
    EXPECT_FALSE(rig.hid.Bound());
}

}  // namespace
}  // namespace isp::test
