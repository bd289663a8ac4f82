// The message pump of a program without a window: no messages to handle, and
// the idle wait is the serial port's own (a plain sleep when no port is open).
// Threading: user-interface thread only.
#pragma once

#include "common/clock.h"
#include "common/pump.h"
#include "link/serial_backend.h"

namespace isp {

class SerialPump final : public Pump {
  public:
    SerialPump(SerialBackend& serial, Clock& clock) : serial_(serial), clock_(clock) {}
    void ProcessMessages() override {}
    bool WaitForInputUs(std::uint32_t maxUs) override {
        if (serial_.IsOpen()) return serial_.WaitForInputUs(maxUs);
        clock_.SleepMs(MsRoundedUp(maxUs));
        return false;
    }

  private:
    SerialBackend& serial_;
    Clock& clock_;
};

}  // namespace isp
