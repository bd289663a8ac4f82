// Test bench for the link: an in-memory serial line with the port open, fake
// time, a scripted user, a fake HID transport, and a small boot loader on the
// line that decodes loader frames (stuffing, key resets, key offers,
// scrambling, check) and answers in fake time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/fake_clock.h"
#include "link/framing.h"
#include "link/link_env.h"
#include "link/memory_link.h"
#include "link/memory_serial.h"
#include "tests/support/frame_decoder.h"
#include "tests/support/scripted_ui.h"

namespace isp::test {

inline std::vector<std::uint8_t> V(std::string_view s) {
    return {s.begin(), s.end()};
}
inline std::vector<std::uint8_t> V(std::initializer_list<int> bytes) {
    std::vector<std::uint8_t> v;
    for (int b : bytes) v.push_back(static_cast<std::uint8_t>(b));
    return v;
}

class FakeHid final : public HidLink {
  public:
    void Transmit(std::span<const std::uint8_t> body) override {
        unread.clear();
        if (bound) sent.emplace_back(body.begin(), body.end());
    }
    bool ReadByte(std::uint8_t& b) override {
        if (unread.empty()) return false;
        b = unread.front();
        unread.pop_front();
        return true;
    }
    void DropUnread() override { unread.clear(); }
    bool Pending() const override { return !unread.empty(); }

    bool bound = true;
    std::vector<std::vector<std::uint8_t>> sent;
    std::deque<std::uint8_t> unread;
};

// The scripted user, also recording the progress positions drawn.
struct RigUi : ScriptedUi {
    void ZKprogress(std::int64_t position, std::int64_t total, int minStep) override {
        progress.push_back(position);
        ScriptedUi::ZKprogress(position, total, minStep);
    }
    std::vector<std::int64_t> progress;
};

// Fake time and the scripted user, made before the link that uses them.
struct RigPorts {
    FakeClock clock;
    FakePump pump{clock};
    RigUi ui;
};

struct Rig : RigPorts, MemoryLink {
    Rig() : MemoryLink(clock, pump, ui) {
        env.hid = &hid;
        clock.Advance(1000);
        link.LastPaceTick = clock.TickMs();
    }
    // Delivers bytes to the tool after `delayMs` of fake time.
    void DeliverAt(std::uint32_t delayMs, std::vector<std::uint8_t> bytes) {
        if (!tickHooked_) {
            tickHooked_ = true;
            clock.OnTick([this](std::uint32_t now) {
                while (!due_.empty() && due_.front().first <= now) {
                    line.Deliver(due_.front().second);
                    due_.pop_front();
                }
            });
        }
        const std::uint32_t at = clock.TickMs() + delayMs;
        auto pos = due_.begin();
        while (pos != due_.end() && pos->first <= at) ++pos;
        due_.insert(pos, {at, std::move(bytes)});
    }
    // Every byte the tool wrote, in order.
    std::vector<std::uint8_t> Written() const {
        std::vector<std::uint8_t> all;
        for (const auto& w : line.Writes()) all.insert(all.end(), w.begin(), w.end());
        return all;
    }

    FakeHid hid;

  private:
    bool tickHooked_ = false;
    std::deque<std::pair<std::uint32_t, std::vector<std::uint8_t>>> due_;
};

// The boot loader's side of the serial line.
class LoaderDevice {
  public:
    // Answers each decoded frame with the bytes `answer` returns, after delayMs.
    using Answer = std::function<std::vector<std::uint8_t>(const Decoded&)>;

    LoaderDevice(Rig& rig, Answer answer, std::uint32_t delayMs = 5)
        : rig_(rig), answer_(std::move(answer)), delayMs_(delayMs) {
        rig.line.onWrite = [this](std::span<const std::uint8_t> bytes) {
            for (const std::uint8_t b : bytes) Feed(b);
        };
    }

    FrameDecoder decoder;
    std::vector<Decoded> frames;
    int& keyResets = decoder.keyResets;
    SessionState& key = decoder.key;  // the device's copy of the scrambler key

  private:
    void Feed(std::uint8_t b) {
        auto d = decoder.Feed(b);
        if (!d) return;
        frames.push_back(*d);
        auto reply = answer_(*d);
        if (!reply.empty()) rig_.DeliverAt(delayMs_, std::move(reply));
    }

    Rig& rig_;
    Answer answer_;
    std::uint32_t delayMs_;
};

}  // namespace isp::test
