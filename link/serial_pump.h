// The message pump of a program without a window: no messages to handle, and
// the idle wait is the serial port's own, which also ends when a HID input
// report arrives (the wake-up signal; a plain sleep when no port is open and
// there is no signal).
// Threading: user-interface thread only.
#pragma once

#include "common/clock.h"
#include "common/pump.h"
#include "link/serial_backend.h"
#include "link/wake_signal.h"

namespace isp {

class SerialPump final : public Pump {
  public:
    SerialPump(SerialBackend& serial, Clock& clock) : serial_(serial), clock_(clock) {}
    // The idle wait also ends when `wake` is raised (null: the port alone).
    void SetWakeSignal(WakeSignal* wake) {
        wake_ = wake;
        serial_.WakeAlsoOn(wake);
    }
    void ProcessMessages() override {}
    bool WaitForInputUs(std::uint32_t maxUs) override {
        if (serial_.IsOpen()) return serial_.WaitForInputUs(maxUs);
        if (wake_) return wake_->Wait(maxUs);
        clock_.SleepMs(MsRoundedUp(maxUs));
        return false;
    }

  private:
    SerialBackend& serial_;
    Clock& clock_;
    WakeSignal* wake_ = nullptr;
};

}  // namespace isp
