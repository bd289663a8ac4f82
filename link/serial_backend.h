// One serial transport behind TZKRS: the system's ports (Qt SerialPort in the
// window, termios in the Linux program's run without one, Win32 on Windows)
// or an in-process virtual device. Speeds are in bit/s here; parity is 'N', 'E' or
// 'O'. Line settings are always 8 data bits, 1 stop bit, no flow control.
// Threading: user-interface thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "link/wake_signal.h"

namespace isp {

class SerialBackend {
  public:
    virtual ~SerialBackend() = default;
    // The ports present, named as the system names them, in any order.
    virtual std::vector<std::string> ListPorts() = 0;
    // Whether the port `name` is there now (a USB adapter that restarts goes
    // and comes back). By default: whether it is listed.
    virtual bool Present(const std::string& name) {
        const auto ports = ListPorts();
        for (const std::string& p : ports)
            if (p == name) return true;
        return false;
    }
    // Opens `name` exclusively; false (and nothing open) on any failure.
    virtual bool Open(const std::string& name, std::uint32_t baud, char parity) = 0;
    // The system's reason why the last Open failed ("" after a success).
    virtual std::string LastOpenError() const { return {}; }
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // One waiting byte; false at once when none is waiting. Never blocks.
    virtual bool ReadByte(std::uint8_t& b) = 0;
    // Writes everything in one call; the result is not reported.
    virtual void Write(std::span<const std::uint8_t> bytes) = 0;
    virtual void SetDtr(bool on) = 0;
    virtual void SetRts(bool on) = 0;
    virtual bool Cts() = 0;
    // Blocks until input may be waiting or maxUs microseconds have passed
    // (the idle wait of the message pump); returns true when input is
    // waiting. A back end whose system waits in milliseconds rounds up.
    virtual bool WaitForInputUs(std::uint32_t maxUs) = 0;
    // That wait also ends when `wake` is raised (an input report of the HID
    // link; null: the port alone), and then returns true. A back end that
    // cannot wait on both keeps to the port.
    virtual void WakeAlsoOn(WakeSignal* wake) { (void)wake; }
    // True once the open port has gone for good (a USB adapter unplugged,
    // the far end of a pseudo-terminal closed): nothing will come from it
    // again until it is closed and opened anew.
    virtual bool Lost() const { return false; }
};

// A name a port may have: 1 to 255 characters, none of them a control
// character (an embedded NUL or line break never reaches the file system).
bool IsWellFormedPortName(const std::string& name);
// True when `name` may be handed to the driver: a port of `listed`, or an
// absolute path, or a COM name. Anything else (relative paths, embedded NULs,
// empty or over-long names) is refused before it reaches the file system.
bool IsOpenablePortName(const std::string& name, const std::vector<std::string>& listed);

}  // namespace isp
