// What the window's run owns, created once: the system's serial ports (Qt
// SerialPort; on Windows the Win32 back end), Qt's message pump, the port list and the USB HID
// devices; and the built-in resources under ":/data/". None of it needs the graphical libraries.
// (The run without a window has its own, toolkit-free, in app/main_posix.cpp.) Threading:
// user-interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/offered_ports.h"
#include "app/qt_pump.h"
#include "common/clock.h"
#include "link/hid_backend.h"
#include "link/tzkrs.h"
#include "link/wake_signal.h"
#ifdef _WIN32
#include "link/win32_serial_backend.h"
#else
#include "link/qt_serial_backend.h"
#endif

namespace isp {

// Windows names its ports COMn; elsewhere a port is a device path. Qt
// SerialPort's wait for port events hangs under wine, so the window on
// Windows uses the same Win32 back end as its run without a window.
#ifdef _WIN32
inline constexpr bool kWindowsPortNames = true;
using WindowSerialBackend = Win32SerialBackend;
#else
inline constexpr bool kWindowsPortNames = false;
using WindowSerialBackend = QtSerialBackend;
#endif

// The system's USB HID devices where this build has a back end for them;
// otherwise a back end that never lists a device.
// `wake` is raised for every input report.
std::unique_ptr<HidBackend> SystemHid(Clock& clock, WakeSignal* wake);

struct QtProgram {
    SteadyClock clock;
    WindowSerialBackend serial;
    // The window's port list also offers a device path from the command line.
    OfferedPortsBackend offeredSerial{serial};
    // Raised by the HID reader threads; ends the pump's idle wait.
    WakeSignal hidWake;
    QtPump pump{serial, clock, &hidWake};
    TZKRS portList{offeredSerial, clock, pump};
    std::unique_ptr<HidBackend> hidBackend = SystemHid(clock, &hidWake);
};

// A built-in resource by its name under ":/data/"; nothing when absent.
std::optional<std::vector<std::uint8_t>> QtResource(std::string_view name);

}  // namespace isp
