// `isp --ports`: the serial ports in the port list's own order, each with
// what the system knows of it (USB vendor and product ID, serial number,
// description, maker).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace isp {

struct PortFacts {
    std::string name;  // as the port list names it
    std::optional<std::uint16_t> vendorId, productId;
    std::string serialNumber, description, manufacturer;
};

// One line per port, in list order: the name, then the facts it has.
std::vector<std::string> PortLines(std::vector<PortFacts> ports);

// What the system reports now (Qt SerialPort).
std::vector<PortFacts> SystemPorts();

}  // namespace isp
