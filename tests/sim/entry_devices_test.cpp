// The virtual devices of the single serial codes, driven through the tool's
// link layer in fake time: what each firmware takes and what it refuses,
// and the text and gateway envelopes on the device's side.
#include <gtest/gtest.h>

#include "common/device_constants.h"
#include "link/link_state.h"
#include "link/secure.h"
#include "sim/entry_devices.h"
#include "sim/envelopes.h"
#include "sim_fixture.h"

namespace isp::sim {
namespace {

// ASSERT cannot be used in a function that returns a value, so a refused configuration is reported
// as a non-fatal failure with the device's own error text, and the caller still gets the object.
std::unique_ptr<VirtualDevice> Made(DeviceConfig c) {
    auto d = MakeDevice(std::move(c));
    EXPECT_TRUE(d->Ok()) << d->Error();
    return d;
}

// Sets just the code and one payload layout; a test that needs more changes the fields before it
// passes the configuration to Made.
DeviceConfig Code(std::uint16_t code) {
    DeviceConfig c;
    c.deviceCode = code;
    c.layout = 29'636;
    return c;
}

Bytes Str(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// ---- Envelopes -------------------------------------------------------------------

TEST(Envelopes, TextFramesBothWays) {
    // The number picks the envelope that the reader looks for: 24 here and 86 below take text
    // frames, 95 takes gateway envelopes.
    EnvelopeReader r(24);
    // Zero and 0xFF are the ends of the byte range, and 'A' is itself a hex digit, so a reader
    // that mixed up content and digits would show here.
    const Bytes msg = B({0x00, 0x3F, 0xFF, 'A'});
    Bytes got;
    const auto frame = BuildTextFrame(msg);
    for (const std::uint8_t x : frame.view()) r.Feed(x, got);
    EXPECT_EQ(got, msg);
    // The device's answer reaches the tool's text receiver intact.
    ReceiveRing ring;
    // The other direction: Wrap builds the device's frame, and the tool's receiver strips it and
    // pushes the content into the ring.
    TextReceiver tr;
    for (const std::uint8_t x : r.Wrap(msg)) tr.Feed(x, ring);
    Bytes back;
    std::uint8_t b = 0;
    while (ring.Pop(b)) back.push_back(b);
    EXPECT_EQ(back, msg);
}

TEST(Envelopes, DamagedTextFramesAreDroppedWhole) {
    const Bytes msg = B({'S', 't', 0xAB, 'r', 't'});  // 0xAB: letter digits at 11 and 12
    const auto good = BuildTextFrame(msg);
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
    };
    // The edits rest on the frame's layout: the length digit is at index 6 and the data digits
    // start at 7, two to a byte, so the third byte, 0xAB, lies at 11 and 12. The check digit
    // changed here is last but one and the end mark is last. Turning 'A' into 'a' keeps the
    // digit's value, yet the frame must be dropped all the same.
    const std::vector<Case> cases{
        {"check digit", [](Bytes& f) { f[f.size() - 2] ^= 1; }},
        {"data digit not hex", [](Bytes& f) { f[8] = 'g'; }},
        {"lower-case data digit",
         [](Bytes& f) { f[11] = static_cast<std::uint8_t>(std::tolower(f[11])); }},
        {"length longer than the frame", [](Bytes& f) { f[6] = '9'; }},
        {"end mark missing", [](Bytes& f) { f.back() = 'Y'; }},
    };
    for (const Case& c : cases) {
        // Each case damages a fresh copy, so that the edits do not add up.
        Bytes f(good.view().begin(), good.view().end());
        c.damage(f);
        EnvelopeReader r(86);
        Bytes got;
        for (const std::uint8_t x : f) r.Feed(x, got);
        // A good frame right behind still gets through.
        for (const std::uint8_t x : good.view()) r.Feed(x, got);
        // Both frames carry the same message, so exactly one copy means that nothing of the
        // damaged frame came through, not even its first bytes, and that the reader found the
        // start of the next one. Two copies would mean that the damaged frame was accepted.
        EXPECT_EQ(got, msg) << c.what;
    }
}

TEST(Envelopes, GatewayEnvelopesAndRawBytes) {
    EnvelopeReader r(95);
    Bytes got;
    const Bytes raw = Str(dc::EntryCommand(95, dc::EntryCommandRole::GatewayOpen));
    // The entry command has no envelope, so its bytes must pass unchanged, and the same reader
    // must still recognise the envelope behind them.
    for (const std::uint8_t x : raw) r.Feed(x, got);
    const Bytes msg = B({'G', 'W', 0x00, 0x47});
    const auto envelope = BuildGatewayEnvelope(msg, 0x03);
    for (const std::uint8_t x : envelope.view()) r.Feed(x, got);
    Bytes want = raw;
    want.insert(want.end(), msg.begin(), msg.end());
    EXPECT_EQ(got, want);
    // A bad check loses the envelope's content, nothing else.
    auto bad = BuildGatewayEnvelope(msg, 0x03);
    Bytes f(bad.view().begin(), bad.view().end());
    // The message bytes stay intact and one bit of the last byte changes, so an empty result shows
    // that content is held back until the check has passed.
    f.back() ^= 0x40;
    got.clear();
    for (const std::uint8_t x : f) r.Feed(x, got);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(r.Wrap(msg), msg);  // the gateway answers raw
}

// ---- Entries ------------------------------------------------------------------------

TEST(Code7, WrongCheckByteGetsNoBootLoader) {
    for (const bool right : {true, false}) {
        // A fresh device for each run, since the right key leaves the first one in its boot
        // loader.
        SimLink t(Made(Code(7)));
        ASSERT_TRUE(t.Open(24));
        t.Raw(Str(dc::Greeting7));
        // The greeting has to be answered before the key goes out; this read also empties the
        // line, so that the next one sees the answer to the key alone.
        EXPECT_EQ(t.Read(9), Str(dc::GreetingReply7));
        std::array<std::uint8_t, 8> m{'I', 'S', 'P', 'K', 'E', 'Y', 0xB2, 0xFF};
        Bytes key(m.begin(), m.end());
        // The check covers all eight bytes, 0xB2 and 0xFF included, and follows them as the ninth.
        // The cast wraps a check of 0xFF plus 1 to 0x00, so the wrong value differs from the right
        // one in every case.
        key.push_back(static_cast<std::uint8_t>(dc::GreetingCheck(m) + (right ? 0 : 1)));
        t.Raw(key);
        EXPECT_EQ(t.Read(1), right ? B({'?'}) : Bytes{}) << right;
        EXPECT_EQ(t.Device().CurrentMode() == VirtualDevice::Mode::Loader, right);
    }
}

TEST(Code135, HearsOnlyTheCommandOfItsSpeed) {
    struct Case {
        std::uint32_t entryBaud;
        // A divisor of 115200 bit/s, as Open takes it: 6 gives 19200 and 1 gives 115200.
        std::uint16_t sendAt;
        dc::EntryCommandRole role;
        bool starts;
    };
    // Each command goes out at its own speed, Main at 19200 and OtherTry at 115200. The device
    // must start where that speed equals its entry speed and stay silent in the two crossed cases.
    const std::vector<Case> cases{
        {19200, 6, dc::EntryCommandRole::Main, true},
        {19200, 1, dc::EntryCommandRole::OtherTry, false},
        {115200, 1, dc::EntryCommandRole::OtherTry, true},
        {115200, 6, dc::EntryCommandRole::Main, false},
    };
    for (const Case& c : cases) {
        DeviceConfig cfg = Code(135);
        cfg.entryBaud = c.entryBaud;
        SimLink t(Made(cfg));
        ASSERT_TRUE(t.Open(c.sendAt));
        t.Raw(Str(dc::EntryCommand(135, c.role)));
        // The '?' is read at 19200 in every case, also when the entry command went out at 115200.
        ASSERT_TRUE(t.Open(6));
        EXPECT_EQ(t.Read(1, 2000), c.starts ? B({'?'}) : Bytes{}) << c.entryBaud;
    }
}

TEST(Code19, EachFirmwareTakesOnlyItsOwnEntry) {
    // The index of an entry here equals the entryVariant of the firmware that takes it; the
    // comparison of sent and variant below depends on this order.
    const std::vector<Bytes> entries{
        [] {
            const auto n = dc::Name16Bytes(*dc::EntryName16(19));
            return Bytes(n.begin(), n.end());
        }(),
        Str(dc::EntryPhrase19Second),
        [] {
            const auto n = dc::Name16Bytes(dc::EntryName19Third);
            return Bytes(n.begin(), n.end());
        }(),
    };
    // All nine pairs of firmware and entry are tried, each on a new device, and just the three
    // with equal numbers may be answered.
    for (std::uint8_t variant = 0; variant < 3; ++variant)
        for (std::size_t sent = 0; sent < entries.size(); ++sent) {
            DeviceConfig c = Code(19);
            c.entryVariant = variant;
            SimLink t(Made(c));
            ASSERT_TRUE(t.Open(24));
            Bytes e = entries[sent];
            // The same two bytes end every entry, so the phrase in front is all that differs
            // between the runs.
            e.push_back(0xB2);
            e.push_back(0xFF);
            t.Raw(e);
            EXPECT_EQ(t.Read(1).size(), sent == variant ? 1u : 0u) << int{variant} << " " << sent;
        }
}

// The challenge line the device sends when the line opens.
Bytes ReadChallenge(SimLink& t) {
    const Bytes line = t.Read(12, 1500);
    // This reports a short line but still returns it, so a caller has to assert the size before it
    // indexes into the result.
    EXPECT_EQ(line.size(), 12u);
    return line;
}

TEST(ChallengeDevices, RightAnswerStartsTheBootLoaderWrongGetsNothing) {
    struct Case {
        std::uint16_t code;
        bool right;
    };
    // The four codes cover both ways of sending with a right and a wrong answer each: 53 and 55
    // take the eight bytes as they are, 95 and 129 take them framed.
    for (const Case& c : std::vector<Case>{{53, true}, {55, false}, {95, true}, {129, false}}) {
        SimLink t(Made(Code(c.code)));
        ASSERT_TRUE(t.Open(1));
        const Bytes line = ReadChallenge(t);
        ASSERT_EQ(line.size(), 12u);
        EXPECT_EQ(Text(Bytes(line.begin(), line.begin() + 3)), "ISP") << c.code;
        EXPECT_EQ(line[11], '\r');
        std::array<std::uint8_t, 8> ch{};
        // The line is "ISP", eight challenge bytes at 3 to 10, and a carriage return at 11, which
        // makes the 12 bytes read above.
        std::copy(line.begin() + 3, line.begin() + 11, ch.begin());
        auto answer = dc::ChallengeAnswer(ch);
        // A single wrong bit in one of the eight bytes must be enough for a refusal.
        if (!c.right) answer[5] ^= 1;
        if (c.code == 95 || c.code == 129) {
            // For these codes every answer byte travels in a ChallengeFrame of its own.
            for (const std::uint8_t b : answer) t.Serial().Write(dc::ChallengeFrame(b));
        } else {
            t.Serial().Write(answer);
        }
        EXPECT_EQ(t.Device().CurrentMode() == VirtualDevice::Mode::Loader, c.right) << c.code;
    }
}

TEST(ChallengeDevices, MalformedLineFirstOnRequest) {
    DeviceConfig c = Code(54);
    c.faults.badChallengeLine = true;
    SimLink t(Made(c));
    ASSERT_TRUE(t.Open(1));
    const Bytes bad = t.Read(12, 1500);
    const Bytes good = t.Read(12, 1500);
    ASSERT_EQ(bad.size(), 12u);
    ASSERT_EQ(good.size(), 12u);
    EXPECT_NE(bad[11], '\r');
    EXPECT_EQ(good[11], '\r');
    // The two lines differ in their last byte alone: the challenge is the same in both, so the
    // fault spoils the line's end and nothing else.
    EXPECT_TRUE(std::equal(bad.begin(), bad.begin() + 11, good.begin()));
}

TEST(SecurePanels, ChallengeAnswerAndEchoWithTheSameKey) {
    const std::array<std::uint8_t, 16> key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    struct Case {
        const char* what;
        std::optional<std::array<std::uint8_t, 16>> deviceKey;
        bool answers;
    };
    auto other = key;
    // One differing key byte is enough to make the device stay silent.
    other[0] ^= 0xFF;
    const std::vector<Case> cases{
        {"same key", key, true}, {"other key", other, false}, {"no key", std::nullopt, false}};
    for (const Case& c : cases) {
        DeviceConfig cfg = Code(147);
        cfg.secureKey = c.deviceKey;
        SimLink t(Made(cfg));
        // The tool's key is the same in all cases; what varies is the device's key, or whether it
        // has one.
        t.ToolSettings().secureKey = key;
        ASSERT_TRUE(t.Open(6));
        static constexpr std::array<std::uint8_t, 5> kChallenge{0xFF, 0, 0, 0, 0};
        ASSERT_TRUE(SendSecure(t.Env(), kChallenge));
        const ShortString answer = ReceiveSecure(t.Env());
        // Clears any stop left by the receive, so that it cannot affect the echo sent in the same
        // session.
        t.S().StopRequested = false;
        EXPECT_EQ(answer.size(), c.answers ? 5u : 0u) << c.what;
        if (!c.answers) continue;
        EXPECT_EQ(answer.byte1(1), 0xFF);
        const std::string_view a = answer.view();
        // The device's answer goes back unchanged through the secure layer, and this echo, not the
        // first challenge, is what must bring it into the boot loader.
        ASSERT_TRUE(SendSecure(t.Env(), Str(a)));
        EXPECT_EQ(t.Device().CurrentMode(), VirtualDevice::Mode::Loader) << c.what;
    }
}

// When the port of a USB serial module is away from the line, from `from`
// on: the first absence and how long it lasted (fake ms), looked at each ms
// for `spanMs`.
struct Absence {
    // A `lasted` of 0 covers two cases: the port was there all the time, or it left and was not
    // back within the span.
    std::uint32_t after = 0, lasted = 0;
};
Absence WatchPort(SimLink& t, std::uint32_t spanMs) {
    Absence a;
    const std::uint32_t t0 = t.Clock().TickMs();
    std::optional<std::uint32_t> left;
    // Ends with the first completed absence. With a start at tick 1000, the port first missed at
    // 1050 and seen again at 1750, the result is after 50 and lasted 700.
    for (std::uint32_t i = 0; i < spanMs && a.lasted == 0; ++i) {
        t.Clock().Advance(1);
        const bool present = t.Serial().Present("COM1");
        if (!present && !left) left = t.Clock().TickMs();
        if (present && left) a = {*left - t0, t.Clock().TickMs() - *left};
    }
    return a;
}

// Code 99: its firmware hears nothing at 115200 bit/s; at 19200 the boot
// phrase gets '?', the start text "ISP-Ready", and then the boot loader
// answers at the same speed. After the end command the new firmware takes
// the phrase again.
TEST(UsbSerialModules, BootPhraseStartsTheBootLoaderAt19200) {
    SimLink t(Made(Code(99)));
    const Bytes phrase = Str(dc::UsbBootPhrase(99));
    ASSERT_TRUE(t.Open(1));
    EXPECT_EQ(Text(t.Ask(phrase, 1)), "");
    ASSERT_TRUE(t.Open(6));
    EXPECT_EQ(Text(t.Ask(Str("Start ISP mode\r\n"), 9)), "");  // no phrase yet
    EXPECT_EQ(Text(t.Ask(phrase, 1)), "?");
    EXPECT_EQ(Text(t.Ask(Str("Start ISP mode\r\n"), 9)), "ISP-Ready");
    EXPECT_EQ(t.Device().CurrentMode(), VirtualDevice::Mode::Loader);
    ASSERT_TRUE(Resync(t.Env()));
    t.Command(B({kEndCommand}));
    EXPECT_FALSE(t.S().StopRequested);
    EXPECT_EQ(t.Device().CurrentMode(), VirtualDevice::Mode::Finished);
    t.S().ScramblingOn = false;
    EXPECT_EQ(Text(t.Ask(phrase, 1)), "?");
}

TEST(UsbSerialModules, RestartOnUsbAfterTheSwitchAndTheEndCommand) {
    struct Case {
        // The code of the device, and the code whose switch command is sent to it; they differ in
        // the last case, where the device must ignore the command.
        std::uint16_t code, commandOf;
        bool switches;
    };
    const std::vector<Case> cases{{43, 43, true}, {130, 130, true}, {96, 98, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        DeviceConfig cfg = Code(c.code);
        cfg.usbGoneMs = 700;
        SimLink t(Made(cfg));
        const std::string ready = ReadyTextOf(cfg.layout);
        ASSERT_TRUE(t.Open(1));
        t.Frame(AsBytes(dc::UsbSwitchCommand(c.commandOf)));
        // The ready text has to arrive before the port goes away, so it is read before the port is
        // closed.
        EXPECT_EQ(Text(t.Read(ready.size(), 300)), c.switches ? ready : "");
        t.Serial().Close();  // as the tool does before it looks for the port
        const Absence away = WatchPort(t, 2000);
        if (!c.switches) {
            EXPECT_EQ(away.lasted, 0u);
            continue;
        }
        EXPECT_LT(away.after, 200u);
        EXPECT_EQ(away.lasted, 700u);
        // Back in its boot loader at 115200 bit/s.
        ASSERT_TRUE(t.Open(1));
        ASSERT_TRUE(Resync(t.Env()));
        // The end command: the '+' first, then the new firmware restarts on
        // USB and takes its switch command again.
        t.Command(B({kEndCommand}));
        EXPECT_FALSE(t.S().StopRequested);
        t.Serial().Close();
        EXPECT_EQ(WatchPort(t, 2000).lasted, 700u);
        // The next frame is for the restarted firmware and no longer for the boot loader, so the
        // tool's scrambling is switched off by hand.
        t.S().ScramblingOn = false;
        ASSERT_TRUE(t.Open(1));
        t.Frame(AsBytes(dc::UsbSwitchCommand(c.code)));
        EXPECT_EQ(Text(t.Read(ready.size(), 300)), ready);
    }
}

TEST(CodeDefaults, EntrySpeedClockAndStartByCode) {
    struct Case {
        std::uint16_t code;
        std::uint32_t entryBaud, clockHz;
        bool startInLoader;
    };
    const std::vector<Case> cases{
        {1, 4800, 12'000'000, false},   {13, 19200, 24'000'000, false},
        {254, 4800, 24'000'000, false}, {255, 9600, 12'000'000, false},
        {24, 57600, 12'000'000, false}, {116, 115200, 12'000'000, true},
        {70, 115200, 12'000'000, true},
    };
    for (const Case& c : cases) {
        DeviceConfig cfg = Code(c.code);
        ApplyCodeDefaults(cfg);
        EXPECT_EQ(cfg.entryBaud, c.entryBaud) << c.code;
        EXPECT_EQ(cfg.clockHz, c.clockHz) << c.code;
        // The device of the code is found in its boot loader when the user
        // restarts it into there.
        const auto device = MakeDevice(Code(c.code));
        // The mode is looked at straight after MakeDevice, with no port opened and no entry sent,
        // so 116 and 70 must be in the boot loader from the start.
        EXPECT_EQ(device->CurrentMode() == VirtualDevice::Mode::Loader, c.startInLoader) << c.code;
    }
    // Given values stay.
    DeviceConfig cfg = Code(3);
    cfg.entryBaud = 1200;
    ApplyCodeDefaults(cfg);
    EXPECT_EQ(cfg.entryBaud, 1200u);
}

}  // namespace
}  // namespace isp::sim
