// The real message pump: Qt's pending events, and an idle wait on the
// serial port (or a short sleep when no port is open).
#pragma once

#include <QCoreApplication>

#include "common/clock.h"
#include "common/pump.h"
#include "link/serial_backend.h"

namespace isp {

class QtPump final : public Pump {
  public:
    QtPump(SerialBackend& serial, Clock& clock) : serial_(serial), clock_(clock) {}
    void ProcessMessages() override { QCoreApplication::processEvents(); }
    bool WaitForInput(std::uint32_t maxMs) override {
        if (serial_.IsOpen()) return serial_.WaitForInput(maxMs);
        clock_.SleepMs(maxMs);
        return false;
    }

  private:
    SerialBackend& serial_;
    Clock& clock_;
};

}  // namespace isp
