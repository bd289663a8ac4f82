// The serial ports from sysfs: every entry of the tty class that has a
// device behind it, with the USB facts of the nearest USB device above it.
// Nothing here throws on a file-system error: a folder that cannot be read
// gives fewer ports, an attribute that cannot be read gives an empty fact.
#include "link/serial_port_list.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <fstream>
#include <set>
#include <string_view>
#include <system_error>

namespace isp {
namespace {

namespace fs = std::filesystem;

// Attribute files hold one short line; anything longer is cut here.
constexpr std::size_t kMaxAttribute = 256;
// A longer name is no tty the kernel made (NAME_MAX).
constexpr std::size_t kMaxName = 255;
// The tty class holds a few hundred entries even with legacy ptys.
constexpr std::size_t kMaxEntries = 8192;
// A USB serial port sits two levels below its USB device (port, interface);
// a few more allow for hubs of composite devices without walking sysfs.
constexpr int kMaxUsbLevels = 8;

// The first kMaxAttribute bytes of a regular file, without trailing
// whitespace; empty when it is missing or unreadable.
std::string ReadAttribute(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return {};
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::array<char, kMaxAttribute> buffer{};
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::string text(buffer.data(), static_cast<std::size_t>(in.gcount()));
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

// Exactly four hex digits, as the kernel writes idVendor and idProduct.
std::optional<std::uint16_t> ParseUsbId(std::string_view text) {
    if (text.size() != 4) return std::nullopt;
    std::uint16_t value = 0;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isxdigit(u)) return std::nullopt;
        const int digit = std::isdigit(u) ? u - '0' : std::tolower(u) - 'a' + 10;
        value = static_cast<std::uint16_t>(value * 16 + digit);
    }
    return value;
}

// The last component of where a link points ("ftdi_sio" for
// driver -> ../../bus/usb-serial/drivers/ftdi_sio); empty when it is no link.
std::string LinkName(const fs::path& link) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    if (ec) return {};
    std::string name = target.filename().string();
    return name.size() <= kMaxName ? name : std::string{};
}

// The driver that owns the port's hardware. Since Linux 6.5 a UART's tty
// hangs below two serial-base devices, the port and its controller, whose
// drivers are "port" and "ctrl"; the hardware is the controller's parent.
std::string PortDriver(const fs::path& device) {
    if (LinkName(device / "subsystem") == "serial-base")
        return LinkName(device.parent_path().parent_path() / "driver");
    return LinkName(device / "driver");
}

bool IsBelow(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p)
        if (p == path.end() || *p != *r) return false;
    return p != path.end();
}

// The IDs, serial number, product and maker of the nearest folder at or
// above `device` (and below `root`) that has both idVendor and idProduct:
// the USB device a USB serial port belongs to.
void ReadUsbFacts(fs::path device, const fs::path& root, PortFacts& port) {
    std::error_code ec;
    for (int level = 0; level < kMaxUsbLevels && IsBelow(device, root);
         ++level, device = device.parent_path()) {
        if (!fs::exists(device / "idVendor", ec) || !fs::exists(device / "idProduct", ec)) continue;
        const auto vendor = ParseUsbId(ReadAttribute(device / "idVendor"));
        const auto product = ParseUsbId(ReadAttribute(device / "idProduct"));
        if (vendor && product) {
            port.vendorId = vendor;
            port.productId = product;
        }
        port.serialNumber = ReadAttribute(device / "serial");
        port.description = ReadAttribute(device / "product");
        port.manufacturer = ReadAttribute(device / "manufacturer");
        return;
    }
}

// Whether an 8250 port has a UART: the driver reports the type it found,
// PORT_UNKNOWN when nothing answered at the port's address.
bool UartAnswers(const std::string& devicePath) {
    const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    serial_struct info{};
    const bool present = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    ::close(fd);
    return present;
}

}  // namespace

std::vector<PortFacts> ListSerialPorts(const PortListPlaces& places) {
    std::vector<PortFacts> ports;
    std::error_code ec;
    const fs::path root = fs::canonical(places.ttyClass, ec).parent_path().parent_path();
    if (ec) return ports;
    fs::directory_iterator it(places.ttyClass, ec);
    if (ec) return ports;
    std::set<std::string> seen;
    for (std::size_t entries = 0; it != fs::directory_iterator{} && entries < kMaxEntries;
         ++entries) {
        const fs::path entryPath = it->path();
        it.increment(ec);
        if (ec) it = fs::directory_iterator{};  // the rest of the folder is unreadable
        const std::string entry = entryPath.filename().string();
        if (entry.empty() || entry.size() > kMaxName) continue;
        // Virtual terminals, pseudo-terminals and the console have no device.
        std::error_code deviceError;
        const fs::path device = fs::canonical(entryPath / "device", deviceError);
        if (deviceError) continue;
        PortFacts port;
        port.name = (places.devDir / entry).string();
        if (!seen.insert(port.name).second) continue;
        // The 8250 driver makes its ttyS ports whether or not a UART is there.
        if (PortDriver(device) == "serial8250" && places.uartPresent &&
            !places.uartPresent(port.name))
            continue;
        ReadUsbFacts(device, root, port);
        ports.push_back(std::move(port));
    }
    return ports;
}

std::vector<PortFacts> ListSerialPorts() {
    PortListPlaces places;
    places.uartPresent = UartAnswers;
    return ListSerialPorts(places);
}

}  // namespace isp
