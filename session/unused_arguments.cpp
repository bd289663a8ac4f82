#include "session/unused_arguments.h"

#include "common/device_sets.h"
#include "session/region.h"
#include "session/serial_defaults.h"

namespace isp {

namespace {

// An argument as it is shown in a message: at most 40 characters.
std::string Shown(std::string_view a) {
    return std::string(a.substr(0, 40)) + (a.size() > 40 ? "..." : "");
}

bool StartsWithNoCase(std::string_view s, std::string_view head) {
    if (s.size() < head.size()) return false;
    for (std::size_t i = 0; i < head.size(); ++i)
        if ((s[i] | 0x20) != (head[i] | 0x20)) return false;
    return true;
}

}  // namespace

std::vector<std::string> UnusedArguments(const ArgumentFacts& f) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < f.args.size(); ++i) {
        const std::string& a = f.args[i];
        if (StartsWithNoCase(a, "REG=") && !RegionRecordOfParameter(a))
            out.push_back(Shown(a) +
                          ": not a region (REG= with 16 upper-case hexadecimal digits and "
                          "\"=\", or REG=G=, REG=N=, REG=J=)");
    }
    const bool known = f.deviceCode != 0;
    if (f.restoreDefaults && known && !DefaultsApply(f.deviceCode, f.fileVersion))
        out.push_back("AUTODEFAULT: " + f.deviceName + " with firmware " + f.fileVersionText +
                      " has no default settings to restore");
    // The serial-number step reads only the last word.
    if (f.args.size() < 2) return out;
    const std::string& last = f.args.back();
    if (!last.starts_with("SetSN")) return out;
    const SetSnRequest sn = ParseSetSn(last);
    if (!sn.ask && !sn.write) {
        out.push_back(Shown(last) + ": not a serial number (SetSN, or SetSN=n with n from 1 to " +
                      std::to_string(kSerialMax) + ")");
        return out;
    }
    if (known && !HasSerialNumber(f.deviceCode)) {
        out.push_back(Shown(last) + ": " + f.deviceName + " has no serial number");
        return out;
    }
    if (!f.serviceMarker)
        out.push_back(Shown(last) +
                      ": the service marker file is missing, so the serial number is only read");
    return out;
}

}  // namespace isp
