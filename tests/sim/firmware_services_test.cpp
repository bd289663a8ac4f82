// The virtual device's firmware service commands: the defaults query and
// restore, the serial-number query and the guarded write, and their faults.
#include "sim/firmware_services.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/device_constants.h"
#include "common/hex_text.h"

namespace isp::sim {
namespace {

// Feeds `text` and returns everything the firmware answered.
std::string Feed(FirmwareServices& f, std::string_view text) {
    std::string out;
    for (const char c : text)
        for (const std::uint8_t b : f.Hear(static_cast<std::uint8_t>(c)))
            out.push_back(static_cast<char>(b));
    return out;
}

// The fixed serial number and guard make the answers below predictable: 0x001234 has the 24-bit
// complement FFEDCB.
DeviceConfig Code(std::uint16_t code) {
    DeviceConfig c;
    c.deviceCode = code;
    c.serialNumber = 0x1234;
    c.serialGuard = 0x1F2E3D4C;
    return c;
}

TEST(FirmwareServices, SpeedsByCode) {
    EXPECT_EQ(FirmwareBaudOf(Code(12)), 9600u);
    EXPECT_EQ(FirmwareBaudOf(Code(118)), 4800u);
    // A speed set in the configuration wins over the one that goes with the code.
    DeviceConfig c = Code(151);
    c.firmwareBaud = 19200;
    EXPECT_EQ(FirmwareBaudOf(c), 19200u);
}

TEST(FirmwareServices, DefaultsCommands) {
    struct Case {
        std::uint16_t code;
        bool ignored;
        std::string heard, answer;
    };
    // $029D is the query and $0FFF009D the restore. With the fault set, the query is still
    // answered and just the restore stays without its $8F0000. Noise in front is skipped, and a
    // command counts as complete after both \r and \n.
    const std::vector<Case> cases{
        {12, false, "$029D\r\n", "$8295\r\n"},
        {12, false, "\xFF\xFFnoise$029D\r\n$0FFF009D\r\n", "$8295\r\n$8F0000\r\n"},
        {12, true, "$029D\r\n$0FFF009D\r\n", "$8295\r\n"},
        {12, false, "$029D\r", ""},   // incomplete
        {1, false, "$029D\r\n", ""},  // no defaults command in this firmware
        {118, false, "$029D\r\n", ""},
    };
    for (const Case& c : cases) {
        DeviceConfig config = Code(c.code);
        config.faults.defaultsIgnored = c.ignored;
        FirmwareServices f(config);
        EXPECT_EQ(Feed(f, c.heard), c.answer) << c.heard;
    }
}

TEST(FirmwareServices, SerialNumberReadAndGuardedWrite) {
    FirmwareServices f(Code(118));
    EXPECT_EQ(Feed(f, "\xFF#?\r"), "#+001234FFEDCB1F2E3D4C\r");
    // A write must carry the successor of the guard that the device reports, not that guard
    // itself.
    const std::string g = HexDigits(dc::SerialGuardNext(0x1F2E3D4C), 8);
    // A wrong guard, a bad complement, a wrong length: refused or ignored.
    EXPECT_EQ(Feed(f, "#!000005FFFFFA00000000\r"), "#-\r");
    // The guard is right here, but the complement of 000005 is FFFFFA, so FFFFFB must be refused.
    // The refusal does not use up the guard: the good write below still succeeds with it.
    EXPECT_EQ(Feed(f, "#!000005FFFFFB" + g + "\r"), "#-\r");
    EXPECT_EQ(Feed(f, "#!000005FFFFFA" + g + "0\r"), "");
    EXPECT_EQ(f.Serial(), 0x1234u);
    EXPECT_EQ(Feed(f, "#!000005FFFFFA" + g + "\r"), "#+\r");
    EXPECT_EQ(f.Serial(), 5u);
    EXPECT_EQ(Feed(f, "#?\r"), "#+000005FFFFFA" + g + "\r");
    // The same guard again is refused: the device moved on.
    EXPECT_EQ(Feed(f, "#!000006FFFFF9" + g + "\r"), "#-\r");
    EXPECT_EQ(f.Count().serialWrites, 1u);
    // The wrong guard, the bad complement and the reused guard make three; the line with one digit
    // too many got no answer and is not counted.
    EXPECT_EQ(f.Count().refusedWrites, 3u);
}

TEST(FirmwareServices, SerialNumberFaults) {
    DeviceConfig differ = Code(134);
    differ.faults.serialReadsDiffer = 2;
    FirmwareServices d(differ);
    const std::string r1 = Feed(d, "#?\r"), r2 = Feed(d, "#?\r"), r3 = Feed(d, "#?\r"),
                      r4 = Feed(d, "#?\r");
    // The first 14 characters are "#+", the six digits of the number and the six of its
    // complement; the guard behind them is left out. With the fault at 2, the readings settle from
    // the third on.
    EXPECT_NE(r1.substr(0, 14), r2.substr(0, 14));
    EXPECT_NE(r2.substr(0, 14), r3.substr(0, 14));
    EXPECT_EQ(r3, r4);

    DeviceConfig bad = Code(151);
    bad.faults.serialBadComplement = true;
    FirmwareServices b(bad);
    // The right complement would end in CB; the fault changes it while number and guard stay as
    // they are.
    EXPECT_EQ(Feed(b, "#?\r"), "#+001234FFEDCA1F2E3D4C\r");

    DeviceConfig mute = Code(118);
    mute.faults.serialWriteUnanswered = true;
    FirmwareServices m(mute);
    const std::string g = HexDigits(dc::SerialGuardNext(0x1F2E3D4C), 8);
    EXPECT_EQ(Feed(m, "#!000005FFFFFA" + g + "\r"), "");
    // The write was valid, so this shows that the fault drops the write itself and not merely its
    // answer.
    EXPECT_EQ(m.Serial(), 0x1234u);
}

}  // namespace
}  // namespace isp::sim
