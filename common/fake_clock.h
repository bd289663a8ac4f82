// Fake time for tests and the in-process virtual device: nothing ever sleeps.
// The fake pump advances the fake clock by 1 ms per wait and steps whatever
// is registered with it (virtual devices, scripted Stop presses).
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/pump.h"

namespace isp {

class FakeClock final : public Clock {
  public:
    explicit FakeClock(std::uint32_t start = 0) : now_(start) {}
    std::uint32_t TickMs() override { return now_; }
    void SleepMs(std::uint32_t ms) override { Advance(ms); }
    void Advance(std::uint32_t ms) {
        for (std::uint32_t i = 0; i < ms; ++i) {
            ++now_;
            for (auto& h : onTick_) h(now_);
        }
    }
    // Called once per fake millisecond with the new tick.
    void OnTick(std::function<void(std::uint32_t)> h) { onTick_.push_back(std::move(h)); }

  private:
    std::uint32_t now_;
    std::vector<std::function<void(std::uint32_t)>> onTick_;
};

class FakePump final : public Pump {
  public:
    explicit FakePump(FakeClock& clock) : clock_(clock) {}
    void ProcessMessages() override {
        ++messageRounds_;
        for (auto& h : onMessages_) h();
    }
    bool WaitForInput(std::uint32_t maxMs) override {
        clock_.Advance(maxMs == 0 ? 0 : 1);
        return false;
    }
    // Runs inside ProcessMessages: the place for a scripted Stop press.
    void OnMessages(std::function<void()> h) { onMessages_.push_back(std::move(h)); }
    std::uint64_t MessageRounds() const { return messageRounds_; }

  private:
    FakeClock& clock_;
    std::vector<std::function<void()>> onMessages_;
    std::uint64_t messageRounds_ = 0;
};

}  // namespace isp
