// The tool's link layer on the in-process line with a virtual device, all in
// fake time: what the sim tests drive the device through.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/device_constants.h"
#include "common/fake_clock.h"
#include "common/random.h"
#include "common/session_state.h"
#include "common/settings.h"
#include "common/trace.h"
#include "link/exchange.h"
#include "link/framing.h"
#include "link/link_env.h"
#include "link/memory_serial.h"
#include "link/tzkrs.h"
#include "sim/device.h"
#include "sim/in_process.h"
#include "tests/support/scripted_ui.h"
#include "tools/pack_lib.h"

namespace isp::sim {

using Bytes = std::vector<std::uint8_t>;

inline Bytes B(std::initializer_list<int> v) {
    Bytes out;
    for (const int x : v) out.push_back(static_cast<std::uint8_t>(x));
    return out;
}

// The address bytes of block b, written from the tool's table of address
// forms (independently of the device's decoding).
inline Bytes ToolBlockAddress(std::uint32_t layout, std::uint32_t b) {
    const std::uint32_t a = 128 * b;
    auto be24 = [](std::uint32_t x) {
        return B({int(x >> 16 & 0xFF), int(x >> 8 & 0xFF), int(x & 0xFF)});
    };
    switch (layout) {
        case 122'884:
        case 524'292:
            return B({int(a & 0xFF), int(a >> 8 & 0xFF), int(a >> 16 & 0xFF)});
        case 57'348:
            return B({int((a + 0x1000) & 0xFF), int((a + 0x1000) >> 8 & 0xFF)});
        case 28'676:
            return B({int((a + 0x8000) & 0xFF), int((a + 0x8000) >> 8 & 0xFF)});
        case 32'772:
        case 65'540:
            return B({int(a & 0xFF), int(a >> 8 & 0xFF)});
        case 6'475:
            return be24(a + 0x8700);
        case 8'523:
        case 34'923:
        case 33'867:
        case 67'659:
        case 135'243:
            return be24(a + 0x8000);
        case 105'675:
            return be24(a + 0x9000);
        case 132'075:
            return be24(a + 0x8C00);
        case 137'355:
            return be24(b < 1024 ? a + 0x8000 : 128 * (b - 1024) + 0x4000);
        default:
            return be24(a);
    }
}

// The tool's side of a link: its records and the link environment over a
// serial back end, a clock and a pump.
struct LinkParts {
    LinkParts(SerialBackend& backend, isp::Clock& clock, Pump& pump)
        : rs(backend, clock, pump), env{s,    link, rs,    nullptr,  clock,
                                        pump, ui,   trace, settings, random} {}
    SessionState s;
    LinkState link;
    ScriptedUi ui;
    Trace trace;
    Settings settings;
    Random random;
    TZKRS rs;
    LinkEnv env;

    // Reply bytes until `count` came or a byte did not come within ms.
    Bytes Read(std::size_t count, std::uint32_t ms = 1200) {
        Bytes got;
        while (got.size() < count) {
            const auto b = WaitByte(env, ms);
            if (!b) break;
            got.push_back(*b);
        }
        s.StopRequested = false;
        return got;
    }
};

// The entry phrase16 of a code followed by its speed word (low, high).
inline Bytes PhraseWithWord(std::uint16_t code, std::uint16_t word) {
    const auto phrase = AsBytes(dc::EntryPhrase16(code));
    Bytes p(phrase.begin(), phrase.end());
    p.push_back(static_cast<std::uint8_t>(word));
    p.push_back(static_cast<std::uint8_t>(word >> 8));
    return p;
}

// A plain isp-pack image with a format-5 tag.
inline Bytes Image(std::uint32_t layout, std::uint16_t code, const char* version,
                   std::uint64_t seed = 1, LanguageIndex language = kLanguageUnknown) {
    pack::ImageSpec wanted;
    wanted.layout = layout;
    wanted.tag.format = 5;
    wanted.tag.deviceType = code;
    wanted.tag.version = version;
    wanted.tag.language = language;
    wanted.seed = seed;
    auto made = pack::MakeImage(wanted);
    EXPECT_TRUE(made.error.empty()) << made.error;
    return made.image;
}

class SimLink {
  public:
    explicit SimLink(std::unique_ptr<VirtualDevice> device)
        : device_(std::move(device)), line_(*device_, serial_, clock_) {
        tool_.rs.SetSelected("COM1");
        tool_.s.DeviceCode = device_->Config().deviceCode;
        tool_.link.ImageLayout = device_->Config().layout;
    }
    LinkEnv& Env() { return tool_.env; }
    SessionState& S() { return tool_.s; }
    FakeClock& Clock() { return clock_; }
    MemorySerial& Serial() { return serial_; }
    ScriptedUi& Ui() { return tool_.ui; }
    Settings& ToolSettings() { return tool_.settings; }
    VirtualDevice& Device() { return *device_; }
    bool Open(std::uint16_t divisor) { return tool_.rs.RSinit(divisor, 'N'); }
    void Raw(std::span<const std::uint8_t> bytes) { SendRaw(Env(), bytes, 0); }
    void Frame(std::span<const std::uint8_t> msg) { SendFrame(Env(), msg); }
    void Command(std::span<const std::uint8_t> msg, bool longOp = false) {
        SendCommand(Env(), msg, longOp);
    }
    Bytes Read(std::size_t count, std::uint32_t ms = 1200) { return tool_.Read(count, ms); }
    // Sends a message and reads the reply.
    Bytes Ask(std::span<const std::uint8_t> msg, std::size_t count) {
        Frame(msg);
        return Read(count);
    }

  private:
    FakeClock clock_{1000};
    FakePump pump_{clock_};
    MemorySerial serial_;
    LinkParts tool_{serial_, clock_, pump_};
    std::unique_ptr<VirtualDevice> device_;
    InProcessLine line_;
};

inline constexpr std::uint16_t kSpeedWord4800 = 0xFFB2;  // at the device's 12 MHz clock

// A device of code 1 (a keypad: entry phrase at 4800 bit/s).
inline DeviceConfig Keypad(std::uint32_t layout = 29'636) {
    DeviceConfig c;
    c.deviceCode = 1;
    c.layout = layout;
    c.entryBaud = 4800;
    c.clockHz = 12'000'000;
    return c;
}

inline std::unique_ptr<VirtualDevice> Make(const DeviceConfig& c) {
    auto d = std::make_unique<PhraseEntryDevice>(c);
    EXPECT_TRUE(d->Ok()) << d->Error();
    return d;
}

inline std::string Text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// The tool's side of the entry: wake-up, phrase16 and speed word; then '?'.
inline Bytes SendPhrase(SimLink& t, std::uint16_t word = kSpeedWord4800) {
    SendWake(t.Env());
    t.Raw(PhraseWithWord(t.S().DeviceCode, word));
    return t.Read(1);
}

// The ready handshake and resynchronisation after the ready mark, as a
// session does them.
inline void Handshake(SimLink& t) {
    t.S().ScramblingOn = false;  // a fresh boot loader has no key yet
    t.Raw(AsBytes("Start ISP mode\r\n"));
    const std::string ready = ReadyTextOf(t.Device().Config().layout);
    ASSERT_EQ(Text(t.Read(ready.size())), ready);
    ASSERT_TRUE(Resync(t.Env()));
    ASSERT_TRUE(t.S().ScramblingOn);
}

// Entry at 4800 bit/s, ready handshake and resynchronisation.
inline void Enter(SimLink& t) {
    ASSERT_TRUE(t.Open(24));
    ASSERT_EQ(SendPhrase(t), B({'?'}));
    Handshake(t);
}

}  // namespace isp::sim
