// The real pump for tests on real ports: Qt's pending events, and the port's
// idle wait (bounded by the caller's maxMs).
#pragma once

#include <QCoreApplication>
#include <cstdint>

#include "common/pump.h"
#include "link/serial_backend.h"

namespace isp {

class PortPump final : public Pump {
  public:
    explicit PortPump(SerialBackend& port) : port_(port) {}
    void ProcessMessages() override { QCoreApplication::processEvents(); }
    bool WaitForInputUs(std::uint32_t maxUs) override { return port_.WaitForInputUs(maxUs); }

  private:
    SerialBackend& port_;
};

}  // namespace isp
