/*
 * Runs a fake-time HidBus against the steady clock on a thread of its own. Run repeatedly advances
 * the fake clock to the present, which makes the modules act, and moves the resulting events into
 * a queue that raises the wake-up signal. The tool's calls take the same mutex, while Deliver
 * empties the queue and calls the sink with the mutex released.
 */
#include "sim/realtime_hid_bus.h"

#include <utility>

namespace isp::sim {

using std::chrono::steady_clock;

class RealTimeHidBus::Collector final : public HidEvents {
  public:
    explicit Collector(std::deque<Event>& q) : q_(q) {}
    void HidArrived(const HidDeviceInfo& device) override {
        q_.push_back({Event::Kind::Arrived, device, device.path, 0, 0, {}});
    }
    void HidRemoved(const std::string& path) override {
        q_.push_back({Event::Kind::Removed, {}, path, 0, 0, {}});
    }
    void HidInput(HidHandle handle, std::uint8_t reportId,
                  std::span<const std::uint8_t> data) override {
        // The path is left empty, since an input event is delivered by its handle alone.
        q_.push_back({Event::Kind::Input, {}, {}, handle, reportId, {data.begin(), data.end()}});
    }

  private:
    std::deque<Event>& q_;
};

RealTimeHidBus::RealTimeHidBus(WakeSignal* wake) : wake_(wake) {
    anchor_ = steady_clock::now();
    baseTick_ = clock_.TickMs();
    // Started last, because Run reads the anchor and base tick at once.
    thread_ = std::thread([this] { Run(); });
}

// The flag is set under the lock so that Run cannot miss it between testing and waiting. The join
// must finish before the members Run uses are destroyed.
RealTimeHidBus::~RealTimeHidBus() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    poke_.notify_one();
    thread_.join();
}

void RealTimeHidBus::CatchUp() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - anchor_)
            .count();
    const std::uint32_t target = baseTick_ + static_cast<std::uint32_t>(ms);
    // The unsigned difference stays right when the tick count wraps, and the half-range test keeps
    // the clock from being moved backwards.
    if (target - clock_.TickMs() < 0x8000'0000u && target != clock_.TickMs())
        clock_.Advance(target - clock_.TickMs());
}

void RealTimeHidBus::Collect() {
    const std::size_t before = queue_.size();
    Collector c(queue_);
    bus_.Deliver(c);
    // Raised only if the queue grew, so idle ticks do not wake the tool.
    if (queue_.size() != before && wake_) wake_->Raise();
}

void RealTimeHidBus::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        CatchUp();
        Collect();
        // Wake at the start of the next millisecond of the modules' clock,
        // or at once when a report comes.
        const auto next = anchor_ + std::chrono::milliseconds(clock_.TickMs() - baseTick_ + 1);
        poke_.wait_until(lock, next, [this] { return stop_ || poked_; });
        // Since the flag is kept until here, a report written while the thread was not waiting
        // still ends the next wait at once.
        poked_ = false;
    }
}

void RealTimeHidBus::Plug(HidModuleConfig config) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The module joins at the present tick, and collecting straight away announces it without
    // waiting for the thread.
    CatchUp();
    modules_.push_back(&bus_.Plug(std::move(config)));
    Collect();
}

std::uint64_t RealTimeHidBus::DeviceTimeMs() {
    std::lock_guard<std::mutex> lock(mutex_);
    CatchUp();
    std::uint64_t sum = 0;
    for (const HidModule* m : modules_) sum += m->OwnTimeMs(clock_.TickMs());
    return sum;
}

// Returns a copy, so the caller can read it without the lock; empty when nothing was plugged.
std::vector<std::uint8_t> RealTimeHidBus::FlashOfFirst() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (modules_.empty()) return {};
    const auto bytes = modules_.front()->Memory().Bytes();
    return {bytes.begin(), bytes.end()};
}

std::vector<HidDeviceInfo> RealTimeHidBus::Enumerate() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bus_.Enumerate();
}

HidHandle RealTimeHidBus::Open(const std::string& path, std::size_t inputBuffers) {
    std::lock_guard<std::mutex> lock(mutex_);
    return bus_.Open(path, inputBuffers);
}

void RealTimeHidBus::Close(HidHandle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    bus_.Close(handle);
    // Input still queued for this handle must not reach the sink after the close; arrivals and
    // removals stay.
    std::erase_if(queue_, [handle](const Event& e) {
        return e.kind == Event::Kind::Input && e.handle == handle;
    });
}

std::size_t RealTimeHidBus::OutputReportLength(HidHandle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    return bus_.OutputReportLength(handle);
}

HidWriteResult RealTimeHidBus::Write(HidHandle handle, std::span<const std::uint8_t> report) {
    HidWriteResult r;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Whole milliseconds are ticked off first, so the new anchor drops only a fraction.
        // Written 0.7 ms into a tick, a 5 ms delay would otherwise end after 4.3 ms.
        CatchUp();
        // This instant becomes the start of the modules' current
        // millisecond: what the report starts is due its full delay from now.
        anchor_ = steady_clock::now() - std::chrono::milliseconds(clock_.TickMs() - baseTick_);
        r = bus_.Write(handle, report);
        poked_ = true;
    }
    poke_.notify_one();
    return r;
}

void RealTimeHidBus::Deliver(HidEvents& sink) {
    // Cleared before the swap: an event queued in between raises the signal again, whereas
    // clearing afterwards could leave it waiting unnoticed.
    if (wake_) wake_->Clear();
    std::deque<Event> events;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events.swap(queue_);
    }
    // Outside the lock: the sink opens, closes and writes.
    for (const Event& e : events) e.DeliverTo(sink);
}

}  // namespace isp::sim
