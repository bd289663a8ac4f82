// The in-process USB HID bus of the virtual device: USB modules that plug
// and unplug, restart between their firmware, their USB boot stage and their
// boot loader (leaving the bus and coming back under the same name, or
// under another serial number), answer in framed or plain reports, and
// finish an update by themselves. It is the tool's HidBackend in tests and
// lives in fake time: the clock's ticks move it along, the pump's Deliver
// hands its events over.
// Threading: one thread (the tests').
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/fake_clock.h"
#include "link/hid_backend.h"
#include "sim/device.h"

namespace isp::sim {

// Where a USB module's code runs.
enum class HidStage : std::uint8_t {
    Firmware,  // the module's firmware: takes its switch command
    UsbBoot,   // the USB boot stage of the two-stage modules (131, 144)
    Loader,    // the boot loader
};

struct HidModuleConfig {
    DeviceConfig device;  // code, layout, flash, boot-loader version and timings
    std::uint16_t vendorId = 0x1209;
    std::u16string product = u"USB module";
    std::u16string serial = u"0001";
    std::u16string manufacturer;
    HidStage start = HidStage::Firmware;
    std::uint32_t leaveMs = 100;  // from the switch command to leaving the bus
    std::uint32_t goneMs = 2000;  // away from the bus across a restart
    bool neverReturns = false;    // leaves after the switch and never comes back
    // Comes back from its switch restart with this serial number instead.
    std::optional<std::u16string> returnSerial;
    // After 0xF4 that ends a written update: the text it says when done
    // ("" = none), and how long it takes before it restarts.
    std::string completionText;
    std::uint32_t completeMs = 1500;
    std::size_t outputReportLength = 133;  // plain modules: the ID and 132 bytes
    // Plain modules: an input report carries only the bytes of the reply, not
    // the 32 or 132 its ID stands for (as some firmware sends them).
    bool shortPlainReports = false;
};

// One module: the firmware's switch, the USB boot stage and the boot loader
// of the shared virtual device.
class HidModule final : public VirtualDevice {
  public:
    explicit HidModule(HidModuleConfig config);

    HidStage Stage() const { return stage_; }
    bool Present() const { return present_; }
    const HidModuleConfig& Module() const { return module_; }
    HidDeviceInfo Info() const;
    // The messages the module received, whole (after report assembly).
    const std::vector<std::vector<std::uint8_t>>& Messages() const { return messages_; }
    int Restarts() const { return restarts_; }

    // One output report from the tool (report ID first).
    void HearReport(std::span<const std::uint8_t> report, std::uint32_t now);
    // Moves the module's restart along; true when it left or came back.
    bool Step(std::uint32_t now);
    // The reports to hand the tool now: ID and data after it.
    struct Input {
        std::uint8_t id;
        std::vector<std::uint8_t> data;
    };
    void TakeInput(std::uint32_t now, std::vector<Input>& out);
    // The user pulls or plugs the cable.
    void Unplug() { present_ = false; }
    void Plug() { present_ = true; }

  protected:
    void HearInApplication(std::uint8_t, std::uint32_t) override {}

  private:
    void HearWhole(std::span<const std::uint8_t> msg, bool lengthMarker, std::uint32_t now);
    void Restart(HidStage next, std::uint32_t leaveAt, bool switchRestart, std::uint32_t now);
    void SayText(std::string_view text, std::uint32_t now);
    std::size_t PlainLength(std::span<const std::uint8_t> report) const;

    HidModuleConfig module_;
    HidStage stage_;
    bool present_ = true;
    std::u16string serial_;
    std::optional<std::uint32_t> leaveAt_;
    std::optional<std::uint32_t> returnAt_;
    HidStage returnStage_ = HidStage::Firmware;
    bool returnWithOtherSerial_ = false;
    std::uint32_t writesAtStart_ = 0;
    // Output report assembly (framed).
    std::vector<std::uint8_t> assembling_;
    std::uint32_t expectedLength_ = 0;
    bool marker_ = false;
    std::uint8_t nextSeq_ = 0;
    std::vector<std::vector<std::uint8_t>> messages_;
    int restarts_ = 0;
};

// An arrival, a removal or an input report, queued until the user-interface
// thread takes it (Deliver), as the system's HID services hand them over.
struct HidBusEvent {
    enum class Kind : std::uint8_t { Arrived, Removed, Input } kind;
    HidDeviceInfo device;
    std::string path;
    HidHandle handle = 0;
    std::uint8_t id = 0;
    std::vector<std::uint8_t> data;

    void DeliverTo(HidEvents& sink) const;
};

class HidBus final : public HidBackend {
  public:
    explicit HidBus(FakeClock& clock);
    HidBus(const HidBus&) = delete;
    HidBus& operator=(const HidBus&) = delete;

    // Plugs a module in now (its arrival is delivered with the next events).
    HidModule& Plug(HidModuleConfig config);
    // The user pulls a module's cable (HidModule::Plug puts it back).
    void Unplug(HidModule& m);
    // Every report the tool wrote, in order.
    const std::vector<std::vector<std::uint8_t>>& Written() const { return written_; }
    // Writes to this module fail while set (the system's error 0x1F).
    bool failWrites = false;

    // ---- HidBackend ----
    std::vector<HidDeviceInfo> Enumerate() override;
    HidHandle Open(const std::string& path, std::size_t inputBuffers) override;
    void Close(HidHandle handle) override;
    std::size_t OutputReportLength(HidHandle handle) override;
    HidWriteResult Write(HidHandle handle, std::span<const std::uint8_t> report) override;
    void Deliver(HidEvents& sink) override;

  private:
    struct Slot {
        std::unique_ptr<HidModule> module;
        std::string path;  // a new path for every appearance
        bool wasPresent = false;
    };
    using Event = HidBusEvent;
    void Tick(std::uint32_t now);
    void Appearance(Slot& slot);
    Slot* SlotOf(HidHandle handle);

    FakeClock& clock_;
    std::vector<Slot> slots_;
    std::vector<std::pair<HidHandle, std::string>> open_;  // handle -> path
    HidHandle nextHandle_ = 1;
    std::uint32_t nextPath_ = 0;
    std::deque<Event> events_;
    std::vector<std::vector<std::uint8_t>> written_;
};

}  // namespace isp::sim
