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

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = isp::sim::ParseSimOptions(argc, argv);
    if (parsed.exitNow) return parsed.exitCode;
    if (!parsed.error.empty()) {
        std::cerr << "isp-sim: " << parsed.error << "\n";
        return 2;
    }
    const isp::sim::RunOptions& run = parsed.run;
    // Trace lines gather here and go out in one write when the line is about
    // to wait, never between hearing a frame and answering it.
    std::string traced;
    const auto flushTrace = [&traced] {
        if (traced.empty()) return;
        std::cerr.write(traced.data(), static_cast<std::streamsize>(traced.size()));
        std::cerr.flush();
        traced.clear();
    };
    isp::Trace trace;
    if (run.verbose)
        trace.SetSink([&traced](std::string_view s) {
            traced += "isp-sim: ";
            traced += s;
            traced += '\n';
        });
    // One device, or a panel with its expanders.
    std::unique_ptr<isp::sim::LineDevice> served;
    if (run.expanders.empty()) {
        auto one = isp::sim::MakeDevice(run.device);
        if (!one->Ok()) {
            std::cerr << "isp-sim: " << one->Error() << "\n";
            return 2;
        }
        one->SetTrace(&trace);
        served = std::move(one);
    } else {
        std::string error;
        auto config = isp::sim::BusConfigOf(run, error);
        if (!config) {
            std::cerr << "isp-sim: " << error << "\n";
            return 2;
        }
        auto bus = std::make_unique<isp::sim::ExpanderBus>(std::move(*config));
        if (!bus->Ok()) {
            std::cerr << "isp-sim: " << bus->Error() << "\n";
            return 2;
        }
        bus->SetTrace(&trace);
        served = std::move(bus);
    }
    isp::sim::LineDevice& device = *served;

    PtyLine pty;
    if (!pty.Open()) {
        std::cerr << "isp-sim: " << pty.Error() << "\n";
        return 1;
    }
    // With --link the port keeps one name while the device comes and goes.
    isp::sim::PortLink link(run.link);
    if (!run.link.empty()) {
        std::string error;
        if (!link.Point(pty.Path(), error)) {
            std::cerr << "isp-sim: --link: " << error << "\n";
            return 2;
        }
        isp::sim::StopOnSignals();
    }
    // The first line: where to point the tool.
    std::cout << (run.link.empty() ? pty.Path() : run.link) << std::endl;

    // One steady microsecond count drives the line; the device's millisecond
    // tick is taken from the same reading.
    const auto start = std::chrono::steady_clock::now();
    const auto nowUs = [start] {
        const auto d = std::chrono::steady_clock::now() - start;
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    };
    isp::sim::LineThrottle in, out;
    std::uint32_t baud = 0;
    std::vector<std::uint8_t> heard, said;
    std::uint64_t saidUs = 0;    // when the device's last bytes went to the tool
    bool opening = false;        // the tool opened the line and may still set it up
    std::uint64_t openedUs = 0;  // when it opened it
    const auto switchSpeed = [&](std::uint32_t b, std::uint32_t now) {
        baud = b;
        trace.Line("tool's line speed " + std::to_string(b));
        device.LineSpeed(b, now);
    };
    bool present = true;  // the device's port is there (it leaves while it restarts on USB)
    for (;;) {
        if (isp::sim::StopSignalled()) break;
        const std::uint64_t us = nowUs();
        const auto now = static_cast<std::uint32_t>(us / 1000);
        // A USB serial module that restarts takes its port away, and comes
        // back on a fresh pseudo-terminal under the same name.
        if (!run.link.empty() && device.PortPresent(now) != present) {
            present = !present;
            if (!present) {
                trace.Line("the device left the USB bus: " + run.link + " removed");
                link.Remove();
                pty.Close();
                opening = false;
            } else {
                std::string error;
                if (!pty.Open() || !link.Point(pty.Path(), error)) {
                    flushTrace();
                    std::cerr << "isp-sim: " << (error.empty() ? pty.Error() : error) << "\n";
                    return 1;
                }
                trace.Line("the device is back on the USB bus: " + run.link + " -> " + pty.Path());
            }
        }
        if (!present) {
            // Nobody hears what it says while it is away.
            said.clear();
            device.Collect(now, said);
            flushTrace();
            isp::SteadyClock().SleepMs(kAwayPollMs);
            continue;
        }
        // Answers already due go out first, ready since the millisecond
        // they fell due.
        std::uint64_t dueUs = us;
        if (const auto d = device.NextDue()) {
            const auto late = static_cast<std::int32_t>(now - *d);
            if (late >= 0) dueUs = (us / 1000 - static_cast<std::uint64_t>(late)) * 1000;
        }
        said.clear();
        device.Collect(now, said);
        if (run.baudThrottle) out.Add(said, dueUs, baud);

        heard.clear();
        pty.TakeEvents();
        if (pty.Opened()) {
            pty.ClearOpened();
            opening = true;
            openedUs = us;
        }
        pty.Read(heard);
        // The line as the tool has set it up. An opening counts once the
        // tool has had the moment it needs to set the speed (or has already
        // written); while the tool does not hold the line, its settings are
        // the ones a close put back, and nobody listens.
        std::uint32_t setUp = 0;  // 0: nothing new
        if (const std::uint32_t b = pty.Baud(); b != 0 && pty.ToolHolds()) {
            if (opening && (!heard.empty() || us - openedUs >= kSetUpUs)) {
                setUp = b;
                opening = false;
            } else if (!opening && b != baud) {
                setUp = b;
            }
        }
        if (!pty.ToolHolds()) opening = false;
        // A pseudo-terminal carries no timing: when the tool has both written
        // and reopened the line at another speed since the last look, its
        // bytes may belong to either speed. They are heard at the one the
        // device listens at (the new speed for a request sent after a speed
        // switch; the old one for a phrase sent before the tool turned to
        // listen elsewhere). The speed is read after the bytes, so a byte
        // written after a reopen always sees the new speed here.
        if (setUp != 0 && (heard.empty() || device.DeviceBaud() == setUp)) {
            switchSpeed(setUp, now);
            setUp = 0;
        }
        // The device hears a byte once it has crossed the line, and an
        // instant answer is ready at that moment, not when this loop woke
        // (which is later by the system's wake-up latency).
        std::uint64_t heardUs = us;
        if (run.baudThrottle) {
            in.Add(heard, us, baud);
            heard.clear();
            heardUs = in.Take(us, heard).value_or(us);
        }
        TraceBytes(trace, "rx", heard);
        device.Hear(heard, static_cast<std::uint32_t>(heardUs / 1000));

        const std::size_t before = said.size();
        device.Collect(now, said);
        if (run.baudThrottle) {
            out.Add(std::span(said).subspan(before), heardUs, baud);
            said.clear();
            out.Take(us, said);
        }
        TraceBytes(trace, "tx", said);
        pty.Write(said);
        if (!said.empty()) saidUs = nowUs();

        // Otherwise the new set-up counts from here: what the tool wrote
        // before it reopened the line (a switch command, a phrase) was heard
        // above at the old speed.
        if (setUp != 0) switchSpeed(setUp, now);
        const auto deviceDue = device.NextDue();
        const bool idle = in.Empty() && out.Empty() && !deviceDue;
        if (run.once && device.Finished() && idle) break;
        flushTrace();
        // Sleep until the tool writes or the next byte is due, whichever
        // comes first: a byte crossing the line, or the device's next
        // answer (due when its millisecond tick reaches it).
        std::uint64_t wakeUs = us + kIdleWaitUs;
        if (opening) wakeUs = std::min(wakeUs, openedUs + kSetUpUs);
        if (const auto t = in.NextDueUs()) wakeUs = std::min(wakeUs, *t);
        if (const auto t = out.NextDueUs()) wakeUs = std::min(wakeUs, *t);
        if (deviceDue) {
            const auto left = static_cast<std::int32_t>(*deviceDue - now);
            wakeUs = std::min(
                wakeUs, left <= 0 ? us : (us / 1000 + static_cast<std::uint64_t>(left)) * 1000);
        }
        const std::uint64_t after = nowUs();
        if (wakeUs <= after) continue;
        if (!run.exactTiming) {
            pty.Wait(wakeUs - after);
            continue;
        }
        // Right after the device has spoken, the tool's next frame is near:
        // watch for it. Otherwise sleep until shortly before the next moment
        // and watch the clock from there.
        const bool listening = saidUs != 0 && out.Empty() && after < saidUs + kListenUs;
        const std::uint64_t watchFrom =
            listening ? after : (wakeUs > kSpinUs ? wakeUs - kSpinUs : 0);
        const std::uint64_t watchTo = listening ? std::min(wakeUs, saidUs + kListenUs) : wakeUs;
        if (watchFrom > after) {
            pty.Wait(watchFrom - after);
            continue;
        }
        while (nowUs() < watchTo && !pty.Wait(0)) {
        }
    }
    flushTrace();
    // Let the tool read the last answer before the line goes away.
    if (!isp::sim::StopSignalled()) isp::SteadyClock().SleepMs(200);
    return 0;
}
