// Test bench for USB sessions: the whole program in fake time with the
// in-process HID bus of the virtual device as its HID back end (and the
// in-memory serial line for the USB serial modules), a scripted user that
// also answers the USB device list, and the HID controller on the pump.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "link/hid_link.h"
#include "session/driver.h"
#include "sim/hid_bus.h"
#include "tests/session/carrying_rig.h"

namespace isp::test {

inline constexpr std::uint16_t kVendor = 0x1209;
inline constexpr std::uint32_t kUsbLayout = 63'428;

// The scripted user with the device list: the lines it holds, each showing
// (line count) and hiding (-1), and a line to pick once it is shown.
struct UsbUi : ScriptedUi {
    void SetHidDevices(const std::vector<std::string>& names) override { hidLines = names; }
    void ShowHidDevices(bool show) override {
        listShown.push_back(show ? static_cast<int>(hidLines.size()) : -1);
        listVisible = show;
    }
    std::optional<int> PickedHidDevice() override {
        if (!listVisible || !pick) return std::nullopt;
        return std::exchange(pick, std::nullopt);
    }
    void ZKprogress(std::int64_t position, std::int64_t total, int minStep) override {
        progress.emplace_back(position, total);
        ScriptedUi::ZKprogress(position, total, minStep);
    }
    std::vector<std::string> hidLines;
    std::vector<int> listShown;
    bool listVisible = false;
    std::optional<int> pick;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
};

// A USB module of `code` holding firmware `version`, on the bus.
inline sim::HidModuleConfig Module(std::uint16_t code, const std::string& version,
                                   std::uint64_t seed = 3) {
    sim::HidModuleConfig m;
    m.device.deviceCode = code;
    m.device.layout = kUsbLayout;
    m.device.versionShape = sim::VersionShape::Y;
    m.device.flash = Image(kUsbLayout, code, version, "", 5, seed);
    m.vendorId = kVendor;
    m.product = u"Module";
    m.serial = u"A001";
    if (code == 138) m.start = sim::HidStage::Loader;
    if (code == 131) m.completionText = "OK:ETH";
    if (code == 144) m.completionText = "OK:GW";
    return m;
}

struct UsbRig : CarryingRig<UsbUi> {
    explicit UsbRig(const std::vector<std::vector<std::uint8_t>>& images) : CarryingRig(images) {
        line.ports = {"COM1"};
        StartAt(5000);
        ctx.settings.usbVendorId = kVendor;
        ctx.UseHid(hid);
        hid.SetVendorId(kVendor);
        pump.OnMessages([this] { hid.Poll(); });
        LoadAtStart();
        hid.HIDChange();  // once after start-up
    }
    sim::HidModule& Plug(sim::HidModuleConfig m) {
        sim::HidModule& module = bus.Plug(std::move(m));
        hid.Poll();
        return module;
    }

    sim::HidBus bus{clock};
    HidController hid{bus, ctx.session, ctx.link, ui, ctx.trace};
};

}  // namespace isp::test
