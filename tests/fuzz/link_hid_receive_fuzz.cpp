// The HID input reports of a framed (131) or a plain (138) device from any
// bytes: whatever reports come, in whatever order and size, the bytes handed
// out stay within the receive buffer, a plain report hands out no more than
// it brought (and no more than its ID stands for), and a framed message no
// more than the buffer holds. Byte 0 picks the device; the rest is cut into
// reports, each led by its report ID and its length byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "link/hid_link.h"
#include "tests/support/scripted_ui.h"

namespace {

// A back end with no device: only the input handler is driven.
class NoDevices final : public isp::HidBackend {
  public:
    std::vector<isp::HidDeviceInfo> Enumerate() override { return {}; }
    isp::HidHandle Open(const std::string&, std::size_t) override { return 0; }
    void Close(isp::HidHandle) override {}
    std::size_t OutputReportLength(isp::HidHandle) override { return 0; }
    isp::HidWriteResult Write(isp::HidHandle, std::span<const std::uint8_t>) override { return {}; }
    void Deliver(isp::HidEvents&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace isp;
    if (size < 1) return 0;
    const bool plain = (data[0] & 1) != 0;
    SessionState s;
    s.DeviceCode = plain ? 138 : 131;
    LinkState link;
    ScriptedUi ui;
    Trace trace;
    NoDevices backend;
    HidController hid{backend, s, link, ui, trace};
    std::size_t at = 1;
    while (at + 2 <= size) {
        const std::uint8_t id = data[at];
        const std::size_t n = std::min<std::size_t>(data[at + 1], size - at - 2);
        const std::span<const std::uint8_t> report(data + at + 2, n);
        at += 2 + n;
        hid.HIDData(id, report);
        std::size_t out = 0;
        std::uint8_t b = 0;
        for (std::size_t turn = 0; turn < 2 * kHidReceiveBuffer && hid.Pending(); ++turn)
            if (hid.ReadByte(b)) ++out;
        if (hid.Pending() || out > kHidReceiveBuffer) std::abort();
        if (plain) {
            const std::size_t declared = id == 1 ? kHidPlainShort : id == 2 ? kHidPlainLong : n;
            if (out != std::min(n, declared)) std::abort();
        }
    }
    return 0;
}
