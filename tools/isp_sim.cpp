// isp-sim: the virtual device on a pseudo-terminal.
//   isp-sim [options]            prints the port path, then serves the device
//   isp-sim --help               every option
#include <cstdio>
#include <deque>
#include <iostream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/hex_text.h"
#include "common/trace.h"
#include "sim/device.h"
#include "tools/isp_sim_options.h"
#include "tools/isp_sim_pty.h"

namespace {

using isp::sim::PtyLine;
using isp::sim::VirtualDevice;

// Bytes held back so that they move no faster than the line speed.
class Throttle {
  public:
    // Queues bytes that became ready at `now`.
    void Add(std::span<const std::uint8_t> bytes, std::uint32_t now, std::uint32_t baud) {
        for (const std::uint8_t b : bytes) {
            // 10 bits per byte (start, 8 data, stop), in microseconds.
            const std::uint64_t us = baud == 0 ? 0 : 10'000'000ull / baud;
            const std::uint64_t start = std::max<std::uint64_t>(lastUs_, std::uint64_t{now} * 1000);
            lastUs_ = start + us;
            queue_.push_back({lastUs_, b});
        }
    }
    // Bytes whose line time has passed by `now`.
    void Take(std::uint32_t now, std::vector<std::uint8_t>& out) {
        while (!queue_.empty() && queue_.front().doneUs <= std::uint64_t{now} * 1000) {
            out.push_back(queue_.front().byte);
            queue_.pop_front();
        }
    }
    bool Empty() const { return queue_.empty(); }

  private:
    struct Item {
        std::uint64_t doneUs;
        std::uint8_t byte;
    };
    std::deque<Item> queue_;
    std::uint64_t lastUs_ = 0;
};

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
    isp::sim::PhraseEntryDevice device(run.device);
    if (!device.Ok()) {
        std::cerr << "isp-sim: " << device.Error() << "\n";
        return 2;
    }
    isp::Trace trace;
    if (run.verbose)
        trace.SetSink([](std::string_view s) { std::cerr << "isp-sim: " << s << "\n"; });
    device.SetTrace(&trace);

    PtyLine pty;
    if (!pty.Open()) {
        std::cerr << "isp-sim: " << pty.Error() << "\n";
        return 1;
    }
    std::cout << pty.Path() << std::endl;  // the first line: where to point the tool

    isp::SteadyClock clock;
    Throttle in, out;
    std::uint32_t baud = 0;
    std::vector<std::uint8_t> heard, said, due;
    for (;;) {
        const std::uint32_t now = clock.TickMs();
        if (const std::uint32_t b = pty.Baud(); b != baud) {
            baud = b;
            trace.Line("tool's line speed " + std::to_string(b));
            device.LineSpeed(b, now);
        }
        heard.clear();
        pty.Read(heard);
        if (run.baudThrottle) {
            in.Add(heard, now, baud);
            heard.clear();
            in.Take(now, heard);
        }
        TraceBytes(trace, "rx", heard);
        device.Hear(heard, now);

        said.clear();
        device.Collect(now, said);
        if (run.baudThrottle) {
            out.Add(said, now, baud);
            said.clear();
            out.Take(now, said);
        }
        TraceBytes(trace, "tx", said);
        pty.Write(said);

        const bool idle = in.Empty() && out.Empty() && !device.NextDue();
        if (run.once && device.CurrentMode() == VirtualDevice::Mode::Finished && idle) break;
        std::uint32_t wait = 20;
        if (!idle) wait = 1;
        if (const auto next = device.NextDue(); next && !run.baudThrottle) {
            const auto left = static_cast<std::int32_t>(*next - now);
            wait = left <= 0 ? 0 : std::min<std::uint32_t>(wait, static_cast<std::uint32_t>(left));
        }
        pty.Wait(wait);
    }
    // Let the tool read the last answer before the line goes away.
    clock.SleepMs(200);
    return 0;
}
