// The USB HID link: what framing needs from it (HidLink: send a message body
// in reports, hand out the bytes of the last received message), and the HID
// device controller behind it (HidController): the list of matching devices,
// the bound device, its re-arrival after a restart, the framed and plain
// report formats, and the assembly of received messages.
// Threading: user-interface thread only. Input reports, arrivals and
// removals reach the controller through HidBackend::Deliver, which the
// message pump calls, so the receive state needs no lock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/session_state.h"
#include "common/trace.h"
#include "common/ui_port.h"
#include "link/hid_backend.h"
#include "link/link_state.h"

namespace isp {

class HidLink {
  public:
    virtual ~HidLink() = default;
    // Drops unread reply bytes, then sends the body in reports; sends
    // nothing when no device is bound.
    virtual void Transmit(std::span<const std::uint8_t> body) = 0;
    // The next byte of the last received message; false when none is left.
    virtual bool ReadByte(std::uint8_t& b) = 0;
    // Forgets the unread bytes of the last received message.
    virtual void DropUnread() = 0;
    // True while bytes of the last received message are unread.
    virtual bool Pending() const = 0;
    // Gives up the bound device, if any (the program is closing).
    virtual void Release() {}
};

// ---- Report formats (pure) ----

inline constexpr std::size_t kHidReportSize = 64;       // framed reports, ID included
inline constexpr std::size_t kHidReportBody = 62;       // message-buffer bytes per report
inline constexpr std::size_t kHidMessageBuffer = 1024;  // 2 length bytes + at most 1022
inline constexpr std::size_t kHidMaxMessage = kHidMessageBuffer - 2;
inline constexpr std::size_t kHidReceiveBuffer = 1023;
inline constexpr std::int32_t kHidMaxReceivedSeq = 2;  // received messages: 3 reports
inline constexpr std::uint8_t kHidFramedReportId = 1;
inline constexpr std::uint8_t kHidLastReport = 0x80;
// Plain reports (code 138): ID 1 carries 32 bytes, ID 2 carries 132.
inline constexpr std::size_t kHidPlainShort = 32;
inline constexpr std::size_t kHidPlainLong = 132;

using HidReport = std::array<std::uint8_t, kHidReportSize>;

// The framed reports of a message body (cut to 1022 bytes): report ID 1, the
// sequence byte (bit 7 on the last), 62 bytes of the buffer that holds the
// 2-byte length (high byte first; 0xFF 0xFF with `lengthMarker`) and the
// body. The last report is the one where 62 x seq + 60 >= length.
std::vector<HidReport> FramedReports(std::span<const std::uint8_t> body, bool lengthMarker);

// The plain report of a message: ID 1 up to 32 bytes, else ID 2; the body
// behind the ID, zeros up to `reportLength` (ID included; 0 = the ID's own
// size).
std::vector<std::uint8_t> PlainReport(std::span<const std::uint8_t> body, std::size_t reportLength);

// The identity line of a device: "V/I[/N][/S][/M] = VVVV PPPP[ name][ serial][
// maker]", ids in upper-case hex, names in single-byte text, cut to 255.
std::string DeviceName(const HidDeviceInfo& device);
// UTF-16 to single-byte text: characters up to U+00FF as they are, others
// as '?'.
std::string SingleByte(std::u16string_view text);

// ---- The controller ----

class HidController final : public HidLink, public HidEvents {
  public:
    HidController(HidBackend& backend, SessionState& session, LinkState& link, Ui& ui,
                  Trace& trace);
    HidController(const HidController&) = delete;
    HidController& operator=(const HidController&) = delete;
    ~HidController() override;

    // The maker's USB vendor ID (setting usb/vendorId); none: no device
    // matches.
    void SetVendorId(std::optional<std::uint16_t> id) { vendorId_ = id; }
    // The serial number chosen on the command line: only that device is
    // taken. Empty: any matching device.
    void SetWantedSerial(std::string serial) { wantedSerial_ = std::move(serial); }
    const std::string& WantedSerial() const { return wantedSerial_; }

    // Rebuilds the device list: every device with the maker's vendor ID and
    // the loaded program's device code as product ID. Does nothing while the
    // loaded program's device is not a USB HID device.
    void HIDChange();
    // Rebuilds the list when it was built for another device code (the
    // loaded program changed from a serial device to a USB one meanwhile).
    void RebuildIfStale();
    std::size_t Lines() const { return list_.size(); }
    const std::string& LineName(std::size_t i) const;
    // The list line whose device has this serial number.
    std::optional<std::size_t> LineWithSerial(std::string_view serial) const;

    // Binds the device of list line i (a bound device is released first).
    void Bind(std::size_t line);
    void Release() override;
    bool Bound() const { return bound_ != 0; }
    const std::string& BoundDeviceName() const { return boundName_; }
    // While set, a device arriving with the bound device's name is bound.
    void SetRebindOnArrival(bool on) { rebindOnArrival_ = on; }
    bool RebindOnArrival() const { return rebindOnArrival_; }

    // Lets the back end hand over what happened (the pump calls this).
    void Poll() { backend_.Deliver(*this); }

    // ---- HidLink ----
    void Transmit(std::span<const std::uint8_t> body) override;
    bool ReadByte(std::uint8_t& b) override;
    void DropUnread() override { remaining_ = 0; }
    bool Pending() const override { return remaining_ > 0; }

    // ---- HidEvents ----
    void HidArrived(const HidDeviceInfo& device) override;
    void HidRemoved(const std::string& path) override;
    void HidInput(HidHandle handle, std::uint8_t reportId,
                  std::span<const std::uint8_t> data) override;

    // The input handler of the bound device.
    void HIDData(std::uint8_t reportId, std::span<const std::uint8_t> data);

  private:
    struct Line {
        HidDeviceInfo device;
        std::string name;
    };
    bool Active() const;
    void BindDevice(const HidDeviceInfo& device, const std::string& name);
    void WriteReport(std::span<const std::uint8_t> report);

    HidBackend& backend_;
    SessionState& s_;
    std::uint16_t listCode_ = 0;  // the device code the list was built for
    LinkState& link_;
    Ui& ui_;
    Trace& trace_;
    std::optional<std::uint16_t> vendorId_;
    std::string wantedSerial_;
    std::vector<Line> list_;
    HidHandle bound_ = 0;
    std::string boundPath_;
    std::string boundName_;
    bool rebindOnArrival_ = false;
    // Receive state: the last received message and the bytes still to hand out.
    std::array<std::uint8_t, kHidReceiveBuffer> received_{};
    std::int32_t readPos_ = 0;
    std::int32_t remaining_ = 0;
    std::int32_t expectedSeq_ = 0;
};

}  // namespace isp
