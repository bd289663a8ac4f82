/*
 * Turns the facts known of the serial ports into lines of text for the terminal. PortLines sorts
 * its own copy of the list, then builds each line from the name and the facts that are present.
 * Clean filters the system's texts on the way.
 */
#include "app/headless_ports.h"

#include <algorithm>
#include <cstdio>

#include "link/tzkrs.h"

namespace isp {

namespace {
std::string Hex4(std::uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04x", v);
    return buf;
}

// System texts may hold anything: control characters never reach the terminal.
std::string Clean(const std::string& s) {
    std::string out = s.substr(0, 128);
    // Bytes from 0x80 up stay, so UTF-8 names remain readable.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}
}  // namespace

std::vector<std::string> PortLines(std::vector<PortFacts> ports) {
    // The swapped arguments turn "greater" into ascending order; equal names keep their incoming
    // order.
    std::stable_sort(ports.begin(), ports.end(), [](const PortFacts& a, const PortFacts& b) {
        return PortNameGreater(b.name, a.name);
    });
    std::vector<std::string> lines;
    for (const PortFacts& p : ports) {
        std::string line = Clean(p.name);
        if (p.vendorId && p.productId)
            line += "  USB " + Hex4(*p.vendorId) + ":" + Hex4(*p.productId);
        if (!p.serialNumber.empty()) line += "  serial " + Clean(p.serialNumber);
        if (!p.description.empty()) line += "  " + Clean(p.description);
        if (!p.manufacturer.empty() && p.manufacturer != p.description)
            line += "  (" + Clean(p.manufacturer) + ")";
        lines.push_back(line);
    }
    return lines;
}

}  // namespace isp
