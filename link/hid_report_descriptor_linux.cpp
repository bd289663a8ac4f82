// A hidraw node's report descriptor as the kernel keeps it in sysfs:
// /dev/hidrawN -> /sys/class/hidraw/hidrawN/device/report_descriptor. Only a
// node named hidraw and digits is looked up, so a path never leads anywhere
// else in sysfs.
#include <fstream>
#include <string_view>
#include <vector>

#include "link/hid_report_descriptor.h"

namespace isp {

namespace {

std::vector<std::uint8_t> SysfsReportDescriptor(const std::string& path) {
    constexpr std::string_view kPrefix = "/dev/hidraw";
    if (path.size() <= kPrefix.size() || path.size() > kPrefix.size() + 6 ||
        path.compare(0, kPrefix.size(), kPrefix) != 0)
        return {};
    const std::string number = path.substr(kPrefix.size());
    for (const char c : number)
        if (c < '0' || c > '9') return {};
    std::ifstream f("/sys/class/hidraw/hidraw" + number + "/device/report_descriptor",
                    std::ios::binary);
    if (!f) return {};
    std::vector<std::uint8_t> out(kMaxHidDescriptor);
    f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    out.resize(static_cast<std::size_t>(f.gcount()));
    return out;
}

}  // namespace

std::size_t SystemOutputReportLength(const std::string& path) {
    return OutputReportLengthOf(SysfsReportDescriptor(path));
}

}  // namespace isp
