// The tool's link layer on the in-process line with a virtual device, all in
// fake time: what the sim tests drive the device through.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/fake_clock.h"
#include "common/random.h"
#include "common/scripted_ui.h"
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

class SimLink {
  public:
    explicit SimLink(std::unique_ptr<VirtualDevice> device)
        : device_(std::move(device)), line_(*device_, serial_, clock_) {
        rs_.SetSelected("COM1");
        s_.DeviceCode = device_->Config().deviceCode;
        link_.ImageLayout = device_->Config().layout;
    }
    LinkEnv& Env() { return env_; }
    SessionState& S() { return s_; }
    FakeClock& Clock() { return clock_; }
    MemorySerial& Serial() { return serial_; }
    ScriptedUi& Ui() { return ui_; }
    VirtualDevice& Device() { return *device_; }
    bool Open(std::uint16_t divisor) { return rs_.RSinit(divisor, 'N'); }
    void Raw(std::span<const std::uint8_t> bytes) { SendRaw(env_, bytes, 0); }
    void Frame(std::span<const std::uint8_t> msg) { SendFrame(env_, msg); }
    void Command(std::span<const std::uint8_t> msg, bool longOp = false) {
        SendCommand(env_, msg, longOp);
    }
    // Reply bytes until `count` came or a byte did not come within ms.
    Bytes Read(std::size_t count, std::uint32_t ms = 1200) {
        Bytes got;
        while (got.size() < count) {
            const auto b = WaitByte(env_, ms);
            if (!b) break;
            got.push_back(*b);
        }
        s_.StopRequested = false;
        return got;
    }
    // Sends a message and reads the reply.
    Bytes Ask(std::span<const std::uint8_t> msg, std::size_t count) {
        Frame(msg);
        return Read(count);
    }

  private:
    FakeClock clock_{1000};
    FakePump pump_{clock_};
    MemorySerial serial_;
    TZKRS rs_{serial_, clock_, pump_};
    SessionState s_;
    LinkState link_;
    ScriptedUi ui_;
    Trace trace_;
    Settings settings_;
    Random random_;
    LinkEnv env_{s_, link_, rs_, nullptr, clock_, pump_, ui_, trace_, settings_, random_};
    std::unique_ptr<VirtualDevice> device_;
    InProcessLine line_;
};

}  // namespace isp::sim
