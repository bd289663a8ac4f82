// isp-sim: the virtual device on a pseudo-terminal.
//   isp-sim [options]            prints the port path, then serves the device
//   isp-sim --help               every option
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/hex_text.h"
#include "common/trace.h"
#include "sim/device.h"
#include "sim/line_throttle.h"
#include "tools/isp_sim_options.h"
#include "tools/isp_sim_pty.h"

namespace {

using isp::sim::PtyLine;
using isp::sim::VirtualDevice;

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
    isp::sim::LineThrottle in, out;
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
