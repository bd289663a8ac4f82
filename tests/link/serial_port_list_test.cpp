// The serial port list on small sysfs trees laid out as the kernel lays
// them out: which tty entries are ports, which 8250 ports are asked about,
// and the USB facts found above each port, including attribute files that
// are malformed or far too long.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "link/serial_port_list.h"

namespace isp {
namespace {

namespace fs = std::filesystem;

// A sysfs look-alike in a folder of its own: devices/, bus/ and class/tty/,
// with relative links as the kernel makes them. Removed at the end.
class FakeSysfs {
  public:
    FakeSysfs() {
        std::random_device rd;
        root_ = fs::temp_directory_path() / ("isp-sysfs-" + std::to_string(rd()));
        fs::create_directories(root_ / "class/tty");
    }
    ~FakeSysfs() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    const fs::path& Root() const { return root_; }
    fs::path TtyClass() const { return root_ / "class/tty"; }

    void File(const fs::path& at, const std::string& text) const {
        fs::create_directories((root_ / at).parent_path());
        std::ofstream(root_ / at, std::ios::binary) << text;
    }
    void Link(const fs::path& at, const fs::path& target) const {
        fs::create_directories((root_ / at).parent_path());
        fs::create_directory_symlink(target, root_ / at);
    }
    // A device's driver link, pointing into bus/<bus>/drivers/<driver>.
    void Driver(const fs::path& device, const std::string& bus, const std::string& driver) const {
        fs::create_directories(root_ / "bus" / bus / "drivers" / driver);
        Link(device / "driver", Up(device) / "bus" / bus / "drivers" / driver);
    }
    void Subsystem(const fs::path& device, const std::string& bus) const {
        fs::create_directories(root_ / "bus" / bus);
        Link(device / "subsystem", Up(device) / "bus" / bus);
    }
    // The tty folder `device`/tty/`name` with its `device` link (none when
    // `device` is a virtual one), and class/tty/`name` pointing at it.
    void Tty(const fs::path& device, const std::string& name, bool hasDevice = true) const {
        const fs::path tty = device / "tty" / name;
        fs::create_directories(root_ / tty);
        if (hasDevice) Link(tty / "device", "../../../" + device.filename().string());
        Link("class/tty/" + name, "../../" + tty.string());
    }
    // A USB device folder with the attributes the kernel gives it.
    void UsbDevice(const fs::path& at, const std::string& vendor, const std::string& product,
                   const std::string& serial, const std::string& name,
                   const std::string& maker) const {
        File(at / "idVendor", vendor + "\n");
        File(at / "idProduct", product + "\n");
        if (!serial.empty()) File(at / "serial", serial + "\n");
        File(at / "product", name + "\n");
        File(at / "manufacturer", maker + "\n");
    }

  private:
    // From a link inside `device` back to the root: "../" per component.
    static fs::path Up(const fs::path& device) {
        fs::path up;
        for (const auto& part : device) {
            (void)part;
            up /= "..";
        }
        return up;
    }

    fs::path root_;
};

// One line per port, so that a failing comparison shows every fact.
std::string Describe(const PortFacts& p) {
    auto hex = [](std::optional<std::uint16_t> v) {
        if (!v) return std::string("-");
        char text[8];
        std::snprintf(text, sizeof text, "%04x", *v);
        return std::string(text);
    };
    return p.name + " " + hex(p.vendorId) + ":" + hex(p.productId) + " serial=" + p.serialNumber +
           " product=" + p.description + " maker=" + p.manufacturer;
}

std::vector<std::string> DescribeAll(const std::vector<PortFacts>& ports) {
    std::vector<std::string> lines;
    for (const auto& p : ports) lines.push_back(Describe(p));
    std::sort(lines.begin(), lines.end());
    return lines;
}

// An FTDI adapter as a usb-serial port below its interface, with the root hub
// above it (whose IDs must not be taken).
const fs::path kHub = "devices/pci0000:00/0000:00:14.0/usb1";
const fs::path kFtdi = kHub / "1-1";
const fs::path kFtdiPort = kFtdi / "1-1:1.0/ttyUSB0";

void AddFtdi(const FakeSysfs& sys) {
    sys.UsbDevice(kHub, "1d6b", "0002", "0000:00:14.0", "xHCI Host Controller", "Linux xhci-hcd");
    sys.UsbDevice(kFtdi, "0403", "6001", "A50285BI", "FT232R USB UART", "FTDI");
    sys.Driver(kFtdiPort, "usb-serial", "ftdi_sio");
    sys.Tty(kFtdiPort, "ttyUSB0");
}

TEST(SerialPortList, ListsPortsWithDevicesAndTheirUsbFacts) {
    FakeSysfs sys;
    AddFtdi(sys);
    // A CDC ACM modem: the tty hangs straight below the interface; no serial.
    const fs::path acm = kHub / "1-2";
    sys.UsbDevice(acm, "2341", "0043", "", "Arduino Uno", "Arduino (www.arduino.cc)");
    sys.Driver(acm / "1-2:1.0", "usb", "cdc_acm");
    sys.Tty(acm / "1-2:1.0", "ttyACM0");
    // Virtual terminals and the pty master have no device.
    sys.Tty("devices/virtual", "tty0", false);
    sys.Tty("devices/virtual", "ptmx", false);
    // 8250 ports as older kernels show them: the tty below the platform device.
    sys.Driver("devices/platform/serial8250", "platform", "serial8250");
    sys.Tty("devices/platform/serial8250", "ttyS0");
    sys.Tty("devices/platform/serial8250", "ttyS1");
    // And as kernels since 6.5 show them: below a serial-base port and its
    // controller, whose drivers are not the one that owns the hardware.
    const fs::path ctrl = "devices/platform/serial8250/serial8250:0";
    sys.Driver(ctrl, "serial-base", "ctrl");
    sys.Subsystem(ctrl, "serial-base");
    sys.Driver(ctrl / "serial8250:0.2", "serial-base", "port");
    sys.Subsystem(ctrl / "serial8250:0.2", "serial-base");
    sys.Tty(ctrl / "serial8250:0.2", "ttyS2");
    // A PNP UART (driver "serial", not the 8250 platform one): never asked.
    const fs::path pnp = "devices/pnp0/00:01";
    sys.Driver(pnp, "pnp", "serial");
    sys.Driver(pnp / "00:01:0", "serial-base", "ctrl");
    sys.Subsystem(pnp / "00:01:0", "serial-base");
    sys.Driver(pnp / "00:01:0/00:01:0.0", "serial-base", "port");
    sys.Subsystem(pnp / "00:01:0/00:01:0.0", "serial-base");
    sys.Tty(pnp / "00:01:0/00:01:0.0", "ttyS4");
    // An on-board UART with no USB above it.
    sys.Driver("devices/platform/fe201000.serial", "amba", "uart-pl011");
    sys.Tty("devices/platform/fe201000.serial", "ttyAMA0");
    // IDs at the root of the tree: the search for a USB device ends below it.
    sys.UsbDevice("", "dead", "beef", "ROOT", "root", "root");

    std::set<std::string> asked;
    PortListPlaces places;
    places.ttyClass = sys.TtyClass();
    places.uartPresent = [&](const std::string& path) {
        asked.insert(path);
        return path == "/dev/ttyS0";
    };
    const std::vector<std::string> expected = {
        "/dev/ttyACM0 2341:0043 serial= product=Arduino Uno maker=Arduino (www.arduino.cc)",
        "/dev/ttyAMA0 -:- serial= product= maker=",
        "/dev/ttyS0 -:- serial= product= maker=",
        "/dev/ttyS4 -:- serial= product= maker=",
        "/dev/ttyUSB0 0403:6001 serial=A50285BI product=FT232R USB UART maker=FTDI",
    };
    EXPECT_EQ(DescribeAll(ListSerialPorts(places)), expected);
    EXPECT_EQ(asked, (std::set<std::string>{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2"}));

    // Without a way to ask, every 8250 port is kept.
    places.uartPresent = nullptr;
    EXPECT_EQ(ListSerialPorts(places).size(), expected.size() + 2);
}

TEST(SerialPortList, FoldersThatAreNotThereGiveNoPorts) {
    FakeSysfs sys;
    sys.File("class/not-a-folder", "tty\n");
    for (const fs::path& ttyClass :
         {sys.Root() / "class/no-such", sys.Root() / "class/not-a-folder"}) {
        PortListPlaces places;
        places.ttyClass = ttyClass;
        EXPECT_TRUE(ListSerialPorts(places).empty()) << ttyClass;
    }
    // A device link that leads nowhere and a class entry that leads nowhere.
    sys.Link("class/tty/ttyUSB9", "../../devices/gone/tty/ttyUSB9");
    fs::create_directories(sys.Root() / "devices/virtual/tty/ttyX");
    sys.Link("devices/virtual/tty/ttyX/device", "../../../gone");
    sys.Link("class/tty/ttyX", "../../devices/virtual/tty/ttyX");
    PortListPlaces places;
    places.ttyClass = sys.TtyClass();
    EXPECT_TRUE(ListSerialPorts(places).empty());
}

TEST(SerialPortList, MalformedIdsAreLeftUnsetAndThePortKept) {
    struct Case {
        const char* vendor;
        const char* product;
    };
    const Case cases[] = {
        {"zz\n", "6001\n"},    {"0403\n", "60g1\n"}, {"04031\n", "6001\n"},
        {"0x403\n", "6001\n"}, {"\n", "6001\n"},     {"-403\n", "6001\n"},
    };
    for (const Case& c : cases) {
        FakeSysfs sys;
        AddFtdi(sys);
        sys.File(kFtdi / "idVendor", c.vendor);
        sys.File(kFtdi / "idProduct", c.product);
        PortListPlaces places;
        places.ttyClass = sys.TtyClass();
        EXPECT_EQ(DescribeAll(ListSerialPorts(places)),
                  std::vector<std::string>{
                      "/dev/ttyUSB0 -:- serial=A50285BI product=FT232R USB UART maker=FTDI"})
            << c.vendor << c.product;
    }
}

TEST(SerialPortList, OversizedAttributesAreCutShort) {
    FakeSysfs sys;
    AddFtdi(sys);
    // A product name far longer than any real one, and IDs padded with a
    // long run of blanks before their newline.
    sys.File(kFtdi / "product", std::string(100000, 'P') + "\n");
    sys.File(kFtdi / "idVendor", "0403" + std::string(5000, ' ') + "\n");
    sys.File(kFtdi / "idProduct", "6001\r\n\t ");
    PortListPlaces places;
    places.ttyClass = sys.TtyClass();
    const auto ports = ListSerialPorts(places);
    ASSERT_EQ(ports.size(), 1u);
    const std::string& name = ports[0].description;
    EXPECT_GE(name.size(), 64u);
    EXPECT_LE(name.size(), 1024u);
    EXPECT_EQ(name, std::string(name.size(), 'P'));
    EXPECT_EQ(ports[0].vendorId, 0x0403);
    EXPECT_EQ(ports[0].productId, 0x6001);
    EXPECT_EQ(ports[0].serialNumber, "A50285BI");
}

}  // namespace
}  // namespace isp
