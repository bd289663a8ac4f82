// The family entry procedures against the virtual device's family firmware
// in fake time: the attempt tables with their speeds, words, parities,
// pauses and countdowns, the card-bus search, the time a failing entry
// takes, and Stop in every wait.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "common/device_constants.h"
#include "family_rig.h"
#include "session/family_entries.h"
#include "sim/family_devices.h"

namespace isp::test {
namespace {

sim::DeviceConfig Family(std::uint16_t code, std::uint32_t entryBaud = 19200) {
    sim::DeviceConfig c;
    c.deviceCode = code;
    c.layout = 63'428;
    c.entryBaud = entryBaud;
    return c;
}

std::unique_ptr<FamilyRig> RigFor(const sim::DeviceConfig& c, bool restart = false) {
    auto rig = std::make_unique<FamilyRig>(sim::MakeDevice(c), c.deviceCode);
    rig->ctx.session.RestartMode = restart;
    return rig;
}

std::string WithWord(std::string_view phrase, std::uint16_t word) {
    std::string s(phrase);
    s.push_back(static_cast<char>(word & 0xFF));
    s.push_back(static_cast<char>(word >> 8));
    return s;
}

// The line speeds (and parities) the port was opened at, in order.
std::string OpenSequence(const FamilyRig& rig) {
    std::string out;
    for (const auto& o : rig.opens)
        out += (out.empty() ? "" : " ") + std::to_string(o.baud) + o.parity;
    return out;
}

TEST(Families, EntryReachesTheBootLoader) {
    struct Case {
        std::uint16_t code;
        std::uint32_t entryBaud;  // the firmware's own entry speed
        bool restart;
        std::string opens;        // every opening of the port
        std::string lastWritten;  // the bytes of the last write before the ready mark
        std::uint16_t speedWord;  // EntrySpeedWord afterwards (0: not set)
    };
    const std::string_view p12 = dc::EntryPhrase16(12);
    const std::string kZero(1, '\0');
    const std::vector<Case> cases{
        // Phrase family: 19200, 9600, 4800 bit/s with their words.
        {12, 19200, false, "19200N", WithWord(p12, 0x9832), 0x9832},
        {25, 9600, false, "19200N 9600N", WithWord(p12, 0x3066), 0x3066},
        {61, 4800, false, "19200N 9600N 4800N", WithWord(dc::EntryPhrase16(61), 0x9832), 0x9832},
        {12, 19200, true, "19200N", "", 0},
        // Flag 1: the extra byte, and the reopen at 19200 when it is not 0.
        {29, 19200, false, "19200N", std::string(dc::EntryPhrase16(29)).append(1, '\0'), 0x9832},
        {30, 9600, false, "19200N 9600N 19200N", "\x03", 0x3066},
        // Test fixtures: the phrase at 57600, the boot loader at 57600.
        {17, 57600, false, "57600N 57600N", WithWord(dc::EntryPhrase16(17), 0xFFF3), 0xFFF3},
        {32, 19200, true, "19200N", "", 0},
        // Keypad bus: the attempt the device is built for.
        {21, 4800, false, "4800N", kZero, 0xDB00},
        {22, 38400, false, "38400N", kZero, 0xC000},
        {35, 115200, false, "115200N", "\x0E", 0x9A0E},
        {49, 19200, false, "4800N 19200N", kZero, 0xC900},
        {65, 9600, false, "9600N", "\xB2", 0xFFB2},
        {92, 19200, false, "19200E 19200N", kZero, 0xC900},
        {92, 4800, false, "19200E 19200N 4800E 4800N", kZero, 0xDB00},
        {103, 115200, false, "115200N", "\x0F", 0x9A0F},
        {127, 115200, false, "115200N", "\x10", 0x9A10},
        {102, 115200, true, "115200N", "", 0},
        {65, 19200, true, "19200N", "", 0},
    };
    for (const Case& c : cases) {
        sim::DeviceConfig config = Family(c.code, c.entryBaud);
        if (c.restart) {
            config.startInLoader = true;
            config.loaderBaud = c.entryBaud;
        }
        auto rig = RigFor(config, c.restart);
        rig->Timed([&](SessionEnv& env) { EnterByFamily(env, c.code); });
        const std::string what = std::to_string(c.code) + " at " + std::to_string(c.entryBaud);
        EXPECT_FALSE(rig->ctx.session.StopRequested) << what;
        EXPECT_EQ(rig->device->CurrentMode(), sim::VirtualDevice::Mode::Loader) << what;
        EXPECT_EQ(OpenSequence(*rig), c.opens) << what;
        if (!c.lastWritten.empty()) {
            ASSERT_FALSE(rig->writes.empty()) << what;
            EXPECT_EQ(rig->writes.back().bytes, c.lastWritten) << what;
        } else {
            EXPECT_TRUE(rig->writes.empty()) << what;
        }
        if (c.speedWord != 0) {
            EXPECT_EQ(rig->ctx.session.EntrySpeedWord, c.speedWord) << what;
        }
    }
}

// Flag 1, third attempt (4800 bit/s, extra byte 3): the phrase, 60 ms of
// pause, the byte 3, then 60 ms of draining, the reopen at 19200 bit/s and a
// wait of 950 ms that gives up with fewer than 100 ms left.
TEST(Families, PhraseFlag1ThirdAttempt) {
    for (const bool answers : {true, false}) {
        sim::DeviceConfig config = Family(37, 4800);
        // The silent case: the firmware hears but its boot loader never speaks.
        config.faults.silent = !answers;
        auto rig = RigFor(config);
        rig->Timed([&](SessionEnv& env) { EnterByFamily(env, 37); });
        const auto& w = rig->writes;
        // Writes per attempt: seven wake bytes, the last one, then the phrase
        // (with its extra byte when that is 0, else the byte on its own).
        ASSERT_GE(w.size(), 11u);
        const auto& phrase = w[9];
        const auto& extra = w[10];
        EXPECT_EQ(phrase.baud, 4800u);
        EXPECT_EQ(phrase.bytes, dc::EntryPhrase16(37));
        EXPECT_EQ(extra.bytes, std::string(1, '\x03'));
        EXPECT_EQ(extra.at - phrase.at, 60u);
        ASSERT_GE(rig->opens.size(), 5u);
        EXPECT_EQ(rig->opens[4].baud, 19200u);
        EXPECT_EQ(rig->opens[4].at - extra.at, 60u);
        if (answers) {
            EXPECT_EQ(rig->opens.size(), 5u);
            EXPECT_FALSE(rig->ctx.session.StopRequested);
        } else {
            // The wait at 19200 gave up with fewer than 100 ms of its 950
            // left: its first step takes the 100 ms a step may take off the
            // countdown (and 1 ms of its own), then 751 steps of 1 ms.
            ASSERT_GE(rig->opens.size(), 6u);
            EXPECT_EQ(rig->opens[5].at - rig->opens[4].at, 1u + (950u - 100u - 100u + 1u));
            EXPECT_EQ(rig->opens[5].baud, 19200u);  // the fourth attempt
        }
    }
}

// What the card bus saw: requests ("address" + tag) and "!" in order, with
// their times from the first.
std::vector<std::pair<std::uint32_t, std::string>> BusTraffic(const FamilyRig& rig) {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    for (const auto& w : rig.writes)
        if (w.baud == 4800) out.push_back({w.at - rig.writes.front().at, w.bytes});
    return out;
}

std::string Req(int addr, std::string_view tag) {
    return std::string(1, static_cast<char>(addr)) + std::string(tag);
}

TEST(Families, CardBusSearch) {
    const std::string_view crd = dc::CardTags(14), cre = dc::CardTags(15);
    struct Case {
        const char* what;
        std::uint16_t code;
        std::uint16_t chosen;  // the card-address dialog's answer (255 = auto)
        std::uint8_t module;   // where the module sits
        std::optional<std::uint8_t> other;
        std::vector<std::pair<std::uint32_t, std::string>> traffic;
        std::uint16_t target;  // TargetAddress afterwards
        std::uint32_t loaderBaud;
    };
    const std::vector<Case> cases{
        {"automatic: 255 stands before address 0",
         14,
         255,
         1,
         std::nullopt,
         {{0, Req(0, crd)}, {600, Req(1, crd)}},
         1,
         57600},
        {"alternative pair first, then the main pair, before the next address",
         15,
         255,
         1,
         std::nullopt,
         {{0, Req(0, crd)}, {600, Req(0, cre)}, {1200, Req(1, crd)}, {1800, Req(1, cre)}},
         1,
         57600},
        {"another module answers: it hears its address and '!'",
         14,
         255,
         3,
         5,
         {{0, Req(0, crd)},
          {156, Req(5, "!")},
          {756, Req(1, crd)},
          {1356, Req(2, crd)},
          {1956, Req(3, crd)}},
         3,
         57600},
        {"a chosen address is asked alone",
         16,
         7,
         7,
         std::nullopt,
         {{0, Req(7, dc::CardTags(16))}},
         7,
         28800},
        {"speed of 59", 59, 0, 0, std::nullopt, {{0, Req(0, dc::CardTags(59))}}, 0, 115200},
    };
    for (const Case& c : cases) {
        sim::DeviceConfig config = Family(c.code, 4800);
        config.cardAddress = c.module;
        config.cardOther = c.other;
        auto rig = RigFor(config);
        rig->ctx.session.TargetAddress = c.chosen;
        rig->Timed([&](SessionEnv& env) { EnterByFamily(env, c.code); });
        EXPECT_FALSE(rig->ctx.session.StopRequested) << c.what;
        EXPECT_EQ(BusTraffic(*rig), c.traffic) << c.what;
        EXPECT_EQ(rig->ctx.session.TargetAddress, c.target) << c.what;
        ASSERT_EQ(rig->opens.size(), 2u) << c.what;
        EXPECT_EQ(rig->opens[0].baud, 4800u) << c.what;
        EXPECT_EQ(rig->opens[0].parity, 'E') << c.what;
        EXPECT_EQ(rig->opens[1].baud, c.loaderBaud) << c.what;
        EXPECT_EQ(rig->opens[1].parity, 'N') << c.what;
        EXPECT_EQ(rig->device->CurrentMode(), sim::VirtualDevice::Mode::Loader) << c.what;
    }
}

// A module that never answers at a fixed address: asked every 600 ms until
// the user stops; an automatic run has no Stop and ends after as many
// requests as a whole search makes, naming the address.
TEST(Families, CardBusFixedAddressWithoutAnswer) {
    for (const bool automatic : {false, true}) {
        sim::DeviceConfig config = Family(16, 4800);
        config.cardAddress = 3;
        auto rig = RigFor(config);
        rig->ctx.session.TargetAddress = 7;
        rig->ctx.session.AutoMode = automatic;
        rig->StopAfter(60'000);  // only a search without end gets this far
        const std::uint32_t ms = rig->Timed([&](SessionEnv& env) { EnterByFamily(env, 16); });
        const auto traffic = BusTraffic(*rig);
        EXPECT_TRUE(rig->ctx.session.StopRequested) << automatic;
        if (automatic) {
            EXPECT_EQ(traffic.size(), 16u);
            EXPECT_NEAR(ms, 100 + 16 * 600, 50);  // the bus settles first
            EXPECT_FALSE(rig->ctx.session.UserAborted);
            EXPECT_EQ(rig->ctx.session.LimitCause,
                      "no card-bus module answered at address 7 (16 requests)");
        } else {
            EXPECT_GE(ms, 60'000u);
            EXPECT_EQ(rig->ctx.session.LimitCause, "");
        }
        for (const auto& t : traffic) EXPECT_EQ(t.second, Req(7, dc::CardTags(16)));
        EXPECT_EQ(rig->opens.size(), 1u) << automatic;
    }
}

TEST(Families, CardBusAutomaticSearchShowsEachAddress) {
    sim::DeviceConfig config = Family(14, 4800);
    config.cardAddress = 2;
    auto rig = RigFor(config);
    rig->ctx.session.TargetAddress = 255;
    rig->ui.ZKadd("Starting ISP mode");
    rig->Timed([&](SessionEnv& env) { EnterByFamily(env, 14); });
    const std::string line = rig->ui.Current();
    EXPECT_EQ(line.rfind("Starting ISP mode", 0), 0u);
    EXPECT_EQ(line.substr(line.size() - 4), "  #2");
}

// A failing entry takes the time its attempt list gives, on the fake clock.
TEST(Families, FailingEntryTakesItsAttemptsTime) {
    struct Case {
        const char* what;
        std::uint16_t code;
        std::uint16_t chosen;
        std::uint32_t ms;
        bool stop;  // StopRequested afterwards
    };
    // A wait of T ms that gives up with fewer than M ms left takes
    // 1 + (T - 100 - M + 1) ms: its first step takes the 100 ms a step may
    // take off the countdown (the line was busy before) and 1 ms of its own,
    // then one step per millisecond until fewer than M are left.
    constexpr auto Wait = [](std::uint32_t t, std::uint32_t m) { return 1 + (t - 100 - m + 1); };
    // Phrase family, per attempt: 60 ms drain, the wake-up's 200 ms, the
    // wait of 1200 ms with its 100 ms margin.
    constexpr std::uint32_t kPhrase = 6 * (60 + 200 + Wait(1200, 100));
    // Flag 1 (x = 0, 3, 3, 0, 12, 12): the extra byte after 20x ms, a wait
    // of 500 + 150x; with x not 0, 60 ms drain before the reopen.
    constexpr std::uint32_t kFlag1 = 2 * (260 + Wait(500, 100)) +
                                     2 * (260 + 60 + 60 + Wait(950, 100)) +
                                     2 * (260 + 240 + 60 + Wait(2300, 100));
    // Keypad bus, per attempt: 100 ms drain, the wake-up's and the last
    // byte's 200 ms each, and the wait of 1800 ms with its 200 ms margin.
    constexpr std::uint32_t kKeypad = 100 + 200 + 200 + Wait(1800, 200);
    // With parity also 60 ms drain and 60 ms closed before the reopen.
    constexpr std::uint32_t kKeypadParity = kKeypad + 60 + 60;
    const std::vector<Case> cases{
        {"phrase family, flag 0", 12, 255, kPhrase, false},
        {"phrase family, flag 1", 42, 255, kFlag1, false},
        {"keypad bus, one attempt", 21, 255, kKeypad, true},
        {"keypad bus, two attempts", 49, 255, 2 * kKeypad, true},
        {"keypad bus, two attempts with parity", 92, 255, 2 * kKeypadParity, true},
        // 100 ms drain, then 600 ms per silent address.
        {"card bus, sixteen silent addresses", 14, 255, 100 + 16 * 600, false},
        {"card bus with its alternative pair", 15, 255, 100 + 32 * 600, false},
        // 100 ms drain, the wake-up, then the ready mark's 1200 ms.
        {"test fixture", 31, 255, 100 + 200 + Wait(1200, 200), true},
    };
    for (const Case& c : cases) {
        sim::DeviceConfig config = Family(c.code, 4800);
        config.faults.silent = true;
        auto rig = RigFor(config);
        rig->ctx.session.TargetAddress = c.chosen;
        const std::uint32_t took = rig->Timed([&](SessionEnv& env) { EnterByFamily(env, c.code); });
        EXPECT_EQ(took, c.ms) << c.what;
        EXPECT_EQ(rig->ctx.session.StopRequested, c.stop) << c.what;
        EXPECT_FALSE(rig->ctx.session.UserAborted) << c.what;
    }
}

TEST(Families, StopEndsEveryWaitAtOnce) {
    struct Case {
        const char* what;
        std::uint16_t code;
        std::uint16_t chosen;
        bool restart;
        std::uint32_t stopAt;
    };
    const std::vector<Case> cases{
        {"phrase family attempt", 12, 255, false, 3000},
        {"phrase family restarted", 12, 255, true, 20'000},
        {"card search", 14, 255, false, 2500},
        {"card at a chosen address", 14, 4, false, 20'000},
        {"card restarted", 14, 255, true, 20'000},
        {"keypad attempt", 92, 255, false, 1000},
        {"keypad restarted", 21, 255, true, 20'000},
        {"test fixture restarted", 17, 255, true, 20'000},
        {"seed exchange without limit", 51, 255, false, 20'000},
    };
    for (const Case& c : cases) {
        sim::DeviceConfig config = Family(c.code, 4800);
        config.faults.silent = true;
        auto rig = RigFor(config, c.restart);
        rig->ctx.session.TargetAddress = c.chosen;
        rig->StopAfter(c.stopAt);
        const std::uint32_t took = rig->Timed([&](SessionEnv& env) { EnterByFamily(env, c.code); });
        EXPECT_TRUE(rig->ctx.session.StopRequested) << c.what;
        EXPECT_TRUE(rig->ctx.session.UserAborted) << c.what;
        EXPECT_GE(took, c.stopAt) << c.what;
        EXPECT_LE(took, c.stopAt + 2) << c.what;
    }
}

}  // namespace
}  // namespace isp::test
