// Time as the session sees it: a 32-bit millisecond tick that wraps, and a
// sleep; a microsecond tick (also 32 bits, wrapping every 71 minutes) times
// the bytes on a line. Threading: user-interface thread only.
#pragma once

#include <cstdint>

namespace isp {

class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::uint32_t TickMs() = 0;
    virtual void SleepMs(std::uint32_t ms) = 0;
    // Differences of two readings are exact while under 35 minutes. A clock
    // that only counts milliseconds gives whole milliseconds here.
    virtual std::uint32_t TickUs() { return TickMs() * 1000u; }
};

// Microseconds as whole milliseconds, rounded up: a wait given in
// milliseconds never ends before the microseconds asked for.
constexpr std::uint32_t MsRoundedUp(std::uint32_t us) {
    return us / 1000 + (us % 1000 != 0 ? 1 : 0);
}

// The real clock: a steady clock in milliseconds since the clock was made.
class SteadyClock final : public Clock {
  public:
    SteadyClock();
    std::uint32_t TickMs() override;
    void SleepMs(std::uint32_t ms) override;
    std::uint32_t TickUs() override;

  private:
    std::int64_t startNs_;
};

}  // namespace isp
