// The system's serial ports and what it knows of each, without any toolkit.
// Linux (serial_port_list_linux.cpp): read from sysfs, the ports the kernel
// has hardware for (USB serial adapters, on-board UARTs, ...), never
// pseudo-terminals. Windows (serial_port_list_win32.cpp): the registry's
// serial-port map and the device manager's names; only the system's list,
// not the one of `PortListPlaces`.
// Threading: any thread; nothing is shared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace isp {

struct PortFacts {
    std::string name;  // the device path (/dev/ttyUSB0), or COM5 on Windows
    std::optional<std::uint16_t> vendorId, productId;
    std::string serialNumber, description, manufacturer;
};

// Where the list is read from, so that a test can lay out a tree of its own.
struct PortListPlaces {
    std::filesystem::path ttyClass = "/sys/class/tty";
    std::filesystem::path devDir = "/dev";
    // Whether the 8250-driver port at this device path has a UART behind it:
    // the kernel makes ttyS0..ttyS31 whether or not one is there.
    std::function<bool(const std::string& devicePath)> uartPresent;
};

// The ports under `places`, in no particular order, each name once.
std::vector<PortFacts> ListSerialPorts(const PortListPlaces& places);
// The system's ports now.
std::vector<PortFacts> ListSerialPorts();

}  // namespace isp
