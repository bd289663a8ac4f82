// isp.exe: the program on Windows without a window. Every run is headless
// (as `isp --headless` on Linux) and shares its rules through headless_run.
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/builtin_resources.h"
#include "app/headless_run.h"
#include "app/terminal.h"
#include "common/clock.h"
#include "common/version.h"
#include "link/serial_pump.h"
#include "link/win32_serial_backend.h"
#include "link/win32_text.h"
#include "session/command_line.h"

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

}  // namespace

int main() {
    isp::CommandLine cl = isp::ParseCommandLine(Arguments());
    cl.headless = true;  // this program has no window
    if (const auto code = isp::AnswerBeforeStart(cl, isp::kToolVersionText, true)) return *code;

    const std::string exe = ExecutablePath();
    const auto settings = isp::ReadSettings(std::filesystem::path(exe).parent_path().string());
    isp::SteadyClock clock;
    isp::Win32SerialBackend serial;
    isp::SerialPump pump(serial, clock);
    isp::HeadlessPlatform platform{clock,
                                   pump,
                                   serial,
                                   exe,
                                   isp::BuiltinResource,
                                   true,
                                   isp::StdinIsTerminal(),
                                   isp::StdoutIsTerminal(),
                                   std::string(isp::kToolVersion)};
    if (cl.list) return isp::ListCarriedPrograms(platform, cl, settings);
    return isp::RunHeadless(platform, cl, settings);
}
