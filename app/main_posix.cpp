// The program's start on Linux: settings, the firmware it carries, and the
// automatic session a production line asks for. A run without a window
// (--headless, --list, --ports) is served here without any toolkit: the
// serial ports through termios, the USB HID devices through hidapi, and the
// built-in loader image compiled in. The window comes from its module
// (app/window_module.h), so that a production line's run loads neither Qt
// nor the graphical libraries and starts in a few milliseconds.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/builtin_resources.h"
#include "app/headless_ports.h"
#include "app/headless_run.h"
#include "app/headless_signals.h"
#include "app/terminal.h"
#include "app/window_module.h"
#include "common/clock.h"
#include "common/settings.h"
#include "common/version.h"
#include "link/hid_backend_hidapi.h"
#include "link/posix_serial_backend.h"
#include "link/serial_port_list.h"
#include "link/serial_pump.h"
#include "session/command_line.h"

namespace {

// The running executable, whose appended payloads are the firmware carried;
// argv[0] where the system does not say.
std::string ExecutablePath(const char* argv0) {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && !exe.empty()) return exe.string();
    const std::filesystem::path given = std::filesystem::absolute(argv0 ? argv0 : "", ec);
    return ec ? std::string() : given.lexically_normal().string();
}

// `--ports`: the serial ports and what the system knows of them.
int ListPorts() {
    const auto lines = isp::PortLines(isp::ListSerialPorts());
    for (const auto& l : lines) std::printf("%s\n", l.c_str());
    if (lines.empty()) isp::PrintToStderr({"no serial ports found"});
    return 0;
}

int RunWithoutWindow(const isp::CommandLine& cl, const char* argv0) {
    const std::string exe = ExecutablePath(argv0);
    const auto settings = isp::ReadSettings(std::filesystem::path(exe).parent_path().string());
    isp::SteadyClock clock;
    isp::PosixSerialBackend serial;
    // The HID reader threads end the idle wait when a report arrives.
    isp::WakeSignal hidWake;
    isp::SerialPump pump(serial, clock);
    pump.SetWakeSignal(&hidWake);
    const std::unique_ptr<isp::HidBackend> hid = isp::MakeSystemHidBackend(clock, &hidWake);
    isp::HeadlessPlatform platform{clock,
                                   pump,
                                   serial,
                                   exe,
                                   isp::BuiltinResource,
                                   false,
                                   isp::StdinIsTerminal(),
                                   isp::StdoutIsTerminal(),
                                   std::string(isp::kToolVersion),
                                   hid.get()};
    platform.stdoutColumns = isp::StdoutColumns();
    platform.systemPorts = [] { return isp::ListSerialPorts(); };
    if (cl.list) return isp::ListCarriedPrograms(platform, cl, settings);
    return isp::RunHeadless(platform, cl, settings);
}

}  // namespace

int main(int argc, char** argv) {
    isp::IgnoreBrokenPipes();
    std::vector<std::string> raw;
    for (int i = 1; i < argc; ++i) raw.emplace_back(argv[i]);
    const isp::CommandLine cl = isp::ParseCommandLine(raw);
    if (const auto code = isp::AnswerBeforeStart(cl, isp::kToolVersionText, false)) return *code;

    if (cl.ports) return ListPorts();
    if (cl.headless || cl.list) return RunWithoutWindow(cl, argc > 0 ? argv[0] : nullptr);
    if (!isp::DisplayAvailable()) {
        isp::PrintToStderr({"no display for the window (--headless runs on the terminal)"});
        return static_cast<int>(isp::kExitUsage);
    }
    std::string error;
    const isp::WindowMainFunction window = isp::LoadWindowModule(error);
    if (window == nullptr) {
        isp::PrintToStderr(
            {"cannot open the window: " + error + " (--headless runs on the terminal)"});
        return static_cast<int>(isp::kExitUsage);
    }
    return window(argc, argv);
}
