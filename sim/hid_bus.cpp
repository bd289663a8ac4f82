/*
 * Simulates USB modules that hear HID reports, answer them and drop off the bus to restart, all on
 * the ticks of a fake clock. A written report goes from HidBus::Write through the open handle to
 * its module, where HearReport turns it into a whole message and HearWhole acts on it according to
 * the module's stage. Answers and restarts are only scheduled there; each bus tick then steps the
 * module, announces a change of presence and collects the bytes that are due. Results wait in one
 * event queue until Deliver passes them to the sink in order.
 */
#include "sim/hid_bus.h"
#include "sim/line_device.h"

#include <algorithm>

#include "common/device_constants.h"
#include "link/byte_buffer.h"
#include "link/hid_link.h"
#include "link/link_groups.h"

namespace isp::sim {

namespace {

constexpr std::string_view kStartIsp = dc::StartIspText;
constexpr std::string_view kReady = "ISP-Ready";
constexpr std::string_view kUsbBootAnswer = "ISP";
constexpr std::uint32_t kRestartLeaveMs = 50;
constexpr std::uint32_t kNotConnected = 0x48F;
constexpr std::uint32_t kNotFunctioning = 0x1F;

// An empty text matches nothing, not even an empty message, so a code that has no phrase cannot be
// switched by one.
bool Equal(std::span<const std::uint8_t> msg, std::string_view text) {
    return !text.empty() && msg.size() == text.size() &&
           std::equal(msg.begin(), msg.end(), AsBytes(text).begin());
}

// The virtual device's own copy of the tool's two-stage set, kept apart on
// purpose: a wrong row fails the HID sessions.
bool TwoStage(std::uint16_t code) {
    return code == 131 || code == 144;
}

}  // namespace

// The base takes config.device before config is moved into module_. The members after it read
// module_, never the moved-from config, so module_ must stay declared ahead of stage_ and serial_.
HidModule::HidModule(HidModuleConfig config)
    : VirtualDevice(config.device),
      module_(std::move(config)),
      stage_(module_.start),
      serial_(module_.serial) {}

// The path stays unset because the bus assigns it. The product ID is the device code, which is
// what lets HidBus::OutputReportLength tell framed modules from plain ones.
HidDeviceInfo HidModule::Info() const {
    HidDeviceInfo d;
    d.vendorId = module_.vendorId;
    d.productId = config_.deviceCode;
    d.product = module_.product;
    d.serial = serial_;
    d.manufacturer = module_.manufacturer;
    return d;
}

// Returns the count of message bytes after the report ID. With a two-byte address, 'L' gives 1 + 2
// = 3. The report must not be empty, since the size minus one would wrap; HearReport checks that
// first.
std::size_t HidModule::PlainLength(std::span<const std::uint8_t> r) const {
    // A plain report carries no length: the boot loader knows each command's.
    const std::uint8_t op = r.size() > 1 ? r[1] : 0;
    const std::size_t addr = Memory().AddressLength();
    const bool newSet = config_.loaderVersion[0] >= '5';
    std::size_t n = 0;
    if (op == 'Y' || op == 'W' || op == 0x95 || op == kEndCommand || op == '2' || op == '5' ||
        op == (newSet ? 0x8B : 'k'))
        n = 1;
    else if (op == 'L' || op == 'C')
        n = 1 + addr;
    else if (op == (newSet ? 0x83 : '#'))
        n = 1 + addr + kBlockLength;
    else if (op == 0x8A || op == ':')
        n = 3;
    else if (op == 'Z')
        n = 2;
    else if (op == kKeyOffer)
        n = 5;
    // For ID, 'X', 5, 0, 0 the count starts at 4 and falls to 2. Zeros that really end such a
    // message are lost too, so a command that may end in zero needs its own row above. An all-zero
    // report still counts as one byte.
    if (n == 0) {
        // Anything else: up to its last non-zero byte.
        n = r.size() - 1;
        while (n > 1 && r[n] == 0) --n;
    }
    // A report shorter than its command is cut to what is there, which keeps the caller's subspan
    // in bounds.
    return std::min(n, r.size() - 1);
}

void HidModule::HearReport(std::span<const std::uint8_t> r, std::uint32_t now) {
    if (!present_ || r.empty()) return;
    if (!IsFramedHidDevice(config_.deviceCode)) {
        const std::size_t n = PlainLength(r);
        HearWhole(r.subspan(1, n), false, now);
        return;
    }
    if (r.size() != kHidReportSize || r[0] != kHidFramedReportId) return;
    const std::uint8_t seq = r[1] & 0x7F;
    // Sequence 0 starts afresh whatever was pending. Its two length bytes are big-endian, so 01 04
    // announces 260 bytes, while FF FF is the marker and leaves an expected length of 0.
    if (seq == 0) {
        assembling_.clear();
        marker_ = r[2] == 0xFF && r[3] == 0xFF;
        expectedLength_ = marker_ ? 0u : static_cast<std::uint32_t>(r[2] << 8 | r[3]);
        assembling_.insert(assembling_.end(), r.begin() + 4, r.end());
    } else if (seq == nextSeq_) {
        assembling_.insert(assembling_.end(), r.begin() + 2, r.end());
    } else {
        // A report out of turn is dropped without touching the assembly, so the awaited one can
        // still continue the message.
        return;
    }
    nextSeq_ = static_cast<std::uint8_t>(seq + 1);
    if ((r[1] & kHidLastReport) == 0) return;
    nextSeq_ = 0;
    // Cuts off the padding of the last report. With the marker nothing remains, and HearWhole gets
    // an empty message whose flag sets it apart from an ordinary empty one.
    const std::size_t n = std::min<std::size_t>(expectedLength_, assembling_.size());
    const std::vector<std::uint8_t> msg(assembling_.begin(),
                                        assembling_.begin() + static_cast<std::ptrdiff_t>(n));
    HearWhole(msg, marker_, now);
}

void HidModule::SayText(std::string_view text, std::uint32_t now) {
    Say(AsBytes(text), config_.replyMs, now);
}

// Every whole message is recorded, even one the present stage ignores. The stage stays as it was
// during a scheduled restart and changes when Step brings the module back; only the move from
// UsbBoot to Loader happens at once, without leaving the bus.
void HidModule::HearWhole(std::span<const std::uint8_t> msg, bool lengthMarker, std::uint32_t now) {
    messages_.emplace_back(msg.begin(), msg.end());
    const std::uint16_t code = config_.deviceCode;
    switch (stage_) {
        case HidStage::Firmware:
            if (Equal(msg, dc::UsbSwitchCommand(code))) {
                Note("switch command: restarting on USB");
                SayText(kReady, now);
                Restart(TwoStage(code) ? HidStage::UsbBoot : HidStage::Loader,
                        now + module_.leaveMs, true, now);
            }
            return;
        case HidStage::UsbBoot:
            if (msg.empty())
                SayText(kUsbBootAnswer, now);
            else if (Equal(msg, dc::UsbBootPhrase(code)))
                Say('?', config_.readyMarkMs, now);
            else if (Equal(msg, kStartIsp)) {
                SayText(kReady, now);
                stage_ = HidStage::Loader;
                // The baseline for the end command: only writes made after this point count as an
                // update.
                writesAtStart_ = Count().writes;
            }
            return;
        case HidStage::Loader:
            break;
    }
    if (msg.empty()) {
        // The two-stage modules restart on an empty message with the length
        // marker, and otherwise say that their boot stage is up.
        if (lengthMarker && TwoStage(code))
            Restart(HidStage::Firmware, now + kRestartLeaveMs, false, now);
        else if (TwoStage(code))
            SayText(kUsbBootAnswer, now);
        // Modules outside the two-stage set ignore an empty message.
        return;
    }
    std::vector<std::uint8_t> command(msg.begin(), msg.end());
    if (msg.size() >= 3 && msg[0] == 0 && msg[1] == 0 && msg[2] == 0) {
        // The checked form: a loader frame without scrambling.
        LoaderFrameDecoder decoder;
        // Cleared so that a failed decode leaves it empty. The decoder is new for each message, so
        // no scrambler key or half frame carries over; if several good frames arrive together, the
        // last one counts.
        command.clear();
        for (const std::uint8_t x : msg)
            if (decoder.Feed(x) == LoaderFrameDecoder::Event::Frame) {
                const auto m = decoder.Message();
                command.assign(m.begin(), m.end());
            }
        if (command.empty()) return;  // a bad check: no answer
    }
    HearMessage(command, now);
    if (command.size() == 1 && command[0] == kEndCommand) {
        // The text is timed from 300 ms before the module leaves: with completeMs 1500 that is now
        // + 1200. The minimum keeps a shorter completeMs from giving a time before now.
        if (Count().writes > writesAtStart_) {
            // The module finishes the update by itself, then restarts.
            if (!module_.completionText.empty())
                SayText(
                    module_.completionText,
                    now + module_.completeMs - std::min<std::uint32_t>(module_.completeMs, 300));
            Restart(HidStage::Firmware, now + module_.completeMs, false, now);
        } else if (!TwoStage(code)) {
            // With nothing written, a one-stage module still restarts, but a two-stage one stays
            // in its loader until the empty message with the marker.
            Restart(HidStage::Firmware, now + kRestartLeaveMs, false, now);
        }
    }
}

// Only schedules the restart; Step carries it out. The time up to leaving is booked here and the
// absence in Step, so together they cover the whole restart.
void HidModule::Restart(HidStage next, std::uint32_t leaveAt, bool switchRestart,
                        std::uint32_t now) {
    OwnTime(now, leaveAt);
    leaveAt_ = leaveAt;
    returnStage_ = next;
    returnWithOtherSerial_ = switchRestart && module_.returnSerial.has_value();
    ++restarts_;
}

// Makes at most one move per call, so a module that leaves is seen as absent for at least one
// tick, even with goneMs 0. Without a return time it stays away.
bool HidModule::Step(std::uint32_t now) {
    if (leaveAt_ && TickReached(*leaveAt_, now)) {
        leaveAt_.reset();
        present_ = false;
        if (!module_.neverReturns) {
            returnAt_ = now + module_.goneMs;
            OwnTime(now, *returnAt_);
        }
        Note("left the USB bus");
        return true;
    }
    if (returnAt_ && TickReached(*returnAt_, now)) {
        returnAt_.reset();
        present_ = true;
        stage_ = returnStage_;
        if (returnWithOtherSerial_) serial_ = *module_.returnSerial;
        // Fresh baseline and empty assembly: neither earlier writes nor a half-sent message may
        // count in the new stage.
        writesAtStart_ = Count().writes;
        assembling_.clear();
        nextSeq_ = 0;
        Note("back on the USB bus");
        return true;
    }
    return false;
}

void HidModule::TakeInput(std::uint32_t now, std::vector<Input>& out) {
    std::vector<std::uint8_t> bytes;
    Collect(now, bytes);
    // The bytes are collected before this test, so answers that fall due while the module is away
    // are lost instead of turning up after its return.
    if (bytes.empty() || !present_) return;
    if (!IsFramedHidDevice(config_.deviceCode)) {
        // A reply longer than one long report goes out in several.
        for (std::size_t at = 0; at < bytes.size(); at += kHidPlainLong) {
            // A 150-byte reply becomes 132 bytes under ID 2, then 18 under ID 1, padded to 32
            // unless shortPlainReports is set.
            const std::size_t n = std::min(kHidPlainLong, bytes.size() - at);
            const bool shortReport = n <= kHidPlainShort;
            std::vector<std::uint8_t> report(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                             bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
            if (!module_.shortPlainReports)
                report.resize(shortReport ? kHidPlainShort : kHidPlainLong, 0);
            out.push_back({static_cast<std::uint8_t>(shortReport ? 1 : 2), std::move(report)});
        }
        return;
    }
    for (const HidReport& r : FramedReports(bytes, false))
        out.push_back({r[0], std::vector<std::uint8_t>(r.begin() + 1, r.end())});
}

HidBus::HidBus(FakeClock& clock) : clock_(clock) {
    // The hook keeps a pointer to this bus, so the clock must not tick once the bus is gone.
    clock_.OnTick([this](std::uint32_t now) { Tick(now); });
}

// The slot starts as present because the arrival is queued here; otherwise Appearance would
// announce it twice. The returned reference survives later plugs, as the module lives on the heap
// and not in the vector.
HidModule& HidBus::Plug(HidModuleConfig config) {
    Slot slot;
    slot.module = std::make_unique<HidModule>(std::move(config));
    slot.path = "sim:hid" + std::to_string(nextPath_++);
    slot.wasPresent = true;
    slots_.push_back(std::move(slot));
    Event e{Event::Kind::Arrived, slots_.back().module->Info(), slots_.back().path, 0, 0, {}};
    e.device.path = slots_.back().path;
    events_.push_back(std::move(e));
    return *slots_.back().module;
}

// Only marks the module absent; the removal is queued at the next Tick or Enumerate.
void HidBus::Unplug(HidModule& m) {
    m.Unplug();
}

// A returning module gets a new path, say sim:hid1 after sim:hid0. Handles opened on the old path
// never reach it again, so the tool must open it anew.
void HidBus::Appearance(Slot& slot) {
    const bool present = slot.module->Present();
    if (present == slot.wasPresent) return;
    slot.wasPresent = present;
    if (present) {
        slot.path = "sim:hid" + std::to_string(nextPath_++);
        Event e{Event::Kind::Arrived, slot.module->Info(), slot.path, 0, 0, {}};
        e.device.path = slot.path;
        events_.push_back(std::move(e));
    } else {
        events_.push_back({Event::Kind::Removed, {}, slot.path, 0, 0, {}});
    }
}

// The order matters: the step may change presence, Appearance then renews the path, and only after
// that is input matched to handles by path. Each open handle gets its own copy; with none open the
// input is dropped.
void HidBus::Tick(std::uint32_t now) {
    for (Slot& slot : slots_) {
        slot.module->Step(now);
        Appearance(slot);
        std::vector<HidModule::Input> input;
        slot.module->TakeInput(now, input);
        for (auto& in : input)
            for (const auto& [handle, path] : open_)
                if (path == slot.path && slot.module->Present())
                    events_.push_back({Event::Kind::Input, {}, path, handle, in.id, in.data});
    }
}

// Looks the handle up afresh on each call, so one whose module has left gives null even before
// Close. The pointer holds only until the next Plug, which may move the slots.
HidBus::Slot* HidBus::SlotOf(HidHandle handle) {
    for (const auto& [h, path] : open_) {
        if (h != handle) continue;
        for (Slot& slot : slots_)
            if (slot.path == path && slot.module->Present()) return &slot;
    }
    return nullptr;
}

std::vector<HidDeviceInfo> HidBus::Enumerate() {
    std::vector<HidDeviceInfo> out;
    for (Slot& slot : slots_) {
        // Notices a cable pulled or plugged since the last tick, so the list and the queued events
        // agree on paths.
        Appearance(slot);
        if (!slot.module->Present()) continue;
        HidDeviceInfo d = slot.module->Info();
        d.path = slot.path;
        out.push_back(std::move(d));
    }
    return out;
}

HidHandle HidBus::Open(const std::string& path, std::size_t /*inputBuffers*/) {
    for (Slot& slot : slots_)
        if (slot.path == path && slot.module->Present()) {
            open_.emplace_back(nextHandle_, path);
            return nextHandle_++;
        }
    // Zero means failure; real handles count up from 1.
    return 0;
}

void HidBus::Close(HidHandle handle) {
    std::erase_if(open_, [handle](const auto& o) { return o.first == handle; });
}

std::size_t HidBus::OutputReportLength(HidHandle handle) {
    Slot* slot = SlotOf(handle);
    if (!slot) return 0;
    if (IsFramedHidDevice(slot->module->Info().productId)) return kHidReportSize;
    return slot->module->Module().outputReportLength;
}

HidWriteResult HidBus::Write(HidHandle handle, std::span<const std::uint8_t> report) {
    // Recorded before the checks, so failed writes are in the list too.
    written_.emplace_back(report.begin(), report.end());
    Slot* slot = SlotOf(handle);
    if (!slot) return {false, kNotConnected, "The device is not connected."};
    if (failWrites)
        return {false, kNotFunctioning, "A device attached to the system is not functioning."};
    slot->module->HearReport(report, clock_.TickMs());
    return {};
}

void HidBusEvent::DeliverTo(HidEvents& sink) const {
    switch (kind) {
        case Kind::Arrived:
            sink.HidArrived(device);
            break;
        case Kind::Removed:
            sink.HidRemoved(path);
            break;
        case Kind::Input:
            sink.HidInput(handle, id, data);
            break;
    }
}

void HidBus::Deliver(HidEvents& sink) {
    while (!events_.empty()) {
        // Taken off the queue before the call, so the sink may use the bus meanwhile; events it
        // causes are delivered in this same loop.
        Event e = std::move(events_.front());
        events_.pop_front();
        e.DeliverTo(sink);
    }
}

}  // namespace isp::sim
