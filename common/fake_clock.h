// Fake time for tests and the in-process virtual device: nothing ever sleeps.
// The fake pump advances the fake clock by 1 ms per wait (or, given an input
// probe, until input is waiting) and steps whatever is registered with it
// (virtual devices, scripted Stop presses).
#pragma once

#include <algorithm>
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
    // Moves time on without calling the tick handlers: only for a caller
    // that knows none of them has anything to do in these ticks.
    void Skip(std::uint32_t ms) { now_ += ms; }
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
    // Without an input probe every wait lasts one fake millisecond. With one
    // (WakeOnInput), a wait lasts until input is waiting or maxUs have
    // passed (in whole fake milliseconds, rounded up), as a blocking wait on
    // a real line does.
    bool WaitForInputUs(std::uint32_t maxUs) override {
        lastWaitUs_ = maxUs;
        const std::uint32_t maxMs = MsRoundedUp(maxUs);
        if (!inputProbe_) {
            clock_.Advance(maxMs == 0 ? 0 : 1);
            return false;
        }
        const std::uint32_t end = clock_.TickMs() + maxMs;
        while (clock_.TickMs() != end && !inputProbe_()) {
            // Straight to the next tick at which something is due: the ticks
            // before it would find nothing to do.
            const std::uint32_t now = clock_.TickMs();
            const std::uint32_t next = nextDue_ ? nextDue_() : now + 1;
            if (next > now + 1) clock_.Skip(std::min(next, end) - now - 1);
            if (clock_.TickMs() != end) clock_.Advance(1);
        }
        return inputProbe_();
    }
    // `probe` says whether input is waiting; `nextDue`, when given, the
    // earliest tick at which a tick handler has anything to do (waits jump
    // over the ticks before it).
    void WakeOnInput(std::function<bool()> probe, std::function<std::uint32_t()> nextDue = {}) {
        inputProbe_ = std::move(probe);
        nextDue_ = std::move(nextDue);
    }
    // Runs inside ProcessMessages: the place for a scripted Stop press.
    void OnMessages(std::function<void()> h) { onMessages_.push_back(std::move(h)); }
    std::uint64_t MessageRounds() const { return messageRounds_; }
    // The length of the last wait asked for, in microseconds.
    std::uint32_t LastWaitUs() const { return lastWaitUs_; }

  private:
    FakeClock& clock_;
    std::vector<std::function<void()>> onMessages_;
    std::function<bool()> inputProbe_;
    std::function<std::uint32_t()> nextDue_;
    std::uint64_t messageRounds_ = 0;
    std::uint32_t lastWaitUs_ = 0;
};

}  // namespace isp
