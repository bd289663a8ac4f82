// Lists the HID devices the system's back end enumerates, one line each, and
// then "hid devices: N". scripts/windows.sh runs it under wine, whose HID
// services list wine's own mouse and keyboard: enumeration works end to end
// with no device of ours attached. Exit code 1 when nothing is listed.
#include <cstdio>

#include "common/clock.h"
#include "link/hid_backend_hidapi.h"

int main() {
    isp::SteadyClock clock;
    const auto hid = isp::MakeSystemHidBackend(clock);
    const auto devices = hid->Enumerate();
    for (const isp::HidDeviceInfo& d : devices)
        std::printf("%04x:%04x  %s\n", static_cast<unsigned>(d.vendorId),
                    static_cast<unsigned>(d.productId), d.path.substr(0, 200).c_str());
    std::printf("hid devices: %zu\n", devices.size());
    return devices.empty() ? 1 : 0;
}
