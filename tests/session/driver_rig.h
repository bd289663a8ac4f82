// Test bench for whole sessions: the context on an in-memory serial line in
// fake time, a scripted user, an executable carrying the firmware, and a
// scripted device that takes its entry phrase, answers the ready handshake,
// agrees the scrambler key and acknowledges boot-loader commands. The steps
// after entry (identification, programming) are scripted by each test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/device_constants.h"
#include "link/framing.h"
#include "session/driver.h"
#include "tests/session/carrying_rig.h"
#include "tests/support/loader_fixture.h"

namespace isp::test {

// A device on the line: the firmware listens for its entry phrase at one
// speed; the boot loader then sends '?', answers "Start ISP mode" with its
// ready text, and acknowledges loader frames.
class ScriptedDevice {
  public:
    std::string phrase;           // entry bytes the firmware listens for ("" = none)
    std::uint32_t entryBaud = 0;  // speed the phrase must come at (0 = any)
    bool readyOnOpen = false;     // the boot loader announces itself without a phrase
    std::string readyText = "ISP-Ready";
    bool silent = false;  // never answers
    bool flood = false;   // answers everything with endless garbage
    int refuse = 0;       // next commands answered '-'
    bool refuseAll = false;

    // What the device saw.
    std::vector<std::vector<std::uint8_t>> frames;  // plain loader messages
    int keyResets = 0;
    int entries = 0;
    std::vector<std::uint32_t> phraseBauds;  // speed of every complete phrase seen
    bool restarted = false;                  // received the end command 0xF4

    ScriptedDevice(MemorySerial& line, FakeClock& clock) : line_(line), clock_(clock) {
        line_.onWrite = [this](std::span<const std::uint8_t> b) { OnBytes(b); };
        line_.onOpen = [this](std::uint32_t, char) {
            if (readyOnOpen && !silent) At(20, "?");
        };
        clock_.OnTick([this](std::uint32_t now) { Tick(now); });
    }

  private:
    void At(std::uint32_t delay, std::string bytes) {
        due_.push_back({clock_.TickMs() + delay, std::move(bytes)});
    }
    void Tick(std::uint32_t now) {
        if (flood && (now % 2) == 0) line_.Deliver(std::string("\xA5Z?-", 4).substr(now % 3, 1));
        for (auto it = due_.begin(); it != due_.end();) {
            if (it->first <= now) {
                line_.Deliver(it->second);
                it = due_.erase(it);
            } else {
                ++it;
            }
        }
    }
    void OnBytes(std::span<const std::uint8_t> bytes) {
        raw_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (silent || flood) return;
        if (!phrase.empty()) {
            const auto p = raw_.find(phrase);
            if (p != std::string::npos) {
                phraseBauds.push_back(line_.Baud());
                raw_.erase(0, p + phrase.size());
                if (entryBaud == 0 || line_.Baud() == entryBaud) {
                    ++entries;
                    At(30, "?");
                }
            }
        }
        static const std::string kStart = "Start ISP mode\r\n";
        if (const auto p = raw_.find(kStart); p != std::string::npos) {
            raw_.erase(0, p + kStart.size());
            At(10, readyText);
        }
        ParseFrames();
    }
    // Loader frames (0 0 0, stuffed length, data and check, 0 'i') and the
    // key reset (0 0 1 0 0xBA).
    void ParseFrames() {
        for (;;) {
            const std::string reset("\0\0\x01\0\xBA", 5);
            const auto r = raw_.find(reset);
            const auto f = raw_.find(std::string(3, '\0'));
            if (r != std::string::npos && (f == std::string::npos || r <= f)) {
                ++keyResets;
                key_.ScramblingOn = false;
                raw_.erase(0, r + reset.size());
                continue;
            }
            if (f == std::string::npos) return;
            std::vector<std::uint8_t> values;
            std::size_t i = f + 3;
            bool complete = false;
            while (i < raw_.size()) {
                const auto x = static_cast<std::uint8_t>(raw_[i]);
                if (x == 0) {
                    if (i + 1 >= raw_.size()) break;
                    const char next = raw_[i + 1];
                    i += 2;
                    if (next == 'i') {
                        complete = true;
                        break;
                    }
                    values.push_back(0);
                } else {
                    values.push_back(x);
                    ++i;
                }
            }
            if (!complete) return;
            raw_.erase(0, i);
            if (values.size() < 3) continue;
            std::vector<std::uint8_t> msg;
            for (std::size_t k = 1; k + 2 < values.size(); ++k)
                msg.push_back(Unscramble(key_, values[k]));
            Unscramble(key_, values[values.size() - 2]);
            Unscramble(key_, values.back());
            Answer(msg);
        }
    }
    void Answer(const std::vector<std::uint8_t>& msg) {
        frames.push_back(msg);
        if (msg.size() == 5 && msg[0] == 0xC4) {
            key_.SessionSeed = std::uint32_t{msg[1]} | std::uint32_t{msg[2]} << 8 |
                               std::uint32_t{msg[3]} << 16 | std::uint32_t{msg[4]} << 24;
            key_.ScramblingOn = true;
            At(5, "+");
            return;
        }
        if (refuseAll || refuse > 0) {
            if (refuse > 0) --refuse;
            At(5, "-");
            return;
        }
        if (!msg.empty() && msg[0] == 0xF4) restarted = true;
        At(5, "+");
    }

    MemorySerial& line_;
    FakeClock& clock_;
    SessionState key_;
    std::string raw_;
    std::vector<std::pair<std::uint32_t, std::string>> due_;
};

// The entry bytes of a device code with a phrase16 and its speed word.
inline std::string PhraseWithWord(std::uint16_t code, std::uint16_t word) {
    std::string s(dc::EntryPhrase16(code));
    s.push_back(static_cast<char>(word & 0xFF));
    s.push_back(static_cast<char>(word >> 8));
    return s;
}

// The whole program in fake time, without a device on the line.
struct ProgramRig : CarryingRig<> {
    explicit ProgramRig(const std::vector<std::vector<std::uint8_t>>& images)
        : CarryingRig(images) {
        line.ports = {"COM1", "COM2"};
        StartAt(5000);
        LoadAtStart();
    }
};

// With a scripted device, and scripted steps after entry.
struct DriverRig : ProgramRig {
    explicit DriverRig(const std::vector<std::vector<std::uint8_t>>& images) : ProgramRig(images) {
        steps.identify = [this](SessionEnv& e) { return identify(e); };
        steps.program = [this](SessionEnv& e) { return program(e); };
    }

    // The Program command as the window runs it.
    void Program() { IprogramClick(ctx, steps); }

    ScriptedDevice device{line, clock};
    SessionSteps steps;
    // The steps after entry; by default an update that is wanted and works.
    std::function<IdentifyResult(SessionEnv&)> identify = [](SessionEnv& e) {
        e.ctx.ExitCode = kExitNotCompleted;
        return IdentifyResult::Program;
    };
    std::function<ProgramResult(SessionEnv&)> program = [](SessionEnv&) {
        return ProgramResult::Verified;
    };
};

// A keypad (code 1, layout 63428) firmware image of `version`.
inline std::vector<std::uint8_t> KeypadImage(std::string version = "2.04", std::uint16_t code = 1,
                                             std::uint32_t layout = 63'428) {
    return Image(layout, code, std::move(version), "", 4);
}

}  // namespace isp::test
