// A whole HID session in real time: the program's own pump (the idle wait on
// the HID wake-up signal, no serial port open), the steady clock, a scripted
// user, and the in-process HID bus running its modules on their own thread.
// The rig of the real-time HID benchmark and of the one real-time session
// test: a regression in the wake-up path shows as time, not as a result.
// Threading: user-interface thread only (the bus has its own thread).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "link/hid_link.h"
#include "link/memory_serial.h"
#include "link/serial_pump.h"
#include "link/tzkrs.h"
#include "link/wake_signal.h"
#include "session/driver.h"
#include "session/isp_context.h"
#include "session/loader.h"
#include "sim/realtime_hid_bus.h"
#include "tests/support/scripted_ui.h"

namespace isp::test {

// The scripted user, noting when each log line and status word came (ms of
// the steady clock) and how much of the device's own time had passed then.
struct TimedUi final : ScriptedUi {
    struct Stamp {
        std::uint32_t ms;
        std::uint64_t deviceMs;
        std::string text;
    };
    explicit TimedUi(Clock& c) : clock(c) {}
    void ZKadd(std::string_view message) override {
        Note(std::string(message));
        ScriptedUi::ZKadd(message);
    }
    void ZKstatus(std::string_view text, int width, std::uint8_t attribute) override {
        Note("  [" + std::string(text) + "]");
        ScriptedUi::ZKstatus(text, width, attribute);
    }
    void Note(std::string text) {
        stamps.push_back({clock.TickMs(), deviceMs ? deviceMs() : 0, std::move(text)});
    }
    Clock& clock;
    std::function<std::uint64_t()> deviceMs;
    std::vector<Stamp> stamps;
};

// The steady clock, adding up the session's sleeps.
class SleepCountingClock final : public Clock {
  public:
    std::uint32_t TickMs() override { return steady_.TickMs(); }
    std::uint32_t TickUs() override { return steady_.TickUs(); }
    void SleepMs(std::uint32_t ms) override {
        slept_ += ms;
        steady_.SleepMs(ms);
    }
    std::uint64_t SleptMs() const { return slept_; }

  private:
    SteadyClock steady_;
    std::uint64_t slept_ = 0;
};

class RealTimeHidRig {
  public:
    static constexpr std::uint16_t kVendor = 0x1209;

    // `executable`: a stand-in executable with the firmware payloads.
    // `wakeOnReports` false: the bus never raises the wake-up signal, as
    // before the idle wait included it (for comparison only).
    explicit RealTimeHidRig(std::span<const std::uint8_t> executable, bool wakeOnReports = true)
        : wakes_(wakeOnReports) {
        std::random_device rd;
        exePath_ = (std::filesystem::temp_directory_path() /
                    ("isp-rt-" + std::to_string(rd()) + "-" + std::to_string(rd())))
                       .string();
        std::ofstream(exePath_, std::ios::binary)
            .write(reinterpret_cast<const char*>(executable.data()),
                   static_cast<std::streamsize>(executable.size()));
        idle_.SetWakeSignal(&wake_);
        pump_.controller = &hid;
        ctx.ports = &rs_;
        ctx.loaderInputs.executablePath = exePath_;
        ctx.link.LastPaceTick = clock_.TickMs();
        ctx.settings.usbVendorId = kVendor;
        ctx.UseHid(hid);
        hid.SetVendorId(kVendor);
        rs_.ZKinit(true);
        auto env = ctx.LoaderEnvironment();
        LoadAtStartUp(env);
        hid.HIDChange();
        ui.deviceMs = [this] { return bus.DeviceTimeMs(); };
    }
    ~RealTimeHidRig() {
        std::error_code ec;
        std::filesystem::remove(exePath_, ec);
    }
    RealTimeHidRig(const RealTimeHidRig&) = delete;
    RealTimeHidRig& operator=(const RealTimeHidRig&) = delete;

    void Plug(sim::HidModuleConfig m) {
        m.vendorId = kVendor;
        bus.Plug(std::move(m));
        hid.Poll();
    }
    // One Program command; afterwards ctx.ExitCode holds its result.
    void Program() { IprogramClick(ctx); }
    // The pauses the session prescribes itself (its drains and sleeps), ms.
    std::uint64_t PrescribedPausesMs() const { return rs_.DrainedMs() + clock_.SleptMs(); }

  private:
    // The pump of the program without a window: the USB events with the
    // messages, the idle wait on the serial port and the wake-up signal.
    struct HidPump final : Pump {
        explicit HidPump(Pump& wrapped) : inner(wrapped) {}
        void ProcessMessages() override {
            inner.ProcessMessages();
            if (controller) controller->Poll();
        }
        bool WaitForInputUs(std::uint32_t maxUs) override { return inner.WaitForInputUs(maxUs); }
        Pump& inner;
        HidController* controller = nullptr;
    };

    bool wakes_;
    std::string exePath_;
    SleepCountingClock clock_;
    WakeSignal wake_;
    MemorySerial line_;
    SerialPump idle_{line_, clock_};
    HidPump pump_{idle_};
    TZKRS rs_{line_, clock_, pump_};

  public:
    TimedUi ui{clock_};
    IspContext ctx{clock_, pump_, ui};
    sim::RealTimeHidBus bus{wakes_ ? &wake_ : nullptr};
    HidController hid{bus, ctx.session, ctx.link, ui, ctx.trace};
};

}  // namespace isp::test
