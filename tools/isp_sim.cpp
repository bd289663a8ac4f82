// isp-sim: the virtual device on a pseudo-terminal.
//   isp-sim [options]            prints the port path, then serves the device
//   isp-sim --help               every option
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/hex_text.h"
#include "common/trace.h"
#include "session/command_line.h"
#include "sim/device.h"
#include "sim/entry_devices.h"
#include "sim/expander_bus.h"
#include "sim/family_devices.h"
#include "sim/line_throttle.h"
#include "tools/isp_sim_options.h"
#include "tools/isp_sim_pty.h"

namespace {

using isp::sim::PtyLine;

// How long the line sleeps with nothing to carry and the tool silent.
constexpr std::uint64_t kIdleWaitUs = 20'000;
// How long the tool may take between opening the line and setting its speed.
constexpr std::uint64_t kSetUpUs = 3'000;
// With --exact-timing: how early before a byte's moment the line stops
// sleeping and watches the clock (a wake-up from sleep comes tens of
// microseconds late), and how long after the device's last byte it watches
// for the tool's next frame without sleeping.
constexpr std::uint64_t kSpinUs = 200;
constexpr std::uint64_t kListenUs = 2'000;
// How often a device away from the USB bus is looked at.
constexpr std::uint32_t kAwayPollMs = 5;

void TraceBytes(isp::Trace& trace, const char* what, std::span<const std::uint8_t> bytes) {
    if (!trace.On() || bytes.empty()) return;
    std::string line = what;
    for (const std::uint8_t b : bytes) line += " " + isp::HexByte(b);
    trace.Line(line);
}

// Trace lines gather here and go out in one write when the line is about to
// wait, never between hearing a frame and answering it.
class TraceOut {
  public:
    explicit TraceOut(isp::Trace& trace) : trace_(trace) {}
    void Start() {
        trace_.SetSink([this](std::string_view s) {
            text_ += "isp-sim: ";
            text_ += s;
            text_ += '\n';
        });
    }
    void Flush() {
        if (text_.empty()) return;
        std::cerr.write(text_.data(), static_cast<std::streamsize>(text_.size()));
        std::cerr.flush();
        text_.clear();
    }

  private:
    isp::Trace& trace_;
    std::string text_;
};

// One device, or a panel with its expanders; nothing (with error) when the
// settings cannot make it.
std::unique_ptr<isp::sim::LineDevice> MakeServedDevice(const isp::sim::RunOptions& run,
                                                       isp::Trace& trace, std::string& error) {
    if (run.expanders.empty()) {
        if (!run.expanderConflicts.empty() || !run.expanderLate.empty() ||
            !run.expanderSilent.empty()) {
            error = "--expander-conflict, --expander-late and --expander-silent need --expanders";
            return nullptr;
        }
        auto one = isp::sim::MakeDevice(run.device);
        if (!one->Ok()) {
            error = one->Error();
            return nullptr;
        }
        one->SetTrace(&trace);
        return one;
    }
    auto config = isp::sim::BusConfigOf(run, error);
    if (!config) return nullptr;
    auto bus = std::make_unique<isp::sim::ExpanderBus>(std::move(*config));
    if (!bus->Ok()) {
        error = bus->Error();
        return nullptr;
    }
    bus->SetTrace(&trace);
    return bus;
}

// Carries bytes between the tool's end of the pseudo-terminal and the
// device, at the line's timing, until a signal (or, with --once, the end of
// the session).
class LineServer {
  public:
    LineServer(const isp::sim::RunOptions& run, isp::sim::LineDevice& device, isp::Trace& trace,
               TraceOut& traceOut, PtyLine& pty, isp::sim::PortLink& link)
        : run_(run),
          device_(device),
          trace_(trace),
          traceOut_(traceOut),
          pty_(pty),
          link_(link),
          start_(std::chrono::steady_clock::now()) {}

    // 0 when served to the end; 1 when the port could not be brought back.
    int Serve() {
        for (;;) {
            if (isp::sim::StopSignalled()) break;
            const std::uint64_t us = NowUs();
            const auto now = static_cast<std::uint32_t>(us / 1000);
            if (!FollowUsbBus(now)) return 1;
            if (!present_) {
                ServeAway(now);
                continue;
            }
            const bool idle = Exchange(us, now);
            if (run_.once && device_.Finished() && idle) break;
            traceOut_.Flush();
            WaitForNext(us, now);
        }
        traceOut_.Flush();
        return 0;
    }

  private:
    // One steady microsecond count drives the line; the device's millisecond
    // tick is taken from the same reading.
    std::uint64_t NowUs() const {
        const auto d = std::chrono::steady_clock::now() - start_;
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    }

    void SwitchSpeed(std::uint32_t b, std::uint32_t now) {
        baud_ = b;
        trace_.Line("tool's line speed " + std::to_string(b));
        device_.LineSpeed(b, now);
    }

    // A USB serial module that restarts takes its port away, and comes back
    // on a fresh pseudo-terminal under the same name. False when it cannot.
    bool FollowUsbBus(std::uint32_t now) {
        if (run_.link.empty() || device_.PortPresent(now) == present_) return true;
        present_ = !present_;
        if (!present_) {
            trace_.Line("the device left the USB bus: " + run_.link + " removed");
            link_.Remove();
            pty_.Close();
            opening_ = false;
            return true;
        }
        std::string error;
        if (!pty_.Open() || !link_.Point(pty_.Path(), error)) {
            traceOut_.Flush();
            std::cerr << "isp-sim: " << (error.empty() ? pty_.Error() : error) << "\n";
            return false;
        }
        trace_.Line("the device is back on the USB bus: " + run_.link + " -> " + pty_.Path());
        return true;
    }

    // Nobody hears what the device says while it is away.
    void ServeAway(std::uint32_t now) {
        said_.clear();
        device_.Collect(now, said_);
        traceOut_.Flush();
        isp::SteadyClock().SleepMs(kAwayPollMs);
    }

    // What the tool wrote goes into heard_; the speed it has set its line to
    // comes back when that is news (0: nothing new). An opening counts once
    // the tool has had the moment it needs to set the speed (or has already
    // written); while the tool does not hold the line, its settings are the
    // ones a close put back, and nobody listens.
    std::uint32_t ReadTool(std::uint64_t us) {
        heard_.clear();
        pty_.TakeEvents();
        if (pty_.Opened()) {
            pty_.ClearOpened();
            opening_ = true;
            openedUs_ = us;
        }
        pty_.Read(heard_);
        std::uint32_t setUp = 0;
        if (const std::uint32_t b = pty_.Baud(); b != 0 && pty_.ToolHolds()) {
            if (opening_ && (!heard_.empty() || us - openedUs_ >= kSetUpUs)) {
                setUp = b;
                opening_ = false;
            } else if (!opening_ && b != baud_) {
                setUp = b;
            }
        }
        if (!pty_.ToolHolds()) opening_ = false;
        return setUp;
    }

    // One pass: answers due, what the tool wrote, the device's answers to
    // it. True when nothing is left in flight.
    bool Exchange(std::uint64_t us, std::uint32_t now) {
        // Answers already due go out first, ready since the millisecond
        // they fell due.
        std::uint64_t dueUs = us;
        if (const auto d = device_.NextDue()) {
            const auto late = static_cast<std::int32_t>(now - *d);
            if (late >= 0) dueUs = (us / 1000 - static_cast<std::uint64_t>(late)) * 1000;
        }
        said_.clear();
        device_.Collect(now, said_);
        if (run_.baudThrottle) out_.Add(said_, dueUs, baud_);

        std::uint32_t setUp = ReadTool(us);
        // A pseudo-terminal carries no timing: when the tool has both written
        // and reopened the line at another speed since the last look, its
        // bytes may belong to either speed. They are heard at the one the
        // device listens at (the new speed for a request sent after a speed
        // switch; the old one for a phrase sent before the tool turned to
        // listen elsewhere). The speed is read after the bytes, so a byte
        // written after a reopen always sees the new speed here.
        if (setUp != 0 && (heard_.empty() || device_.DeviceBaud() == setUp)) {
            SwitchSpeed(setUp, now);
            setUp = 0;
        }
        // The device hears a byte once it has crossed the line, and an
        // instant answer is ready at that moment, not when this loop woke
        // (which is later by the system's wake-up latency).
        std::uint64_t heardUs = us;
        if (run_.baudThrottle) {
            in_.Add(heard_, us, baud_);
            heard_.clear();
            heardUs = in_.Take(us, heard_).value_or(us);
        }
        TraceBytes(trace_, "rx", heard_);
        device_.Hear(heard_, static_cast<std::uint32_t>(heardUs / 1000));

        const std::size_t before = said_.size();
        device_.Collect(now, said_);
        if (run_.baudThrottle) {
            out_.Add(std::span(said_).subspan(before), heardUs, baud_);
            said_.clear();
            out_.Take(us, said_);
        }
        TraceBytes(trace_, "tx", said_);
        pty_.Write(said_);
        if (!said_.empty()) saidUs_ = NowUs();

        // Otherwise the new set-up counts from here: what the tool wrote
        // before it reopened the line (a switch command, a phrase) was heard
        // above at the old speed.
        if (setUp != 0) SwitchSpeed(setUp, now);
        return in_.Empty() && out_.Empty() && !device_.NextDue();
    }

    // Sleep until the tool writes or the next byte is due, whichever comes
    // first: a byte crossing the line, or the device's next answer (due when
    // its millisecond tick reaches it).
    void WaitForNext(std::uint64_t us, std::uint32_t now) {
        std::uint64_t wakeUs = us + kIdleWaitUs;
        if (opening_) wakeUs = std::min(wakeUs, openedUs_ + kSetUpUs);
        if (const auto t = in_.NextDueUs()) wakeUs = std::min(wakeUs, *t);
        if (const auto t = out_.NextDueUs()) wakeUs = std::min(wakeUs, *t);
        if (const auto deviceDue = device_.NextDue()) {
            const auto left = static_cast<std::int32_t>(*deviceDue - now);
            wakeUs = std::min(
                wakeUs, left <= 0 ? us : (us / 1000 + static_cast<std::uint64_t>(left)) * 1000);
        }
        const std::uint64_t after = NowUs();
        if (wakeUs <= after) return;
        if (!run_.exactTiming) {
            pty_.Wait(wakeUs - after);
            return;
        }
        // Right after the device has spoken, the tool's next frame is near:
        // watch for it. Otherwise sleep until shortly before the next moment
        // and watch the clock from there.
        const bool listening = saidUs_ != 0 && out_.Empty() && after < saidUs_ + kListenUs;
        const std::uint64_t watchFrom =
            listening ? after : (wakeUs > kSpinUs ? wakeUs - kSpinUs : 0);
        const std::uint64_t watchTo = listening ? std::min(wakeUs, saidUs_ + kListenUs) : wakeUs;
        if (watchFrom > after) {
            pty_.Wait(watchFrom - after);
            return;
        }
        while (NowUs() < watchTo && !pty_.Wait(0)) {
        }
    }

    const isp::sim::RunOptions& run_;
    isp::sim::LineDevice& device_;
    isp::Trace& trace_;
    TraceOut& traceOut_;
    PtyLine& pty_;
    isp::sim::PortLink& link_;
    const std::chrono::steady_clock::time_point start_;
    isp::sim::LineThrottle in_, out_;
    std::uint32_t baud_ = 0;
    std::vector<std::uint8_t> heard_, said_;
    std::uint64_t saidUs_ = 0;    // when the device's last bytes went to the tool
    bool opening_ = false;        // the tool opened the line and may still set it up
    std::uint64_t openedUs_ = 0;  // when it opened it
    bool present_ = true;         // the device's port is there (it leaves while it restarts on USB)
};

// Settings that cannot be used: one line naming the fault, and the usage
// exit code (as isp's).
int UsageError(const std::string& message) {
    std::cerr << "isp-sim: " << message << "\n";
    return static_cast<int>(isp::kExitUsage);
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = isp::sim::ParseSimOptions(argc, argv);
    if (parsed.exitNow) return parsed.exitCode;
    if (!parsed.error.empty()) return UsageError(parsed.error);
    const isp::sim::RunOptions& run = parsed.run;
    isp::Trace trace;
    TraceOut traceOut(trace);
    if (run.verbose) traceOut.Start();
    std::string error;
    const auto device = MakeServedDevice(run, trace, error);
    if (!device) return UsageError(error);

    PtyLine pty;
    if (!pty.Open()) {
        std::cerr << "isp-sim: " << pty.Error() << "\n";
        return 1;
    }
    // With --link the port keeps one name while the device comes and goes.
    isp::sim::PortLink link(run.link);
    if (!run.link.empty()) {
        if (!link.Point(pty.Path(), error)) {
            std::cerr << "isp-sim: --link: " << error << "\n";
            return 2;
        }
        isp::sim::StopOnSignals();
    }
    // The first line: where to point the tool.
    std::cout << (run.link.empty() ? pty.Path() : run.link) << std::endl;

    LineServer server(run, *device, trace, traceOut, pty, link);
    if (const int failed = server.Serve(); failed != 0) return failed;
    // Let the tool read the last answer before the line goes away.
    if (!isp::sim::StopSignalled()) isp::SteadyClock().SleepMs(200);
    return 0;
}
