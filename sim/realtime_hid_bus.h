// The in-process HID bus in real time: its modules run on a thread of their
// own, on a millisecond clock that follows the steady clock, and what they
// send reaches the tool through a queue that raises the wake-up signal, as
// hidapi's reader threads deliver. A module hears a report at the instant it
// is written and answers its own delay after that instant, so a session on
// this bus takes the modules' own time plus whatever the tool adds.
// Threading: the HidBackend methods and Plug on the user-interface thread;
// the modules run on the bus thread, and both sides meet under one lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "common/fake_clock.h"
#include "link/hid_backend.h"
#include "link/wake_signal.h"
#include "sim/hid_bus.h"

namespace isp::sim {

class RealTimeHidBus final : public HidBackend {
  public:
    // `wake` (may be null) is raised whenever something is queued for the
    // tool.
    explicit RealTimeHidBus(WakeSignal* wake);
    ~RealTimeHidBus() override;
    RealTimeHidBus(const RealTimeHidBus&) = delete;
    RealTimeHidBus& operator=(const RealTimeHidBus&) = delete;

    // Plugs a module in now; its arrival is delivered with the next events.
    void Plug(HidModuleConfig config);
    // The modules' own time until now (their answer delays and restarts), ms.
    std::uint64_t DeviceTimeMs();
    // Bytes of the first module's flash (for checks after a session).
    std::vector<std::uint8_t> FlashOfFirst();

    // ---- HidBackend ----
    std::vector<HidDeviceInfo> Enumerate() override;
    HidHandle Open(const std::string& path, std::size_t inputBuffers) override;
    void Close(HidHandle handle) override;
    std::size_t OutputReportLength(HidHandle handle) override;
    HidWriteResult Write(HidHandle handle, std::span<const std::uint8_t> report) override;
    void Deliver(HidEvents& sink) override;

  private:
    using Event = HidBusEvent;
    class Collector;
    void Run();
    // Under the lock: the modules' clock to the present millisecond.
    void CatchUp();
    // Under the lock: what the bus has for the tool into the queue.
    void Collect();

    WakeSignal* wake_;
    std::mutex mutex_;
    std::condition_variable poke_;
    bool stop_ = false;
    bool poked_ = false;
    // Real time of the modules' tick `baseTick_`; moved on when a module
    // hears a report, so that its delays count from that very instant.
    std::chrono::steady_clock::time_point anchor_;
    std::uint32_t baseTick_ = 0;
    FakeClock clock_{5000};
    HidBus bus_{clock_};
    std::vector<HidModule*> modules_;
    std::deque<Event> queue_;
    std::thread thread_;
};

}  // namespace isp::sim
