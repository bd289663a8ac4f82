// Whole sessions, in fake time, against the virtual device of every single
// serial device code whose entry has its own procedure: the entry, the ready
// handshake, identification and programming end with 6 (updated), and with
// 5 when the device already holds the firmware.
#include <gtest/gtest.h>

#include <memory>

#include "driver_rig.h"
#include "firmware/catalogue.h"
#include "sim/entry_devices.h"
#include "sim/in_process.h"

namespace isp::test {
namespace {

constexpr std::uint32_t kLayout = 63'428;
constexpr std::array<std::uint8_t, 16> kLinkKey{0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6,
                                                0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};

struct CodeRig : ProgramRig {
    CodeRig(const std::vector<std::vector<std::uint8_t>>& images, sim::DeviceConfig config)
        : ProgramRig(images),
          device(sim::MakeDevice(std::move(config))),
          wire(*device, line, clock) {}
    std::unique_ptr<sim::VirtualDevice> device;
    sim::InProcessLine wire;
};

struct CodeCase {
    std::uint16_t code;
    std::function<void(sim::DeviceConfig&)> device;  // nullptr: the code's own device
};

// Runs one session of `code`; the device holds `held`, the tool carries 2.04.
std::unique_ptr<CodeRig> RunSession(const CodeCase& c, const char* held) {
    sim::DeviceConfig config;
    config.deviceCode = c.code;
    config.layout = kLayout;
    config.flash = Image(kLayout, c.code, held, "", 4, std::string(held) == "2.04" ? 7 : 3);
    config.secureKey = kLinkKey;
    if (c.device) c.device(config);
    auto rig = std::make_unique<CodeRig>(
        std::vector<std::vector<std::uint8_t>>{Image(kLayout, c.code, "2.04", "", 4, 7)}, config);
    EXPECT_TRUE(rig->device->Ok()) << rig->device->Error();
    rig->ctx.settings.secureKey = kLinkKey;
    rig->ui.answers = {MsgAnswer::Yes};
    IprogramClick(rig->ctx);
    return rig;
}

std::vector<CodeCase> Codes() {
    std::vector<CodeCase> cases{
        {3, nullptr},
        {3, [](sim::DeviceConfig& c) { c.entryBaud = 19200; }},
        {8, [](sim::DeviceConfig& c) { c.entryBaud = 1200; }},
        {7, nullptr},
        {10, nullptr},
        {11, nullptr},
        {19, nullptr},
        {19, [](sim::DeviceConfig& c) { c.entryVariant = 1; }},
        {19, [](sim::DeviceConfig& c) { c.entryVariant = 2; }},
        {56, nullptr},
        {104, nullptr},
        {24, nullptr},
        {86, nullptr},
        {46, nullptr},
        {50, nullptr},
        {62, nullptr},
        {116, nullptr},
        {135, nullptr},
        {135, [](sim::DeviceConfig& c) { c.entryBaud = 115200; }},
        {140, nullptr},
        {254, nullptr},
        {254, [](sim::DeviceConfig& c) { c.entryBaud = 19200; }},
        {255, nullptr},
        {255, [](sim::DeviceConfig& c) { c.entryBaud = 4800; }},
        // The simple entries, on the same virtual devices.
        {1, nullptr},
        {2, nullptr},
        {4, nullptr},
        {5, nullptr},
        {9, nullptr},
        {13, nullptr},
        {18, nullptr},
        {44, nullptr},
        {45, nullptr},
        {47, nullptr},
        {48, nullptr},
        {58, nullptr},
        {63, nullptr},
        {64, nullptr},
        {66, nullptr},
        {110, nullptr},
        {117, nullptr},
        // The encrypted challenge, with the same link key on both sides.
        {146, nullptr},
        {147, nullptr},
        {148, nullptr},
        {152, nullptr},
        // The challenge devices, one with a malformed "ISP" line first.
        {53, nullptr},
        {54, [](sim::DeviceConfig& c) { c.faults.badChallengeLine = true; }},
        {55, nullptr},
        {95, nullptr},
        {129, nullptr},
        // The radio expander on RS-232, also when it hears its name only at
        // the second try's 4800 bit/s.
        {199, nullptr},
        {199, [](sim::DeviceConfig& c) { c.entryBaud = 4800; }},
        // The modules on a USB serial port: the port goes and comes back
        // after the switch command.
        {43, nullptr},
        {87, nullptr},
        {96, nullptr},
        {98, nullptr},
        {130, nullptr},
    };
    // The generic boot-loader path: woken by a long run of 0xFF and a
    // command, two 0xFF and a short command, its own text, its name, or
    // restarted by the user.
    for (const int code :
         {67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,  81,  82,  83,
          84,  85,  88,  89,  90,  91,  93,  94,  97,  101, 109, 111, 112, 113, 114, 115, 118,
          119, 120, 121, 122, 124, 125, 126, 128, 132, 133, 134, 136, 143, 149, 150, 151})
        cases.push_back({static_cast<std::uint16_t>(code), nullptr});
    return cases;
}

std::string Name(const CodeCase& c, std::size_t i) {
    return "code " + std::to_string(c.code) + " (row " + std::to_string(i) + ")";
}

// Every code ends updated.
void ExpectUpdated(const CodeRig& rig, const std::string& what) {
    EXPECT_EQ(rig.ctx.ExitCode, 6u) << what << "\n" << ::testing::PrintToString(rig.Lines());
    EXPECT_TRUE(rig.Logged("program successfully updated")) << what;
}

TEST(EveryCodeOnItsVirtualDevice, UpdatedThenUpToDate) {
    const auto cases = Codes();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const CodeCase& c = cases[i];
        ExpectUpdated(*RunSession(c, "1.10"), Name(c, i));
        const auto same = RunSession(c, "2.04");
        EXPECT_EQ(same->ctx.ExitCode, 5u) << Name(c, i) << "\n"
                                          << ::testing::PrintToString(same->Lines());
    }
}

}  // namespace
}  // namespace isp::test
