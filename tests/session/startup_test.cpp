/*
 * Checks how RunStartup turns command-line words into a port, the automatic flags and at most one
 * program run. Each case builds a fresh Rig, whose hooks record the calls and do no real work, and
 * then compares those records with the session flags and the exit code. The hooks capture the rig
 * by address, so it has to outlive the run. Two switches steer a case: whether a program can be
 * opened, and whether ports are named the Windows way.
 */
#include "session/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fake_clock.h"
#include "tests/support/scripted_ui.h"

namespace isp {
namespace {

// A start-up with a scripted user and hooks that record what happened.
struct Rig {
    // The order of these members matters: the pump is built on the clock, and the context on
    // clock, pump and user.
    FakeClock clock;
    FakePump pump{clock};
    ScriptedUi ui;
    IspContext ctx{clock, pump, ui};
    // What openFirstProgram reports; false plays the case where nothing could be loaded.
    bool firmware = true;
    int programRuns = 0;
    // Copied while the program command runs, because resetPortList may clear `selected` before the
    // test can look.
    std::string portAtProgram;
    bool mainWindowEnabled = true;
    std::string selected;
    std::vector<std::string> order;

    StartupHooks Hooks() {
        StartupHooks h;
        h.readFiles = [this] { order.push_back("ReadFiles"); };
        h.openFirstProgram = [this] {
            // Notes the program index at the moment of the call, so the test also sees that it was
            // set beforehand.
            order.push_back("OpenFile " + std::to_string(ctx.session.ProgramIndex));
            return firmware;
        };
        h.programCommand = [this] {
            ++programRuns;
            portAtProgram = selected;
            // A recognisable result, which lets a test see that start-up leaves the session's exit
            // code alone.
            ctx.ExitCode = 6;
        };
        h.selectPort = [this](std::string_view n) { selected = std::string(n); };
        h.resetPortList = [this] { selected.clear(); };
        h.setMainWindowEnabled = [this](bool on) { mainWindowEnabled = on; };
        return h;
    }
    void Run(std::vector<std::string> args, bool windows = true) {
        RunStartup(ctx, args, windows, Hooks());
    }
};

TEST(Startup, SinglePortArgumentStartsAManualSessionAtOnce) {
    Rig r;
    r.Run({"7"});
    EXPECT_EQ(r.order, (std::vector<std::string>{"ReadFiles", "OpenFile 1"}));
    EXPECT_EQ(r.programRuns, 1);
    EXPECT_EQ(r.portAtProgram, "COM7");
    EXPECT_FALSE(r.ctx.session.AutoMode);
    EXPECT_TRUE(r.mainWindowEnabled);
    EXPECT_TRUE(r.selected.empty());  // the next session asks for a port
    EXPECT_FALSE(r.ctx.session.QuitRequested);
    EXPECT_EQ(r.ctx.ExitCode, 6u);
}

struct AutoCase {
    std::vector<std::string> args;
    bool runs, autoMode, fullAuto, defaults;
    const char* port;
};

TEST(Startup, SecondArgumentChoosesTheAutomaticFlags) {
    // "$10" is read as hexadecimal, hence COM16. Words that name no port, and the numbers 0 and
    // 257, start nothing and leave the automatic flags off even when AUTO follows.
    const AutoCase cases[] = {
        {{"7", "XYZ"}, true, true, false, false, "COM7"},
        {{"7", "fullautodefault"}, true, true, true, true, "COM7"},
        {{"$10", "AUTO"}, true, true, false, false, "COM16"},
        {{"0", "AUTO"}, false, false, false, false, ""},
        {{"257", "AUTO"}, false, false, false, false, ""},
        {{"COM7", "AUTO"}, true, true, false, false, "COM7"},
        {{"com7", "FULLAUTO"}, true, true, true, false, "COM7"},
        {{"LPT7", "AUTO"}, false, false, false, false, ""},
        {{"OVERWRITE"}, false, false, false, false, ""},
        {{}, false, false, false, false, ""},
    };
    for (const auto& c : cases) {
        Rig r;
        r.Run(c.args);
        const std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.programRuns, c.runs ? 1 : 0) << what;
        EXPECT_EQ(r.ctx.session.AutoMode, c.autoMode) << what;
        EXPECT_EQ(r.ctx.session.FullAuto, c.fullAuto) << what;
        EXPECT_EQ(r.ctx.session.RestoreDefaults, c.defaults) << what;
        EXPECT_EQ(r.portAtProgram, c.port) << what;
        // The main window ends up disabled exactly in the automatic cases.
        EXPECT_EQ(r.mainWindowEnabled, !c.autoMode) << what;
        EXPECT_EQ(r.ui.state, ScriptedUi::State::Idle) << what;
    }
}

TEST(Startup, NothingLoadedLeavesEveryPictureDisabledAndExitCodeOne) {
    Rig r;
    r.firmware = false;
    r.Run({"3", "AUTO"});
    EXPECT_EQ(r.programRuns, 0);
    EXPECT_EQ(r.ctx.ExitCode, 1u);
    EXPECT_EQ(r.ui.state, ScriptedUi::State::BusyAuto);
    EXPECT_FALSE(r.ctx.session.QuitRequested);  // the window stays open

    Rig full;
    full.firmware = false;
    full.Run({"3", "fullauto"});
    EXPECT_TRUE(full.ctx.session.QuitRequested);
    EXPECT_EQ(full.ctx.ExitCode, 1u);

    Rig noPort;
    noPort.firmware = false;
    // LPT3 is not accepted as a port, so FULLAUTO has no effect and no quit is requested.
    noPort.Run({"LPT3", "FULLAUTO"});
    EXPECT_FALSE(noPort.ctx.session.QuitRequested);
}

TEST(Startup, AbsurdCommandLinesStartNoSession) {
    Rig r;
    std::vector<std::string> args(300, std::string(10'000, 'x'));
    // These bytes are not valid UTF-8, and they stand where the mode word is expected.
    args[1] = "\xff\xfe\x80";
    r.Run(args);
    EXPECT_EQ(r.programRuns, 0);
    EXPECT_EQ(r.ctx.ExitCode, 0u);
}

TEST(Startup, DevicePathNamesThePortOnLinux) {
    Rig r;
    r.Run({"/dev/pts/3", "AUTO"}, false);
    EXPECT_EQ(r.portAtProgram, "/dev/pts/3");
    Rig n;
    n.Run({"4", "AUTO"}, false);
    // The Linux serial devices count from 0, so port 4 is ttyS3.
    EXPECT_EQ(n.portAtProgram, "/dev/ttyS3");
}

}  // namespace
}  // namespace isp
