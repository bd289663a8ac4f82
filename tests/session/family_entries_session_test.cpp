// Every code of the entry families updates the virtual device in a whole
// session (exit code 6), and a second session finds it up to date (5): the
// real entry, identification and programming in fake time.
#include <gtest/gtest.h>

#include "driver_rig.h"
#include "firmware/container.h"
#include "session/loader.h"
#include "sim/family_devices.h"
#include "sim/in_process.h"

namespace isp::test {
namespace {

constexpr std::uint32_t kLayout = 63'428;

struct SessionRig : ProgramRig {
    SessionRig(std::vector<std::vector<std::uint8_t>> images, const sim::DeviceConfig& config)
        : ProgramRig(images), device(sim::MakeDevice(config)), wire(*device, line, clock) {
        // The technician presses Stop on a wait that has gone on for ten
        // minutes (the power-cycle prompt waits without a limit): a device
        // that never answers fails its case instead of hanging the test.
        pump.OnMessages([this] {
            if (clock.TickMs() - runStart > kGiveUpMs) ctx.session.StopRequested = true;
        });
    }
    static constexpr std::uint32_t kGiveUpMs = 600'000;
    std::uint32_t runStart = 0;
    std::unique_ptr<sim::VirtualDevice> device;
    sim::InProcessLine wire;
};

TEST(FamilySessions, EveryCodeUpdatesThenIsUpToDate) {
    struct Case {
        std::uint16_t code;
        std::uint32_t entryBaud;   // the firmware's entry speed (or the boot loader's, restarted)
        bool restarted = false;    // the boot loader comes up by itself (restart by default,
                                   // or the user power-cycles it)
        bool restartMark = false;  // the port dialog's "&Restart" box is checked
    };
    // clang-format off
    // code, entry speed (or the restarted boot loader's), restarted, "&Restart" box
    const std::vector<Case> cases{
        // Phrase family at each of its three speeds.
        {12, 19200}, {25, 9600}, {27, 4800}, {28, 19200}, {33, 9600}, {34, 4800},
        {36, 19200}, {41, 4800}, {61, 19200},
        // Card bus (module at address 3, found by the automatic search).
        {14, 4800}, {15, 4800}, {16, 4800}, {20, 4800}, {59, 4800}, {60, 4800},
        // Test fixtures.
        {17, 57600}, {31, 57600}, {32, 57600},
        // Keypad bus at the speed of its attempt.
        {21, 4800}, {22, 38400}, {23, 38400}, {35, 115200}, {49, 19200}, {52, 4800},
        {65, 9600}, {92, 4800}, {103, 115200}, {127, 115200},
        // The seed exchange: 51 is power-cycled by the user; 63 and 64 come
        // back from a restart through the exchange.
        {51, 57600, true}, {63, 115200, true, true}, {64, 115200, true, true},
        // Phrase family, flag 1, at each speed of its attempts.
        {29, 19200}, {30, 9600}, {37, 4800}, {42, 9600},
        // Modules that finish the update by themselves after the end command.
        {26, 115200}, {100, 115200}, {137, 19200},
        // ... and restart into their boot loader at power-on (by default).
        {102, 115200, true}, {123, 115200, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        sim::DeviceConfig config;
        config.deviceCode = c.code;
        config.layout = kLayout;
        config.flash = Image(kLayout, c.code, "1.10", "", 4, 3);
        config.entryBaud = c.entryBaud;
        config.startInLoader = c.restarted;
        config.loaderBaud = c.entryBaud;
        config.cardAddress = 3;
        SessionRig rig({Image(kLayout, c.code, "2.04", "", 4, 7)}, config);
        ASSERT_TRUE(rig.device->Ok()) << rig.device->Error();
        rig.ui.portMarks.restart = c.restartMark;
        for (const std::uint32_t expected : {6u, 5u}) {
            rig.ui.answers = {MsgAnswer::Yes};
            rig.ui.cardAddresses = {255};
            rig.runStart = rig.clock.TickMs();
            IprogramClick(rig.ctx);
            std::string log;
            for (const auto& l : rig.Lines()) log += "\n  " + l;
            EXPECT_EQ(rig.ctx.ExitCode, expected) << "code " << c.code << log;
        }
    }
}

// Code 40 with a boot loader older than 1.09: the built-in update program
// goes in first, the device restarts into boot loader 1.09 by itself, and the
// same session then writes the firmware.
TEST(FamilySessions, Code40UpdatesItsBootLoaderFirst) {
    constexpr std::uint32_t kClassic = 32'772;
    sim::DeviceConfig config;
    config.deviceCode = 40;
    config.layout = kClassic;
    config.flash = Image(kClassic, 40, "1.10", "", 4, 3);
    config.entryBaud = 19200;
    config.loaderBaud = 19200;  // where the restarted boot loader greets
    config.loaderVersion = "1.06";
    SessionRig rig({Image(kClassic, 40, "2.04", "", 4, 7)}, config);
    ASSERT_TRUE(rig.device->Ok()) << rig.device->Error();
    const auto updater = ScrambleImage(Image(kClassic, 40, "1.09", "", 0, 32'772));
    rig.ctx.loaderInputs.resources =
        [&updater](std::string_view name) -> std::optional<std::vector<std::uint8_t>> {
        if (name == kLoaderImageResource) return updater;
        return std::nullopt;
    };
    for (const std::uint32_t expected : {6u, 5u}) {
        rig.ui.answers = {MsgAnswer::Yes, MsgAnswer::Yes};
        rig.runStart = rig.clock.TickMs();
        IprogramClick(rig.ctx);
        std::string log;
        for (const auto& l : rig.Lines()) log += "\n  " + l;
        EXPECT_EQ(rig.ctx.ExitCode, expected) << log;
    }
    EXPECT_EQ(rig.device->Config().loaderVersion, "1.09");
    // The first session asks before it replaces the boot loader, then writes
    // twice (the update program, then the firmware) and reads the boot
    // loader's version before and after its restart; the second finds the
    // firmware up to date.
    ASSERT_FALSE(rig.ui.messages.empty());
    EXPECT_EQ(rig.ui.messages.front().text, "ISP module should be updated.  Continue ?");
    EXPECT_EQ(rig.Count("Programming"), 2);
    EXPECT_TRUE(rig.Logged("Waiting for ISP mode"));
    EXPECT_EQ(rig.Count("ISP module version"), 3);
}

}  // namespace
}  // namespace isp::test
