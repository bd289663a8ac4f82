// The seed exchange against the virtual device's boot loader in fake time:
// the greeting, the key agreed under the shared initial key, the variant's
// plain opening, the skip and keep-port forms, and every way it fails.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "family_rig.h"
#include "link/exchange.h"
#include "link/framing.h"
#include "session/seed_exchange_entry.h"

namespace isp::test {
namespace {

constexpr std::uint16_t kCode = 26;

sim::DeviceConfig SeedDevice(sim::GreetingKind kind, std::uint32_t baud) {
    sim::DeviceConfig c;
    c.deviceCode = kCode;
    c.layout = 63'428;
    c.startInLoader = true;  // restarted by its entry (or by the user)
    c.loaderBaud = baud;
    c.greeting = kind;
    return c;
}

// The frames the tool wrote (each begins with three 0x00).
int FramesWritten(const FamilyRig& rig) {
    int n = 0;
    for (const auto& w : rig.writes)
        if (w.bytes.rfind(std::string(3, '\0'), 0) == 0) ++n;
    return n;
}

// The ready handshake, then the boot loader's version asked under the key
// in force now (no resynchronisation).
std::optional<std::uint8_t> AskVersion(FamilyRig& rig) {
    rig.ctx.session.StopRequested = false;
    LinkEnv link = rig.ctx.LinkEnvironment();
    SendRaw(link, AsBytes("Start ISP mode\r\n"), 0);
    std::string ready;
    while (ready.size() < 9 || ready.substr(ready.size() - 9) != "ISP-Ready") {
        const auto b = WaitByte(link, 1200);
        if (!b) return std::nullopt;
        ready.push_back(static_cast<char>(*b));
    }
    const std::array<std::uint8_t, 1> y{'Y'};
    SendFrame(link, y);
    return WaitByte(link, 1200);
}

TEST(SeedExchange, Outcomes) {
    using sim::GreetingKind;
    struct Case {
        const char* what;
        GreetingKind kind;
        std::uint32_t deviceBaud;
        std::function<void(sim::DeviceConfig&)> fault;
        SeedExchangeArgs args;
        bool variant;
        std::uint16_t openFirst;  // divisor the port is open at before (0 = closed)
        // Expected:
        bool stop;
        std::uint32_t baud;   // line speed afterwards
        int opens;            // openings of the port by the procedure
        int frames;           // loader frames written
        bool scrambling;      // ScramblingOn afterwards
        std::uint32_t minMs;  // the time it takes
        std::uint32_t maxMs;
    };
    // The greeting comes 50 ms after the line opens; the tool then settles
    // 50..99 ms and the ready mark follows 50 ms after the last frame. The
    // reply's countdown runs from the last wait step, so the settling counts
    // towards its 1200 ms.
    const std::vector<Case> cases{
        {"agrees a key",
         GreetingKind::SeedExchange,
         115200,
         nullptr,
         {1, 1, false, false, 6000, false},
         false,
         0,
         false,
         115200,
         1,
         2,
         true,
         150,
         210},
        {"seven '?' and another byte are no greeting",
         GreetingKind::SeedExchange,
         115200,
         [](sim::DeviceConfig& c) { c.seedFaults.brokenGreeting = true; },
         {1, 1, false, false, 6000, false},
         false,
         0,
         false,
         115200,
         1,
         2,
         true,
         450,
         510},
        {"a reply of five bytes",
         GreetingKind::SeedExchange,
         115200,
         [](sim::DeviceConfig& c) { c.seedFaults.shortReply = true; },
         {1, 1, false, false, 6000, false},
         false,
         0,
         true,
         115200,
         1,
         1,
         true,
         1040,
         1160},
        {"no greeting within 6000 ms",
         GreetingKind::SeedExchange,
         115200,
         [](sim::DeviceConfig& c) { c.faults.silent = true; },
         {1, 1, false, false, 6000, false},
         false,
         0,
         true,
         115200,
         1,
         0,
         false,
         5800,
         5802},
        {"no greeting within 1500 ms",
         GreetingKind::SeedExchange,
         4800,
         [](sim::DeviceConfig& c) { c.faults.silent = true; },
         {24, 24, false, false, 1500, false},
         false,
         0,
         true,
         4800,
         1,
         0,
         false,
         1300,
         1302},
        {"skipped: the ready mark at the skip speed",
         GreetingKind::SeedExchange,
         19200,
         nullptr,
         {6, 2, true, true, 0, false},
         false,
         0,
         false,
         19200,
         1,
         0,
         false,
         50,
         60},
        {"on the port as it is",
         GreetingKind::SeedExchange,
         57600,
         nullptr,
         {1, 1, false, false, 6000, true},
         false,
         2,
         false,
         57600,
         0,
         2,
         true,
         150,
         210},
        {"variant: one '?' and the plain opening",
         GreetingKind::SeedVariant,
         4800,
         nullptr,
         {24, 24, false, false, 6000, false},
         true,
         0,
         false,
         4800,
         1,
         1,
         false,
         150,
         210},
    };
    for (const Case& c : cases) {
        sim::DeviceConfig config = SeedDevice(c.kind, c.deviceBaud);
        if (c.fault) c.fault(config);
        FamilyRig rig(std::make_unique<sim::PhraseEntryDevice>(config), kCode);
        rig.ctx.session.SessionSeed = 0x11ABCDEF;
        if (c.openFirst != 0) rig.rs.RSinit(c.openFirst, 'N');
        rig.ctx.random.Seed(3);
        const std::size_t opensBefore = rig.opens.size();
        const std::uint32_t took = rig.Timed([&](SessionEnv& env) {
            if (c.variant)
                EnterSeedExchangeVariant(env, c.args);
            else
                EnterSeedExchange(env, c.args);
        });
        SessionState& s = rig.ctx.session;
        EXPECT_EQ(s.StopRequested, c.stop) << c.what;
        EXPECT_EQ(rig.line.Baud(), c.baud) << c.what;
        EXPECT_EQ(static_cast<int>(rig.opens.size() - opensBefore), c.opens) << c.what;
        EXPECT_EQ(FramesWritten(rig), c.frames) << c.what;
        EXPECT_EQ(s.ScramblingOn, c.scrambling) << c.what;
        EXPECT_GE(took, c.minMs) << c.what;
        EXPECT_LE(took, c.maxMs) << c.what;
        if (!c.stop) {
            // The boot loader takes commands under the key both sides hold.
            EXPECT_EQ(AskVersion(rig), std::optional<std::uint8_t>('W')) << c.what;
        }
    }
}

TEST(SeedExchange, SeedMessageCarriesTheSessionSeedAndTheNewKeyComesFromTheReply) {
    FamilyRig rig(std::make_unique<sim::PhraseEntryDevice>(
                      SeedDevice(sim::GreetingKind::SeedExchange, 115200)),
                  kCode);
    rig.ctx.session.SessionSeed = 0x11ABCDEF;
    std::uint32_t sentAt = 0;
    rig.Timed([&](SessionEnv& env) {
        EnterSeedExchange(env, {1, 1, false, false, 6000, false});
        sentAt = rig.writes.front().at;
    });
    ASSERT_FALSE(rig.ctx.session.StopRequested);
    // Tick byte, then the three low bytes of the seed, least significant first.
    EXPECT_EQ(rig.device->Exchange().LastSeed(), (0xABCDEFu << 8) | (sentAt & 0xFF));
    // Both sides moved to the device's key (the tool's copy is one frame on).
    ASSERT_TRUE(rig.device->Exchange().AgreedKey());
    EXPECT_NE(rig.ctx.session.SessionSeed, dc::SeedExchangeKey);
}

TEST(SeedExchange, StopEndsAnUnlimitedWaitAtOnce) {
    struct Case {
        const char* what;
        SeedExchangeArgs args;
    };
    const std::vector<Case> cases{
        {"greeting without limit", {1, 1, false, false, 0, false}},
        {"ready mark without limit", {6, 2, true, true, 0, false}},
    };
    for (const Case& c : cases) {
        sim::DeviceConfig config = SeedDevice(sim::GreetingKind::SeedExchange, 115200);
        config.faults.silent = true;
        FamilyRig rig(std::make_unique<sim::PhraseEntryDevice>(config), kCode);
        rig.StopAfter(30'000);
        const std::uint32_t took =
            rig.Timed([&](SessionEnv& env) { EnterSeedExchange(env, c.args); });
        EXPECT_TRUE(rig.ctx.session.StopRequested) << c.what;
        EXPECT_TRUE(rig.ctx.session.UserAborted) << c.what;
        EXPECT_GE(took, 30'000u) << c.what;
        EXPECT_LE(took, 30'002u) << c.what;
    }
}

}  // namespace
}  // namespace isp::test
