// `isp --ports`: the serial ports in the port list's own order, each with
// what the system knows of it (USB vendor and product ID, serial number,
// description, maker).
#pragma once

#include <string>
#include <vector>

#include "link/serial_port_list.h"

namespace isp {

// One line per port, in list order: the name, then the facts it has.
std::vector<std::string> PortLines(std::vector<PortFacts> ports);

}  // namespace isp
