// Windows side of serial_port_list.h: the COM ports of the registry's
// serial-port map (HARDWARE\DEVICEMAP\SERIALCOMM), each with what the
// system's device manager knows of it (SetupAPI, the Ports class): its
// friendly name ("USB Serial Port (COM5)"), maker, and for a USB adapter
// the vendor and product ID and serial number of its instance ID.
#include <windows.h>
// windows.h first: the SetupAPI headers need its types.
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "link/serial_port_list.h"
#include "link/win32_serial_backend.h"
#include "link/win32_text.h"

namespace isp {

namespace {

// A device's registry property as text; empty when it has none.
std::string DeviceText(HDEVINFO set, SP_DEVINFO_DATA& dev, DWORD property) {
    wchar_t buf[512];
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &dev, property, &type, reinterpret_cast<BYTE*>(buf),
                                           sizeof(buf) - sizeof(wchar_t), nullptr) ||
        type != REG_SZ)
        return {};
    buf[511] = L'\0';
    return NarrowText(buf);
}

// The COM name a device of the Ports class was given ("PortName").
std::string DevicePortName(HDEVINFO set, SP_DEVINFO_DATA& dev) {
    HKEY key = SetupDiOpenDevRegKey(set, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) return {};
    wchar_t buf[64];
    DWORD bytes = sizeof(buf) - sizeof(wchar_t);
    DWORD type = 0;
    std::string name;
    if (RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(buf), &bytes) ==
            ERROR_SUCCESS &&
        type == REG_SZ) {
        buf[std::min<DWORD>(bytes / sizeof(wchar_t), 63)] = L'\0';
        name = NarrowText(buf);
    }
    RegCloseKey(key);
    return name;
}

// Four hex digits after `tag` in an instance ID ("USB\VID_0403&PID_6001\A5XK3RJT").
std::optional<std::uint16_t> IdAfter(const std::string& id, const char* tag) {
    const std::size_t at = id.find(tag);
    if (at == std::string::npos || at + 4 + 4 > id.size()) return std::nullopt;
    const std::string hex = id.substr(at + 4, 4);
    if (!std::all_of(hex.begin(), hex.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
        return std::nullopt;
    return static_cast<std::uint16_t>(std::strtoul(hex.c_str(), nullptr, 16));
}

void AddDeviceFacts(std::vector<PortFacts>& ports) {
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return;
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    for (DWORD i = 0; i < 1024 && SetupDiEnumDeviceInfo(set, i, &dev); ++i) {
        const std::string name = DevicePortName(set, dev);
        if (!IsComPortName(name)) continue;
        auto it = std::find_if(ports.begin(), ports.end(),
                               [&](const PortFacts& p) { return p.name == name; });
        if (it == ports.end()) {
            ports.push_back(PortFacts{name, std::nullopt, std::nullopt, {}, {}, {}});
            it = ports.end() - 1;
        }
        it->description = DeviceText(set, dev, SPDRP_FRIENDLYNAME);
        if (it->description.empty()) it->description = DeviceText(set, dev, SPDRP_DEVICEDESC);
        it->manufacturer = DeviceText(set, dev, SPDRP_MFG);
        wchar_t idBuf[512];
        if (SetupDiGetDeviceInstanceIdW(set, &dev, idBuf, 512, nullptr)) {
            idBuf[511] = L'\0';
            const std::string id = NarrowText(idBuf);
            if (id.rfind("USB\\", 0) == 0) {
                it->vendorId = IdAfter(id, "VID_");
                it->productId = IdAfter(id, "PID_");
                // A USB adapter's own serial number ends its instance ID; the
                // system makes one up (with '&') for an adapter that has none.
                const std::size_t slash = id.rfind('\\');
                if (slash != std::string::npos && slash > 3 &&
                    id.find('&', slash) == std::string::npos)
                    it->serialNumber = id.substr(slash + 1);
            }
        }
    }
    SetupDiDestroyDeviceInfoList(set);
}

}  // namespace

std::vector<PortFacts> ListSerialPorts() {
    std::vector<PortFacts> ports;
    Win32SerialBackend registry;
    for (std::string& name : registry.ListPorts())
        ports.push_back(PortFacts{std::move(name), std::nullopt, std::nullopt, {}, {}, {}});
    AddDeviceFacts(ports);
    return ports;
}

}  // namespace isp
