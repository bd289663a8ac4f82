// The boot loader's side of the seed exchange, driven through the tool's
// link layer in fake time: what it greets with, what it answers, and what it
// ignores (frames under another key, a wrong opening).
#include <gtest/gtest.h>

#include "sim/seed_exchange_device.h"
#include "sim_fixture.h"

namespace isp::sim {
namespace {

DeviceConfig Restarted(std::uint16_t code, std::uint32_t baud) {
    DeviceConfig c = Keypad();
    c.deviceCode = code;
    c.startInLoader = true;
    c.loaderBaud = baud;
    return c;
}

TEST(SeedExchangeDevice, GreetingByCode) {
    const std::vector<std::pair<std::uint16_t, GreetingKind>> cases{
        {26, GreetingKind::SeedExchange},  {51, GreetingKind::SeedExchange},
        {100, GreetingKind::SeedExchange}, {137, GreetingKind::SeedExchange},
        {63, GreetingKind::SeedExchange},  {152, GreetingKind::SeedExchange},
        {109, GreetingKind::SeedVariant},  {1, GreetingKind::ReadyMark},
        {12, GreetingKind::ReadyMark},     {138, GreetingKind::ReadyMark},
    };
    for (const auto& [code, kind] : cases) EXPECT_EQ(GreetingOf(code), kind) << code;
}

// Sends the seed message under `key` and reads what comes back.
Bytes SendSeed(SimLink& t, std::uint32_t key, const Bytes& message) {
    t.S().SessionSeed = key;
    t.S().ScramblingOn = true;
    t.Frame(message);
    return t.Read(8);
}

TEST(SeedExchangeDevice, AgreesAKeyUnderTheSharedInitialKeyOnly) {
    SimLink t(Make(Restarted(26, 115200)));
    ASSERT_TRUE(t.Open(1));
    ASSERT_EQ(Text(t.Read(8)), "????????");
    const Bytes seed = B({0x42, 0xEF, 0xCD, 0xAB, '?', '?', '?', '?'});
    // Under another key the frame fails its check: no answer.
    EXPECT_TRUE(SendSeed(t, dc::SeedExchangeKey ^ 1, seed).empty());
    const Bytes reply = SendSeed(t, dc::SeedExchangeKey, seed);
    ASSERT_EQ(reply.size(), 8u);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 4), Bytes(seed.begin(), seed.begin() + 4));
    EXPECT_EQ(t.Device().Exchange().LastSeed(), 0xABCDEF42u);
    const std::uint32_t key = std::uint32_t{reply[4]} | std::uint32_t{reply[5]} << 8 |
                              std::uint32_t{reply[6]} << 16 | std::uint32_t{reply[7]} << 24;
    // Eight '?' under the old key are not the confirmation; under the new one they are.
    t.Frame(AsBytes("????????"));
    EXPECT_TRUE(t.Read(1).empty());
    t.S().SessionSeed = key;
    t.Frame(AsBytes("????????"));
    EXPECT_EQ(t.Read(1), B({'?'}));
    // The boot loader now takes commands under the agreed key.
    EXPECT_EQ(t.Ask(B({'Y'}), 1), B({'W'}));
}

TEST(SeedExchangeDevice, Faults) {
    struct Case {
        const char* what;
        SeedExchangeFaults faults;
        std::string greeting;  // everything said before the seed message
        std::size_t replyLength;
    };
    const std::vector<Case> cases{
        {"broken greeting", {true, false}, std::string(7, '?') + ">" + std::string(8, '?'), 8},
        {"short reply", {false, true}, "????????", 5},
    };
    for (const Case& c : cases) {
        DeviceConfig config = Restarted(26, 115200);
        config.seedFaults = c.faults;
        SimLink t(Make(config));
        ASSERT_TRUE(t.Open(1));
        EXPECT_EQ(Text(t.Read(16)), c.greeting) << c.what;
        EXPECT_EQ(SendSeed(t, dc::SeedExchangeKey, B({1, 2, 3, 4, '?', '?', '?', '?'})).size(),
                  c.replyLength)
            << c.what;
    }
}

TEST(SeedExchangeDevice, VariantTakesThePlainOpening) {
    SimLink t(Make(Restarted(109, 4800)));
    ASSERT_TRUE(t.Open(24));
    ASSERT_EQ(Text(t.Read(8)), "?");
    Bytes opening;
    for (int i = 0; i < 16; ++i) opening.push_back(static_cast<std::uint8_t>(i));
    t.Frame(Bytes(opening.begin(), opening.end() - 1));  // fifteen bytes: not the opening
    EXPECT_TRUE(t.Read(1).empty());
    t.Frame(opening);
    EXPECT_EQ(t.Read(1), B({'?'}));
    EXPECT_EQ(t.Ask(B({'Y'}), 1), B({'W'}));  // and stays plain
}

TEST(SeedExchangeDevice, TheReadyHandshakeSkipsTheExchange) {
    SimLink t(Make(Restarted(51, 19200)));
    ASSERT_TRUE(t.Open(6));
    ASSERT_EQ(Text(t.Read(8)), "????????");
    Handshake(t);  // ready text and resynchronisation as after any entry
    EXPECT_EQ(t.Ask(B({'Y'}), 1), B({'W'}));
}

}  // namespace
}  // namespace isp::sim
