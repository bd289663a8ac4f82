// The USB serial modules' steps in fake time on the in-memory line: the
// port going away and coming back after the switch command, and the
// "Waiting for end of programming" pass of the modules that finish an
// update by themselves.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "link/exchange.h"
#include "session/usb_modules.h"
#include "usb_rig.h"

namespace isp::test {
namespace {

// Runs `f` once when the fake clock reaches `ms` after now.
void At(UsbRig& rig, std::uint32_t ms, std::function<void()> f) {
    const std::uint32_t when = rig.clock.TickMs() + ms;
    auto done = std::make_shared<bool>(false);
    rig.clock.OnTick([when, f, done](std::uint32_t now) {
        if (!*done && now >= when) {
            *done = true;
            f();
        }
    });
}

// When a log line beginning with `text` first showed, in fake ms after `t0`.
struct LineTimes {
    void Watch(UsbRig& rig, std::string text) {
        rig.pump.OnMessages([&rig, this, text, t0 = rig.clock.TickMs()] {
            if (!seen.count(text) && rig.Find(text) >= 0) seen[text] = rig.clock.TickMs() - t0;
        });
    }
    std::map<std::string, std::uint32_t> seen;
};

TEST(UsbSerialModules, PortGoesAndComesBack) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, bool>> presence;  // (ms, present from then on)
        bool back;
        std::uint32_t plugAfter;  // "Plug the USB cable" no earlier than this
        std::string cause;        // why it ended, when it did not come back
    };
    const std::vector<Case> cases{
        {"leaves, then comes back", {{1000, false}, {4000, true}}, true, 1500, ""},
        {"a short absence does not count",
         {{1000, false}, {1300, true}, {3000, false}, {6000, true}},
         true,
         3500,
         ""},
        {"never leaves: 58 s run out", {}, false, 0, "the port COM5 did not go away within 58 s"},
        {"leaves and never comes back",
         {{1000, false}},
         false,
         0,
         "the port COM5 did not come back within 58 s"},
    };
    for (const Case& c : cases) {
        UsbRig rig({Image(kUsbLayout, 87, "2.04", "", 5, 7)});
        rig.ctx.session.DeviceCode = 87;
        rig.line.ports = {"COM5"};
        rig.rs.SetSelected("COM5");
        rig.rs.RSinit(1, 'N');
        for (const auto& [ms, present] : c.presence)
            At(rig, ms, [&rig, present] {
                rig.line.ports =
                    present ? std::vector<std::string>{"COM5"} : std::vector<std::string>{};
            });
        LineTimes times;
        times.Watch(rig, "Plug the USB cable");
        SessionEnv env{rig.ctx, {}};
        const std::uint32_t t0 = rig.clock.TickMs();
        EXPECT_EQ(AwaitPortReturn(env), c.back) << c.what;
        const std::uint32_t took = rig.clock.TickMs() - t0;
        EXPECT_EQ(rig.ctx.session.LimitCause, c.cause) << c.what;
        // The 58 s budget is the clock's, never stretched by the sleeps.
        if (!c.back) {
            EXPECT_NEAR(took, 58'000 - 200, 300) << c.what;
        }
        const auto lines = rig.Lines();
        if (c.back) {
            ASSERT_EQ(lines.size(), 2u) << c.what;
            EXPECT_EQ(lines[0].rfind("Unplug the USB cable", 0), 0u) << c.what;
            EXPECT_EQ(RightTrim(lines[0]).substr(RightTrim(lines[0]).size() - 2), "ok") << c.what;
            EXPECT_EQ(lines[1].rfind("Plug the USB cable", 0), 0u) << c.what;
            EXPECT_EQ(RightTrim(lines[1]).substr(RightTrim(lines[1]).size() - 2), "ok") << c.what;
            EXPECT_GE(times.seen["Plug the USB cable"], c.plugAfter) << c.what;
            EXPECT_TRUE(rig.rs.IsOpen()) << c.what;
            EXPECT_EQ(rig.line.Baud(), 115200u) << c.what;
        } else {
            EXPECT_TRUE(rig.ctx.session.StopRequested) << c.what;
            EXPECT_EQ(rig.Logged("Plug the USB cable"), !c.presence.empty()) << c.what;
        }
    }
}

TEST(UsbSerialModules, WaitingForEndOfProgramming) {
    struct Case {
        std::uint16_t code;
        std::string says;  // at 1 s after the start ("" = nothing)
        bool done;
        std::uint32_t baud;
        std::uint32_t giveUpMs;  // budget when nothing comes
    };
    const std::vector<Case> cases{
        {102, "xxrun", true, 115200, 0},   {121, "", false, 115200, 75000},
        {150, "ru", false, 115200, 75000}, {135, "?", true, 19200, 0},
        {140, "x", false, 19200, 75000},   {26, "..rdy", true, 115200, 0},
        {146, "", false, 115200, 32000},   {100, "rd", false, 115200, 32000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        UsbRig rig({Image(kUsbLayout, 102, "2.04", "", 5, 7)});
        rig.ctx.session.DeviceCode = c.code;
        rig.ctx.session.PowerCyclePrompt = true;
        rig.rs.SetSelected("COM1");
        if (!c.says.empty()) At(rig, 1000, [&rig, &c] { rig.line.Deliver(c.says); });
        SessionEnv env{rig.ctx, {}};
        const std::uint32_t t0 = rig.clock.TickMs();
        EXPECT_EQ(AwaitEndOfProgramming(env), c.done);
        EXPECT_EQ(rig.Lines().front().rfind("Waiting for end of programming", 0), 0u);
        EXPECT_EQ(rig.line.Baud(), c.baud);
        const std::uint32_t took = rig.clock.TickMs() - t0;
        if (c.done) {
            EXPECT_LT(took, 2000u);
            EXPECT_EQ(
                RightTrim(rig.Lines().front()).substr(RightTrim(rig.Lines().front()).size() - 2),
                "ok");
        } else {
            EXPECT_GE(took, c.giveUpMs - 300);
            EXPECT_LE(took, c.giveUpMs);
            EXPECT_TRUE(rig.ctx.session.StopRequested);
        }
        const bool rdy = c.code == 26 || c.code == 100 || c.code == 146;
        EXPECT_EQ(rig.ctx.session.RestartMode, rdy);
        EXPECT_EQ(rig.ctx.session.PowerCyclePrompt, !(rdy && c.done));
    }
}

TEST(UsbSerialModules, WaitingForAPortThatRestarts) {
    // Code 116 finishes by restarting on USB: its port must be there in
    // four checks, then open.
    UsbRig rig({Image(kUsbLayout, 116, "2.04", "", 5, 7)});
    rig.ctx.session.DeviceCode = 116;
    rig.line.ports = {};
    rig.rs.SetSelected("COM1");
    At(rig, 3000, [&rig] { rig.line.ports = {"COM1"}; });
    SessionEnv env{rig.ctx, {}};
    const std::uint32_t t0 = rig.clock.TickMs();
    EXPECT_TRUE(AwaitEndOfProgramming(env));
    EXPECT_GE(rig.clock.TickMs() - t0, 4000u);
    EXPECT_TRUE(rig.rs.IsOpen());
}

}  // namespace
}  // namespace isp::test
