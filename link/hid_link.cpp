#include "link/hid_link.h"

#include <algorithm>
#include <cstdio>

#include "link/hid_report_descriptor.h"
#include "link/link_groups.h"

namespace isp {

namespace {

constexpr std::size_t kInputBuffers = 128;
constexpr std::size_t kMaxNameLength = 255;

std::string HexWord(std::uint16_t v) {
    char buf[5];
    std::snprintf(buf, sizeof buf, "%.4X", static_cast<unsigned>(v));
    return buf;
}

}  // namespace

// Lays out the length, high byte first, and the body in one zero-filled buffer, then slices it
// into numbered reports. A body over kHidMaxMessage is cut, and an empty one still gives one
// report, marked as last.
std::vector<HidReport> FramedReports(std::span<const std::uint8_t> body, bool lengthMarker) {
    std::array<std::uint8_t, kHidMessageBuffer> buffer{};
    const std::size_t length = std::min(body.size(), kHidMaxMessage);
    std::copy_n(body.begin(), length, buffer.begin() + 2);
    buffer[0] = static_cast<std::uint8_t>(length >> 8);
    buffer[1] = static_cast<std::uint8_t>(length);
    // The marker replaces the length on the wire only; the number of reports still follows the
    // real length. HIDData treats such a length as a full buffer.
    if (lengthMarker) buffer[0] = buffer[1] = 0xFF;
    std::vector<HidReport> reports;
    for (std::size_t seq = 0;; ++seq) {
        HidReport r{};
        r[0] = kHidFramedReportId;
        r[1] = static_cast<std::uint8_t>(seq);
        const std::size_t from = kHidReportBody * seq;
        for (std::size_t i = 0; i < kHidReportBody && from + i < buffer.size(); ++i)
            r[2 + i] = buffer[from + i];
        // The two length bytes take up room in the first report, so it completes a message of up
        // to 60 bytes; with 61 a second report follows.
        const bool last = from + 60 >= length;
        if (last) r[1] = static_cast<std::uint8_t>(r[1] | kHidLastReport);
        reports.push_back(r);
        if (last) break;
    }
    return reports;
}

std::vector<std::uint8_t> PlainReport(std::span<const std::uint8_t> body,
                                      std::size_t reportLength) {
    const std::uint8_t id = body.size() <= kHidPlainShort ? 1 : 2;
    // A length the system does not know, or one no report can have: the ID's
    // own size.
    if (reportLength < 2 || reportLength > kMaxHidReportLength)
        reportLength = 1 + (id == 1 ? kHidPlainShort : kHidPlainLong);
    std::vector<std::uint8_t> r(reportLength, 0);
    r[0] = id;
    std::copy_n(body.begin(), std::min(body.size(), reportLength - 1), r.begin() + 1);
    return r;
}

// Works on single UTF-16 units, so a character stored as a surrogate pair comes out as two
// question marks.
std::string SingleByte(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char16_t c : text) out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
    return out;
}

// The flags say which optional names follow the two IDs. Vendor 0x1234, product 0x00AB and product
// name Foo alone give "V/I/N = 1234 00AB Foo". HidArrived compares these names to recognise a
// device.
std::string DeviceName(const HidDeviceInfo& d) {
    std::string flags = "V/I";
    std::string ids = HexWord(d.vendorId) + " " + HexWord(d.productId);
    if (!d.product.empty()) {
        flags += "/N";
        ids += " " + SingleByte(d.product);
    }
    if (!d.serial.empty()) {
        flags += "/S";
        ids += " " + SingleByte(d.serial);
    }
    if (!d.manufacturer.empty()) {
        flags += "/M";
        ids += " " + SingleByte(d.manufacturer);
    }
    std::string name = flags + " = " + ids;
    if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
    return name;
}

HidController::HidController(HidBackend& backend, SessionState& session, LinkState& link, Ui& ui,
                             Trace& trace)
    : backend_(backend), s_(session), link_(link), ui_(ui), trace_(trace) {}

// Closes the bound device through backend_, which must therefore outlive this object.
HidController::~HidController() {
    Release();
}

bool HidController::Active() const {
    return IsHidDevice(s_.DeviceCode);
}

// The reference points into list_ and becomes invalid when HIDChange rebuilds it; an index out of
// range gives a shared empty name.
const std::string& HidController::LineName(std::size_t i) const {
    static const std::string kNone;
    return i < list_.size() ? list_[i].name : kNone;
}

std::optional<std::size_t> HidController::LineWithSerial(std::string_view serial) const {
    for (std::size_t i = 0; i < list_.size(); ++i)
        if (SingleByte(list_[i].device.serial) == serial) return i;
    return std::nullopt;
}

void HidController::HIDChange() {
    // A serial device's session keeps the status bar's port and never lists
    // USB devices, whatever is plugged meanwhile.
    if (!Active()) return;
    listCode_ = s_.DeviceCode;
    list_.clear();
    if (vendorId_) {
        for (HidDeviceInfo& d : backend_.Enumerate()) {
            if (d.vendorId != *vendorId_ || d.productId != s_.DeviceCode || s_.DeviceCode == 0)
                continue;
            std::string name = DeviceName(d);
            list_.push_back({std::move(d), std::move(name)});
        }
    }
    std::vector<std::string> names;
    for (const Line& l : list_) names.push_back(l.name);
    ui_.SetHidDevices(names);
    if (list_.size() == 1)
        ui_.SetStatusPanel1(" " + SingleByte(list_[0].device.product) + "  " +
                            SingleByte(list_[0].device.serial));
    else
        ui_.SetStatusPanel1(" ");
}

void HidController::RebuildIfStale() {
    if (Active() && listCode_ != s_.DeviceCode) HIDChange();
}

// The old device is released first, so a failed open leaves nothing bound.
void HidController::BindDevice(const HidDeviceInfo& device, const std::string& name) {
    Release();
    const HidHandle h = backend_.Open(device.path, kInputBuffers);
    if (h == 0) {
        trace_.Line("USB device could not be opened: " + name);
        return;
    }
    bound_ = h;
    boundPath_ = device.path;
    boundName_ = name;
}

void HidController::Bind(std::size_t line) {
    if (line >= list_.size()) return;
    // Copied so that the references passed on do not depend on list_, which HIDChange clears.
    const Line chosen = list_[line];
    BindDevice(chosen.device, chosen.name);
}

// boundName_ is kept on purpose: HidArrived needs it to know the device when it returns.
void HidController::Release() {
    if (bound_ == 0) return;
    backend_.Close(bound_);
    bound_ = 0;
    boundPath_.clear();
}

void HidController::HidArrived(const HidDeviceInfo& device) {
    // Compares names and not paths, since the system may give a device a new path when it is
    // plugged in again. The flag is cleared before the attempt, so a failed open does not repeat.
    if (Active() && rebindOnArrival_ && DeviceName(device) == boundName_) {
        rebindOnArrival_ = false;
        BindDevice(device, DeviceName(device));
    }
    HIDChange();
}

void HidController::HidRemoved(const std::string& path) {
    if (Active() && bound_ != 0 && path == boundPath_) {
        Release();
        // The session stops as if the user had pressed Stop.
        s_.StopRequested = true;
        s_.UserAborted = true;
    }
    HIDChange();
}

void HidController::HidInput(HidHandle handle, std::uint8_t reportId,
                             std::span<const std::uint8_t> data) {
    // The test for 0 matters because bound_ is 0 while nothing is bound.
    if (handle != 0 && handle == bound_) HIDData(reportId, data);
}

void HidController::HIDData(std::uint8_t reportId, std::span<const std::uint8_t> data) {
    if (!Active()) return;
    if (!IsFramedHidDevice(s_.DeviceCode)) {
        const std::size_t n = std::min(data.size(), received_.size());
        std::copy_n(data.begin(), n, received_.begin());
        readPos_ = 0;
        // The report's ID says how many bytes it carries; a report that came
        // short hands out only what it brought, never an earlier report's
        // bytes behind it.
        std::size_t length = n;
        if (reportId == 1) length = std::min(n, kHidPlainShort);
        if (reportId == 2) length = std::min(n, kHidPlainLong);
        remaining_ = static_cast<std::int32_t>(length);
        return;
    }
    if (data.size() != kHidReportSize - 1 || reportId != kHidFramedReportId) return;
    const std::int32_t seq = data[0] & 0x7F;
    if (seq == 0 || expectedSeq_ > kHidMaxReceivedSeq) expectedSeq_ = 0;
    if (seq != expectedSeq_) return;
    const auto at = static_cast<std::size_t>(seq) * kHidReportBody;
    for (std::size_t i = 0; i < kHidReportBody && at + i < received_.size(); ++i)
        received_[at + i] = data[1 + i];
    if ((data[0] & kHidLastReport) == 0) {
        ++expectedSeq_;
        return;
    }
    expectedSeq_ = 0;
    const std::int32_t length = received_[0] << 8 | received_[1];
    std::copy(received_.begin() + 2, received_.end(), received_.begin());
    readPos_ = 0;
    // A length beyond the buffer (the 0xFF 0xFF marker, a corrupt report)
    // hands out what the buffer holds, then nothing is left pending.
    remaining_ = std::min(length, static_cast<std::int32_t>(received_.size()));
}

bool HidController::ReadByte(std::uint8_t& b) {
    if (remaining_ <= 0) return false;
    bool given = false;
    if (readPos_ < static_cast<std::int32_t>(received_.size())) {
        b = received_[static_cast<std::size_t>(readPos_)];
        ++readPos_;
        given = true;
    }
    // Counts down even when readPos_ is past the buffer, so remaining_ reaches 0 in any case. A
    // false result leaves b unchanged.
    --remaining_;
    return given;
}

// A failure is shown to the user but not returned, so Transmit goes on with the remaining reports.
// The code is shown in hexadecimal: ENODEV, 19 on Linux, appears as 13.
void HidController::WriteReport(std::span<const std::uint8_t> report) {
    const HidWriteResult r = backend_.Write(bound_, report);
    if (r.ok) return;
    char code[16];
    std::snprintf(code, sizeof code, "%X", static_cast<unsigned>(r.code));
    ui_.ZKadd("WRITE ERROR: " + r.message + " (" + code + ")");
}

void HidController::Transmit(std::span<const std::uint8_t> body) {
    // Unread bytes belong to an earlier exchange and could be taken for the answer to this
    // message; they go even when no device is bound.
    remaining_ = 0;
    if (bound_ == 0) return;
    if (IsFramedHidDevice(s_.DeviceCode)) {
        // The marker applies to one message: it is read and cleared before sending. Plain devices
        // leave it as it is.
        const bool marker = link_.HidLengthMarker;
        link_.HidLengthMarker = false;
        for (const HidReport& r : FramedReports(body, marker)) WriteReport(r);
        return;
    }
    WriteReport(PlainReport(body, backend_.OutputReportLength(bound_)));
}

}  // namespace isp
