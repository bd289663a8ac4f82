// isp.exe: the program on Windows. With no arguments or a port it opens the
// window (its module, isp-window.dll, beside the program); --headless,
// --list, --ports, --help and --version run without a window and write to
// the console the program was started from. A run without a window loads no
// Qt library and shares its rules with the Linux program (headless_run).
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/builtin_resources.h"
#include "app/console.h"
#include "app/headless_ports.h"
#include "app/headless_run.h"
#include "app/terminal.h"
#include "common/clock.h"
#include "common/version.h"
#include "link/serial_port_list.h"
#include "link/serial_pump.h"
#include "link/win32_serial_backend.h"
#include "link/win32_text.h"
#include "session/command_line.h"
#ifdef ISP_WINDOW_MODULE
#include "app/window_module.h"
#endif
#ifdef ISP_SYSTEM_HID
#include "link/hid_backend_hidapi.h"
#endif

namespace {

// The arguments as the system holds them (UTF-16), in UTF-8, without the
// program name.
std::vector<std::string> Arguments() {
    std::vector<std::string> args;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return args;
    for (int i = 1; i < argc; ++i) args.push_back(isp::NarrowText(argv[i]));
    LocalFree(argv);
    return args;
}

std::string ExecutablePath() {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size()) return {};
    path.resize(n);
    return isp::NarrowText(path);
}

// `--ports`: the COM ports and what the system knows of them.
int ListPorts() {
    const auto lines = isp::PortLines(isp::ListSerialPorts());
    for (const auto& l : lines) std::printf("%s\n", l.c_str());
    if (lines.empty()) isp::PrintToStderr({"no COM ports found"});
    return 0;
}

int RunWithoutWindow(const isp::CommandLine& cl) {
    const std::string exe = ExecutablePath();
    const auto settings = isp::ReadSettings(std::filesystem::path(exe).parent_path().string());
    isp::SteadyClock clock;
    isp::Win32SerialBackend serial;
    isp::SerialPump pump(serial, clock);
#ifdef ISP_SYSTEM_HID
    // Raised by the HID reader threads; ends the idle wait.
    isp::WakeSignal hidWake;
    pump.SetWakeSignal(&hidWake);
    const std::unique_ptr<isp::HidBackend> hid = isp::MakeSystemHidBackend(clock, &hidWake);
#else
    const std::unique_ptr<isp::HidBackend> hid;
#endif
    isp::HeadlessPlatform platform{clock,
                                   pump,
                                   serial,
                                   exe,
                                   isp::BuiltinResource,
                                   true,
                                   isp::StdinIsTerminal(),
                                   isp::StdoutIsTerminal() && isp::ConsoleShowsColours(),
                                   std::string(isp::kToolVersion),
                                   hid.get()};
    platform.systemPorts = [] { return isp::ListSerialPorts(); };
    if (cl.list) return isp::ListCarriedPrograms(platform, cl, settings);
    return isp::RunHeadless(platform, cl, settings);
}

#ifdef ISP_WINDOW_MODULE
int RunWindow(const std::vector<std::string>& raw) {
    std::string error;
    const isp::WindowMainFunction window = isp::LoadWindowModule(error);
    if (window == nullptr) {
        isp::UseParentConsole();
        isp::PrintToStderr(
            {"cannot open the window: " + error + " (--headless runs on the console)"});
        return static_cast<int>(isp::kExitUsage);
    }
    // The module takes the arguments as a C program does: argv[0] the program.
    std::vector<std::string> args{ExecutablePath()};
    args.insert(args.end(), raw.begin(), raw.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return window(static_cast<int>(args.size()), argv.data());
}
#endif

}  // namespace

int main() {
    const std::vector<std::string> raw = Arguments();
    isp::CommandLine cl = isp::ParseCommandLine(raw);
#ifdef ISP_WINDOW_MODULE
    const bool window = !(cl.headless || cl.list || cl.ports || cl.help || cl.version);
#else
    const bool window = false;  // a build without Qt: every run is headless
    cl.headless = true;
#endif
    // The window writes nothing to a console; everything else, and a misused
    // command line, writes to the one the program was started from.
    if (!window || !cl.usageErrors.empty()) isp::UseParentConsole();
    if (const auto code = isp::AnswerBeforeStart(cl, isp::kToolVersionText, true)) return *code;
    if (cl.ports) return ListPorts();
#ifdef ISP_WINDOW_MODULE
    if (window) return RunWindow(raw);
#endif
    return RunWithoutWindow(cl);
}
