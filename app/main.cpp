// The program's start: settings, the firmware it carries, and the automatic
// session a production line asks for. A run without a window (--headless,
// --list, --ports) is served here with Qt Core alone; the window comes from
// its module (app/window_module.h), so that a production line's run never
// loads the graphical libraries.
#include <QCoreApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "app/headless_ports.h"
#include "app/headless_run.h"
#include "app/qt_program.h"
#include "app/terminal.h"
#include "app/window_module.h"
#include "common/settings.h"
#include "session/command_line.h"

namespace {

isp::HeadlessPlatform Platform(isp::QtProgram& prog) {
    return isp::HeadlessPlatform{prog.clock,
                                 prog.pump,
                                 prog.serial,
                                 QCoreApplication::applicationFilePath().toStdString(),
                                 isp::QtResource,
                                 isp::kWindowsPortNames,
                                 isp::StdinIsTerminal(),
                                 isp::StdoutIsTerminal(),
                                 ISP_VERSION,
                                 prog.hidBackend.get()};
}

// `--ports`: the serial ports and what the system knows of them.
int ListPorts() {
    const auto lines = isp::PortLines(isp::SystemPorts());
    for (const auto& l : lines) std::printf("%s\n", l.c_str());
    if (lines.empty()) isp::PrintToStderr({"no serial ports found"});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> raw;
    for (int i = 1; i < argc; ++i) raw.emplace_back(argv[i]);
    const isp::CommandLine cl = isp::ParseCommandLine(raw);
    if (const auto code = isp::AnswerBeforeStart(cl, ISP_VERSION, isp::kWindowsPortNames))
        return *code;

    if (cl.headless || cl.list || cl.ports) {
        QCoreApplication app(argc, argv);
        if (cl.ports) return ListPorts();
        const auto settings =
            isp::ReadSettings(QCoreApplication::applicationDirPath().toStdString());
        isp::QtProgram prog;
        isp::HeadlessPlatform platform = Platform(prog);
        if (cl.list) return isp::ListCarriedPrograms(platform, cl, settings);
        return isp::RunHeadless(platform, cl, settings);
    }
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
