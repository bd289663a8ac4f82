// The system's serial ports on Windows through the Win32 communications API:
// the port list from the registry (HARDWARE\DEVICEMAP\SERIALCOMM), exclusive
// opening of COMn at any speed with parity N/E/O (8 data bits, 1 stop bit,
// no flow control), non-blocking reads of whatever is waiting, one-call
// writes, and an idle wait that is a ReadFile with a time-out (overlapped
// WaitCommEvent is not available on every driver, nor under wine on a
// pseudo-terminal). Threading: user-interface thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "link/serial_backend.h"

namespace isp {

class Win32SerialBackend final : public SerialBackend {
  public:
    Win32SerialBackend() = default;
    ~Win32SerialBackend() override;
    Win32SerialBackend(const Win32SerialBackend&) = delete;
    Win32SerialBackend& operator=(const Win32SerialBackend&) = delete;

    // COM names as the registry lists them (COM3), in no particular order.
    std::vector<std::string> ListPorts() override;
    // Opens COMn (any n the system accepts) or a listed name. Line settings a
    // driver refuses do not fail the open.
    bool Open(const std::string& name, std::uint32_t baud, char parity) override;
    void Close() override;
    bool IsOpen() const override;
    bool ReadByte(std::uint8_t& b) override;
    void Write(std::span<const std::uint8_t> bytes) override;
    void SetDtr(bool on) override;
    void SetRts(bool on) override;
    bool Cts() override;
    bool WaitForInputUs(std::uint32_t maxUs) override;
    // The port's read cannot wait on an event too, so with a wake-up signal
    // a wait is cut into slices of at most kWakeSliceMs, the signal looked
    // at between them.
    void WakeAlsoOn(WakeSignal* wake) override { wake_ = wake; }
    static constexpr std::uint32_t kWakeSliceMs = 1;

    // The system's reason for the last failed open, in its own words.
    std::string LastOpenError() const override { return lastError_; }

  private:
    // Reads what is waiting into pending_, waiting at most `waitMs` for the
    // first byte (0: do not wait). False when nothing came.
    bool Fill(std::uint32_t waitMs);

    void* handle_ = nullptr;  // HANDLE; nullptr when closed
    std::array<std::uint8_t, 4096> pending_{};
    std::size_t pendingPos_ = 0;               // next byte to hand out
    std::size_t pendingEnd_ = 0;               // one past the last byte read
    std::uint32_t timeoutsFor_ = 0xFFFFFFFFu;  // the wait the port's time-outs are set for
    std::string lastError_;
    WakeSignal* wake_ = nullptr;
};

// "COM" and 1 to 3 digits, the names Windows gives serial ports.
bool IsComPortName(const std::string& name);

}  // namespace isp
