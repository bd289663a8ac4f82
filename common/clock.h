// Time as the session sees it: a 32-bit millisecond tick that wraps, and a
// sleep. Threading: user-interface thread only.
#pragma once

#include <cstdint>

namespace isp {

class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::uint32_t TickMs() = 0;
    virtual void SleepMs(std::uint32_t ms) = 0;
};

// The real clock: a steady clock in milliseconds since the clock was made.
class SteadyClock final : public Clock {
  public:
    SteadyClock();
    std::uint32_t TickMs() override;
    void SleepMs(std::uint32_t ms) override;

  private:
    std::int64_t startNs_;
};

}  // namespace isp
