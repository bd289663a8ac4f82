#include "app/headless_ports.h"

#include <QSerialPortInfo>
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
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}
}  // namespace

std::vector<std::string> PortLines(std::vector<PortFacts> ports) {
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

std::vector<PortFacts> SystemPorts() {
    std::vector<PortFacts> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        PortFacts p;
        // Named as the port list names them: the device path on POSIX
        // systems, the COM name on Windows.
        const QString location = info.systemLocation();
        p.name = (location.startsWith(QLatin1Char('/')) ? location : info.portName())
                     .toLocal8Bit()
                     .toStdString();
        if (p.name.empty()) continue;
        if (info.hasVendorIdentifier() && info.hasProductIdentifier()) {
            p.vendorId = info.vendorIdentifier();
            p.productId = info.productIdentifier();
        }
        p.serialNumber = info.serialNumber().toStdString();
        p.description = info.description().toStdString();
        p.manufacturer = info.manufacturer().toStdString();
        ports.push_back(std::move(p));
    }
    return ports;
}

}  // namespace isp
