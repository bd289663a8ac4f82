// The real message pump: Qt's pending events, and an idle wait on the
// serial port and the HID link's wake-up signal.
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
    // The idle wait also ends when `wake` is raised: a HID input report.
    QtPump(SerialBackend& serial, Clock& clock, WakeSignal* wake = nullptr)
        : clock_(clock), idle_(serial, clock) {
        idle_.SetWakeSignal(wake);
    }
    // Qt's events are looked at every few milliseconds, not at every turn of
    // a wait: a frame's answer then costs one wait on the port, not also a
    // look at every notifier (Stop, window events and USB arrivals still come
    // within kEventsEveryMs).
    void ProcessMessages() override {
        const std::uint32_t now = clock_.TickMs();
        if (!looked_ || now - lastLook_ >= kEventsEveryMs) {
            looked_ = true;
            lastLook_ = now;
            QCoreApplication::processEvents();
        }
        if (onMessages) onMessages();
    }
    // Runs with the pending messages: the USB devices' events.
    std::function<void()> onMessages;
    bool WaitForInputUs(std::uint32_t maxUs) override { return idle_.WaitForInputUs(maxUs); }

  private:
    static constexpr std::uint32_t kEventsEveryMs = 5;
    Clock& clock_;
    bool looked_ = false;
    std::uint32_t lastLook_ = 0;
    SerialPump idle_;  // the wait of a program without a window
};

}  // namespace isp
