// The system's serial ports through Qt SerialPort: the port list, exclusive
// opening at any speed with parity N/E/O (8 data bits, 1 stop bit, no flow
// control), non-blocking single-byte reads and one-call writes. Works without
// a running event loop: where the platform allows, everything the driver
// holds is read with one non-blocking call into a small buffer that the
// single-byte reads then empty, each frame leaves with one write, and the idle
// wait blocks on the port itself.
// Threading: user-interface thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "link/serial_backend.h"

class QSerialPort;

namespace isp {

class QtSerialBackend final : public SerialBackend {
  public:
    QtSerialBackend();
    ~QtSerialBackend() override;
    QtSerialBackend(const QtSerialBackend&) = delete;
    QtSerialBackend& operator=(const QtSerialBackend&) = delete;

    // Device paths on POSIX systems (/dev/ttyUSB0), port names on Windows (COM3).
    std::vector<std::string> ListPorts() override;
    // A device path is there while its node exists: the system lists only
    // the ports it knows the hardware of (no pseudo-terminals).
    bool Present(const std::string& name) override;
    // Opens a listed port or any absolute device path (a pseudo-terminal that
    // the system list does not show). Line settings a driver refuses (a
    // pseudo-terminal has no parity or modem lines) do not fail the open.
    bool Open(const std::string& name, std::uint32_t baud, char parity) override;
    std::string LastOpenError() const override { return lastOpenError_; }
    void Close() override;
    bool IsOpen() const override;
    bool ReadByte(std::uint8_t& b) override;
    void Write(std::span<const std::uint8_t> bytes) override;
    void SetDtr(bool on) override;
    void SetRts(bool on) override;
    bool Cts() override;
    // With no port open this waits on the wake-up signal alone, or sleeps
    // maxUs without one.
    bool WaitForInputUs(std::uint32_t maxUs) override;
    void WakeAlsoOn(WakeSignal* wake) override { wake_ = wake; }
    // The driver reported the device gone (Qt's resource error).
    bool Lost() const override;

  private:
    std::intptr_t Handle() const;
    void ResetInput();

    std::unique_ptr<QSerialPort> port_;
    std::string lastOpenError_;
    // Bytes read from the driver in one call and not yet handed out.
    std::array<std::uint8_t, 4096> rx_{};
    std::size_t rxPos_ = 0, rxLen_ = 0;
    bool lost_ = false;
    WakeSignal* wake_ = nullptr;
};

}  // namespace isp
