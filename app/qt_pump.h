// The real message pump: Qt's pending events, and an idle wait on the
// serial port (or a short sleep when no port is open).
#pragma once

#include <QCoreApplication>
#include <functional>

#include "common/clock.h"
#include "common/pump.h"
#include "link/serial_backend.h"
#include "link/serial_pump.h"

namespace isp {

class QtPump final : public Pump {
  public:
    QtPump(SerialBackend& serial, Clock& clock) : idle_(serial, clock) {}
    void ProcessMessages() override {
        QCoreApplication::processEvents();
        if (onMessages) onMessages();
    }
    // Runs with the pending messages: the USB devices' events.
    std::function<void()> onMessages;
    bool WaitForInput(std::uint32_t maxMs) override { return idle_.WaitForInput(maxMs); }

  private:
    SerialPump idle_;  // the wait of a program without a window
};

}  // namespace isp
