// One USB HID transport behind the HID link: the system's HID devices
// (hidapi) or the in-process HID bus of the virtual device. Reports are
// handled here with the report ID as their first byte; the back end maps
// that onto its library once.
// Threading: user-interface thread only. A back end may read on its own
// threads, but hands everything over in Deliver, on the caller's thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace isp {

// A HID device as enumeration shows it. Names are UTF-16 as the system
// reports them; empty when the device has none.
struct HidDeviceInfo {
    std::string path;  // opaque, unique while the device is present
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::u16string product;
    std::u16string serial;
    std::u16string manufacturer;
};

// An open device; 0 = none.
using HidHandle = std::uint32_t;

// What a back end hands over: arrivals, removals and input reports, in the
// order they happened.
class HidEvents {
  public:
    virtual ~HidEvents() = default;
    virtual void HidArrived(const HidDeviceInfo& device) = 0;
    virtual void HidRemoved(const std::string& path) = 0;
    // One input report of an open device: its ID and the bytes after it.
    virtual void HidInput(HidHandle handle, std::uint8_t reportId,
                          std::span<const std::uint8_t> data) = 0;
};

struct HidWriteResult {
    bool ok = true;
    std::uint32_t code = 0;  // the system's error code on failure
    std::string message;     // the system's text for it
};

class HidBackend {
  public:
    virtual ~HidBackend() = default;
    // Every HID device present now.
    virtual std::vector<HidDeviceInfo> Enumerate() = 0;
    // Opens a device and starts reading its input reports, keeping at most
    // `inputBuffers` unread ones; 0 on failure.
    virtual HidHandle Open(const std::string& path, std::size_t inputBuffers) = 0;
    // Stops reading and closes; reports not yet delivered are dropped.
    virtual void Close(HidHandle handle) = 0;
    // The device's output report length including the report ID; 0 when
    // the system does not say.
    virtual std::size_t OutputReportLength(HidHandle handle) = 0;
    // Writes one output report (report ID first); blocks until it is out.
    virtual HidWriteResult Write(HidHandle handle, std::span<const std::uint8_t> report) = 0;
    // Hands what happened since the last call to `sink` (the message pump
    // calls this).
    virtual void Deliver(HidEvents& sink) = 0;
};

}  // namespace isp
