// The virtual device on the in-process serial line, living in fake time:
// it hears what the tool writes to the MemorySerial, learns the line speed
// the tool opens the port at, and hands its answers to the line on the fake
// clock's ticks, so the fake pump's 1 ms steps move it along. While the
// device is away from its port (a USB serial module restarting), the port
// is gone from the line's list.
// Threading: user-interface thread only (the tests' thread).
#pragma once

#include <vector>

#include "common/fake_clock.h"
#include "link/memory_serial.h"
#include "sim/device.h"
#include "sim/line_device.h"

namespace isp::sim {

class InProcessLine {
  public:
    // Takes the line's write and open hooks and one tick hook of the clock;
    // all three must outlive this object's use (tests keep them together).
    InProcessLine(LineDevice& device, MemorySerial& line, FakeClock& clock);
    InProcessLine(const InProcessLine&) = delete;
    InProcessLine& operator=(const InProcessLine&) = delete;

  private:
    void Tick(std::uint32_t now);
    LineDevice& device_;
    MemorySerial& line_;
    FakeClock& clock_;
    std::vector<std::uint8_t> pending_;
};

}  // namespace isp::sim
