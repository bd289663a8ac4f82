#include "sim/expander_bus.h"
#include "sim/line_device.h"

#include <algorithm>

#include "common/check_sums.h"
#include "common/hex_text.h"
#include "common/loader_commands.h"

namespace isp::sim {

namespace {

constexpr std::uint16_t kAll = 1024;
constexpr std::uint8_t kEarlyQuery = cmd::kEarlyPresenceQuery;
constexpr std::uint8_t kLoaderQuery = cmd::kLoaderPresenceQuery;
constexpr std::uint8_t kIsp = cmd::kExpanderIsp, kEnd = cmd::kEnd;
constexpr std::size_t kMostHeld = 300;  // a tool frame is at most 262 bytes

// Expects the frame from its address bytes on, without the two leading 0xFF. Received and built
// frames share this sum.
std::uint16_t BusCheck(std::span<const std::uint8_t> from2) {
    std::uint16_t s = 0x1357;
    for (const std::uint8_t x : from2) s = Rotl16(static_cast<std::uint16_t>(s + x));
    return s;
}

}  // namespace

// An expander's boot loader: a virtual device that hears whole messages
// from the panel instead of loader frames, and is switched by the panel.
class ExpanderBus::Module final : public VirtualDevice {
  public:
    using VirtualDevice::VirtualDevice;
    void EnterLoader() { SwitchMode(Mode::Loader); }
    void LeaveLoader() { SwitchMode(Mode::Application); }

  protected:
    // Raw bytes do nothing here; the bus starts the loader through EnterLoader.
    void HearInApplication(std::uint8_t, std::uint32_t) override {}
};

std::vector<std::uint8_t> ExpanderReplyFrame(std::uint16_t address,
                                             std::span<const std::uint8_t> payload) {
    // LEN also counts the 0xFF and the status byte, so 253 payload bytes are the most its single
    // byte can describe; a longer payload loses its end. One payload byte gives LEN 3 and a frame
    // of 10 bytes.
    payload = payload.first(std::min<std::size_t>(payload.size(), 253));
    std::vector<std::uint8_t> f;
    f.reserve(payload.size() + 9);
    for (const std::uint8_t b :
         {std::uint8_t{0xFF}, std::uint8_t{0xFF}, static_cast<std::uint8_t>(address >> 8),
          static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(payload.size() + 2),
          std::uint8_t{0xFF}, std::uint8_t{0x00}})
        f.push_back(b);
    for (const std::uint8_t b : payload) f.push_back(b);
    const std::uint16_t s = BusCheck(std::span(f).subspan(2));
    f.push_back(static_cast<std::uint8_t>(s >> 8));
    f.push_back(static_cast<std::uint8_t>(s));
    return f;
}

ExpanderBus::ExpanderBus(ExpanderBusConfig config) : config_(std::move(config)) {
    for (ExpanderSpec& e : config_.expanders) {
        if (e.address >= kAll) {
            error_ = "expander address " + std::to_string(e.address) + " is not 0..1023";
            return;
        }
        e.device.versionShape = VersionShape::UpperV;  // the expanders' boot loaders
        auto m = std::make_unique<Module>(e.device);
        if (!m->Ok()) {
            error_ = "expander at " + std::to_string(e.address) + ": " + m->Error();
            return;
        }
        expanders_.push_back({e.address, e.late, e.silent, std::move(m), std::nullopt, false});
    }
}

// Defined here because Slot holds a unique_ptr to Module, which is still an incomplete type in the
// header.
ExpanderBus::~ExpanderBus() = default;

VirtualDevice& ExpanderBus::Expander(std::size_t i) {
    return *expanders_.at(i).device;
}

std::uint32_t ExpanderBus::IspCommandsTo(std::uint16_t address) const {
    const auto it = ispCommands_.find(address);
    return it == ispCommands_.end() ? 0 : it->second;
}

void ExpanderBus::SetTrace(Trace* trace) {
    trace_ = trace;
    for (Slot& s : expanders_) s.device->SetTrace(trace);
}

void ExpanderBus::Note(const std::string& line) const {
    if (trace_) trace_->Line(line);
}

void ExpanderBus::LineSpeed(std::uint32_t baud, std::uint32_t) {
    toolBaud_ = baud;
    // Bytes of a frame begun at the old speed must not be joined to bytes at the new one.
    acc_.clear();
}

void ExpanderBus::Hear(std::span<const std::uint8_t> bytes, std::uint32_t now) {
    // At another speed the panel's receiver makes nothing of the bytes.
    if (toolBaud_ != 0 && toolBaud_ != config_.busBaud) return;
    StartLoaders(now);
    for (const std::uint8_t x : bytes) {
        if (acc_.size() >= kMostHeld) acc_.clear();
        acc_.push_back(x);
        // A frame starts with exactly two 0xFF.
        while ((acc_.size() >= 2 && !(acc_[0] == 0xFF && acc_[1] == 0xFF)) ||
               (acc_.size() >= 3 && acc_[0] == 0xFF && acc_[1] == 0xFF && acc_[2] == 0xFF))
            acc_.erase(acc_.begin());
        // A whole frame is LEN + 7 bytes. With LEN 2 that is 9: one payload byte at offset 6 and
        // the check at 7 and 8.
        if (acc_.size() < 7 || acc_.size() != acc_[4] + 7u) continue;
        const std::size_t len = acc_[4];
        const std::uint16_t sent = static_cast<std::uint16_t>(acc_[len + 5] << 8 | acc_[len + 6]);
        // LEN 0 has to fail here, because the payload length len - 1 would wrap around.
        const bool good =
            len >= 1 && acc_[5] == 0xFF && sent == BusCheck(std::span(acc_).subspan(2, len + 3));
        const std::vector<std::uint8_t> frame = std::move(acc_);
        acc_.clear();
        if (!good) {
            Note("bus frame with a bad check");
            continue;
        }
        const auto address = static_cast<std::uint16_t>(frame[2] << 8 | frame[3]);
        Frame(address, std::span(frame).subspan(6, len - 1), now);
    }
}

void ExpanderBus::Frame(std::uint16_t address, std::span<const std::uint8_t> p, std::uint32_t now) {
    if (p.size() == 5 && (p[0] == kEarlyQuery || p[0] == kLoaderQuery)) return Presence(p, now);
    if (p.size() == 1 && p[0] == kIsp) {
        if (address != kAll) ++ispCommands_[address];
        for (Slot& s : expanders_) {
            const bool reached = address == kAll ? !s.late : s.address == address;
            if (!reached || s.device->CurrentMode() == VirtualDevice::Mode::Loader || s.loaderAt)
                continue;
            s.loaderAt = now + config_.loaderStartMs;
        }
        return;
    }
    if (address == kAll) {
        if (p.size() == 1 && p[0] == kEnd) {
            ++broadcastEnds_;
            for (Slot& s : expanders_) {
                s.loaderAt.reset();
                s.device->LeaveLoader();
            }
            Note("all expanders leave ISP mode");
        }
        return;  // nothing else is meant for every expander
    }
    for (Slot& s : expanders_)
        if (s.address == address && !s.silent) s.device->HearBusMessage(p, now);
}

void ExpanderBus::Presence(std::span<const std::uint8_t> p, std::uint32_t now) {
    ++presenceQueries_;
    Note("presence query");
    const auto mask = static_cast<std::uint16_t>(p[1] << 8 | p[2]);
    const auto value = static_cast<std::uint16_t>(p[3] << 8 | p[4]);
    const bool toLoader = p[0] == kLoaderQuery;
    std::vector<std::vector<std::uint8_t>> answers;
    for (const Slot& s : expanders_) {
        // Mask 0x0003 with value 0x0001 picks addresses 1, 5 and 9. The mode test below then drops
        // those on the wrong side of their loader for this query.
        if ((s.address & mask) != value) continue;
        const bool inLoader = s.device->CurrentMode() == VirtualDevice::Mode::Loader;
        if (inLoader != toLoader) continue;
        const std::uint8_t what = p[0];
        answers.push_back(ExpanderReplyFrame(s.address, std::span(&what, 1)));
    }
    if (!answers.empty()) Send(std::move(answers), now + config_.answerMs);
}

void ExpanderBus::StartLoaders(std::uint32_t now) {
    for (Slot& s : expanders_) {
        if (!s.loaderAt || !TickReached(*s.loaderAt, now)) continue;
        s.loaderAt.reset();
        s.device->EnterLoader();
        s.enteredLoader = true;
        Note("expander " + std::to_string(s.address) + " in its boot loader");
    }
}

void ExpanderBus::Send(std::vector<std::vector<std::uint8_t>> frames, std::uint32_t at) {
    if (frames.empty()) return;
    std::vector<std::uint8_t> line = frames[0];
    for (std::size_t k = 1; k < frames.size(); ++k) {
        const std::vector<std::uint8_t>& f = frames[k];
        // 0xFF leaves the other operand of an AND unchanged, so the padding adds nothing of its
        // own. For addresses 1 and 2, the first frame's low address byte 0x01 meets the second's
        // high byte 0x00 and becomes 0x00, which spoils the frame.
        if (line.size() < f.size() + k) line.resize(f.size() + k, 0xFF);
        for (std::size_t i = 0; i < f.size(); ++i) line[i + k] &= f[i];
    }
    if (frames.size() > 1) Note(std::to_string(frames.size()) + " answers collide");
    if (!out_.empty() && !TickReached(at, out_.back().due)) at = out_.back().due;
    for (const std::uint8_t b : line) out_.push_back({at, b});
}

void ExpanderBus::Collect(std::uint32_t now, std::vector<std::uint8_t>& out) {
    StartLoaders(now);
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::uint8_t> said;
    for (Slot& s : expanders_) {
        said.clear();
        s.device->Collect(now, said);
        // What a device says in one call travels as one frame, and devices that speak in the same
        // call collide in Send.
        if (!said.empty()) frames.push_back(ExpanderReplyFrame(s.address, said));
    }
    Send(std::move(frames), now);
    while (!out_.empty() && TickReached(out_.front().due, now)) {
        out.push_back(out_.front().byte);
        out_.pop_front();
    }
}

std::optional<std::uint32_t> ExpanderBus::NextDue() const {
    std::optional<std::uint32_t> next;
    const auto earliest = [&next](std::uint32_t t) {
        // The signed difference keeps the order right when the tick counter wraps: 5 counts as 21
        // ticks after 0xFFFFFFF0.
        if (!next || static_cast<std::int32_t>(t - *next) < 0) next = t;
    };
    if (!out_.empty()) earliest(out_.front().due);
    for (const Slot& s : expanders_) {
        if (s.loaderAt) earliest(*s.loaderAt);
        if (const auto d = s.device->NextDue()) earliest(*d);
    }
    return next;
}

bool ExpanderBus::Finished() const {
    bool anyUpdated = false;
    for (const Slot& s : expanders_) {
        const auto mode = s.device->CurrentMode();
        if (mode == VirtualDevice::Mode::Loader || s.loaderAt) return false;
        // At least one expander must have reached Finished, so a bus where nothing was updated
        // reports false even with no loader running.
        anyUpdated = anyUpdated || mode == VirtualDevice::Mode::Finished;
    }
    return anyUpdated;
}

}  // namespace isp::sim
