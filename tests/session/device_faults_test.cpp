// Whole sessions against the virtual device in fake time when things go
// wrong: a port that vanishes, an erase slower than its time-out, commands
// refused until the user gives up. Each row checks the exit code, the lines
// the technician reads last, and how long the session took to end.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "driver_rig.h"
#include "sim/in_process.h"

namespace isp::test {
namespace {

constexpr std::uint32_t kLayout = 63'428;
// The window's run (no AUTO): the Restart box is there to check.
constexpr const char* kLeftInIsp =
    "device left in ISP mode: check Restart, try again, then restart it (power)";

std::string Trimmed(std::string s) {
    s.erase(0, s.find_first_not_of(' '));
    return s;
}

struct FaultRig : ProgramRig {
    FaultRig(std::vector<std::vector<std::uint8_t>> images, sim::DeviceConfig config)
        : ProgramRig(images), device(std::move(config)), wire(device, line, clock) {}
    sim::PhraseEntryDevice device;
    sim::InProcessLine wire;
};

sim::DeviceConfig OldKeypad() {
    sim::DeviceConfig c;
    c.deviceCode = 1;
    c.layout = kLayout;
    c.flash = Image(kLayout, 1, "1.10", "", 4, 3);
    return c;
}

// True when the log line that starts with `step` ends in "ok".
bool StepOk(const FaultRig& rig, std::string_view step) {
    for (const std::string& l : rig.Lines())
        if (l.rfind(step, 0) == 0 && l.size() >= 2 && l.compare(l.size() - 2, 2, "ok") == 0)
            return true;
    return false;
}

TEST(DeviceFaults, EndWithTheDevicesStateAndAnHonestLog) {
    struct Case {
        const char* what;
        std::function<void(sim::DeviceConfig&)> device;
        std::vector<MsgAnswer> answers;
        // Runs inside the message pump; returns true once it did its harm.
        std::function<bool(FaultRig&)> fault;
        std::uint32_t exitCode;
        std::vector<const char*> okSteps;     // steps whose line ends "ok"
        std::vector<const char*> notOkSteps;  // steps shown without "ok"
        std::string lastLine;                 // "" = not checked
        std::optional<const char*> absent;    // a line that must not appear
        std::uint32_t maxMsAfterFault;        // 0 = not checked
    };
    const auto loseWhileProgramming = [](FaultRig& r) {
        if (r.ui.Current().rfind("Programming", 0) != 0 || r.ui.model.LastPercent < 30)
            return false;
        r.line.lost = true;
        return true;
    };
    const auto loseWhileEntering = [](FaultRig& r) {
        if (r.ui.Current().rfind("Starting ISP mode", 0) != 0) return false;
        r.line.lost = true;
        return true;
    };
    const std::vector<Case> cases{
        {"update",
         nullptr,
         {MsgAnswer::Yes},
         nullptr,
         6,
         {"Erasing", "Blank checking", "Programming", "Verifying", "Restarting"},
         {},
         "program successfully updated",
         "device left in ISP mode",
         0},
        {"Continue ? answered No: the device is sent back to its firmware",
         nullptr,
         {MsgAnswer::No},
         nullptr,
         4,
         {"Restarting"},
         {},
         "",
         "device left in ISP mode",
         0},
        {"port lost while programming",
         nullptr,
         {MsgAnswer::Yes},
         loseWhileProgramming,
         4,
         {"Erasing", "Blank checking"},
         {"Programming"},
         kLeftInIsp,
         "Error - try again ?",
         20},
        {"port lost while entering",
         nullptr,
         {},
         loseWhileEntering,
         3,
         {},
         {},
         "port COM1 lost",
         "device left in ISP mode",
         20},
        {"erase slower than its time-out: its late answer is awaited",
         [](sim::DeviceConfig& c) { c.eraseMs = 25'000; },
         {MsgAnswer::Yes},
         nullptr,
         6,
         {"Erasing", "Blank checking", "Programming", "Verifying"},
         {},
         "program successfully updated",
         std::nullopt,
         0},
        {"erase slower than twice its time-out: no step is taken for done",
         [](sim::DeviceConfig& c) { c.eraseMs = 45'000; },
         {MsgAnswer::Yes},
         nullptr,
         4,
         {"Erasing"},
         {"Blank checking"},
         kLeftInIsp,
         "Programming",
         0},
        {"commands refused until the user gives up",
         [](sim::DeviceConfig& c) { c.faults.refuseNext = 1000; },
         {},
         nullptr,
         3,
         {},
         {},
         kLeftInIsp,
         std::nullopt,
         0},
        {"silent device: ISP mode never reached",
         [](sim::DeviceConfig& c) { c.faults.silent = true; },
         {},
         nullptr,
         3,
         {},
         {},
         "",
         "device left in ISP mode",
         0},
    };
    for (const Case& c : cases) {
        sim::DeviceConfig config = OldKeypad();
        if (c.device) c.device(config);
        FaultRig rig({Image(kLayout, 1, "2.04", "", 4, 7)}, config);
        rig.ui.answers.assign(c.answers.begin(), c.answers.end());
        std::optional<std::uint32_t> faultAt;
        std::size_t writesAtFault = 0;
        if (c.fault)
            rig.pump.OnMessages([&] {
                if (!faultAt && c.fault(rig)) {
                    faultAt = rig.clock.TickMs();
                    writesAtFault = rig.line.Writes().size();
                }
            });
        IprogramClick(rig.ctx);
        const auto lines = rig.Lines();
        std::string log;
        for (const auto& l : lines) log += l + "\n";
        EXPECT_EQ(rig.ctx.ExitCode, c.exitCode) << c.what << "\n" << log;
        for (const char* step : c.okSteps) EXPECT_TRUE(StepOk(rig, step)) << c.what << ": " << step;
        for (const char* step : c.notOkSteps) {
            EXPECT_TRUE(rig.Logged(step)) << c.what << ": " << step;
            EXPECT_FALSE(StepOk(rig, step)) << c.what << ": " << step << "\n" << log;
        }
        if (!c.lastLine.empty()) {
            EXPECT_EQ(Trimmed(rig.LastLine()), c.lastLine) << c.what << "\n" << log;
        }
        if (c.absent) {
            EXPECT_FALSE(rig.Logged(*c.absent)) << c.what << "\n" << log;
        }
        if (c.fault) {
            ASSERT_TRUE(faultAt) << c.what;
            // The wait in progress ends at once and nothing more is sent.
            EXPECT_LE(rig.clock.TickMs() - *faultAt, c.maxMsAfterFault) << c.what;
            EXPECT_EQ(rig.line.Writes().size(), writesAtFault) << c.what;
            EXPECT_TRUE(rig.ui.messages.empty() ||
                        rig.ui.messages.back().text.find("try again") == std::string::npos)
                << c.what;
        }
        EXPECT_EQ(rig.ui.state, ScriptedUi::State::Idle) << c.what;
    }
}

// A lost port after programming began says so, and that the flash may be
// half written; before programming it names the port only.
TEST(DeviceFaults, LostPortLineNamesThePortAndThePartialImage) {
    FaultRig rig({Image(kLayout, 1, "2.04", "", 4, 7)}, OldKeypad());
    rig.ui.answers = {MsgAnswer::Yes};
    rig.pump.OnMessages([&rig] {
        if (rig.ui.Current().rfind("Programming", 0) == 0 && rig.ui.model.LastPercent >= 50)
            rig.line.lost = true;
    });
    IprogramClick(rig.ctx);
    const auto lines = rig.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(Trimmed(lines[lines.size() - 3]), "port COM1 lost");
    EXPECT_EQ(Trimmed(lines[lines.size() - 2]), "the device may hold a partial image");
    EXPECT_EQ(Trimmed(lines.back()), kLeftInIsp);
    EXPECT_FALSE(rig.Logged("Verifying"));
    EXPECT_EQ(rig.rs.Selected(), "");  // the next command asks for the port again
}

}  // namespace
}  // namespace isp::test
