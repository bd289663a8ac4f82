// The message pump every wait loop turns. Threading: user-interface thread only.
#pragma once

#include <cstdint>

namespace isp {

class Pump {
  public:
    virtual ~Pump() = default;
    // Handles pending window messages (Stop, timer, keys, USB events).
    virtual void ProcessMessages() = 0;
    // Blocks until input may be waiting on the link or maxUs microseconds
    // have passed; returns true when input arrived. An idle wait thus costs
    // no CPU.
    virtual bool WaitForInputUs(std::uint32_t maxUs) = 0;
};

}  // namespace isp
