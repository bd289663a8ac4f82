// The program's start: windows (or the terminal), settings, the firmware it
// carries, and the automatic session a production line asks for.
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/address_dialog.h"
#include "app/dialogs/choice_dialog.h"
#include "app/dialogs/expander_dialog.h"
#include "app/dialogs/info_dialog.h"
#include "app/dialogs/port_dialog.h"
#include "app/headless_ui.h"
#include "app/qt_pump.h"
#include "app/qt_ui.h"
#include "app/terminal.h"
#include "app/tispform.h"
#include "common/settings.h"
#include "link/qt_serial_backend.h"
#include "link/tzkrs.h"
#include "session/command_line.h"
#include "session/driver.h"
#include "session/startup.h"

namespace {

#ifdef _WIN32
constexpr bool kWindowsPortNames = true;
#else
constexpr bool kWindowsPortNames = false;
#endif

// Settings from isp.ini; every problem is named, and that key stays off.
isp::SettingsLoad ReadSettings(const std::string& exeDir) {
    const std::string path = isp::SettingsPath(exeDir, isp::SystemEnv);
    isp::SettingsLoad load = isp::LoadSettingsFile(path, isp::SystemEnv);
    if (!isp::SystemEnv("ISP_SETTINGS").empty() && !QFileInfo::exists(QString::fromStdString(path)))
        load.errors.push_back(path + ": settings file not found (named by ISP_SETTINGS)");
    return load;
}

// Everything the program owns, created once.
struct Program {
    isp::SteadyClock clock;
    isp::QtSerialBackend serial;
    isp::QtPump pump{serial, clock};
    isp::TZKRS portList{serial, clock, pump};
};

// The loader's view of the outside: this executable, its Qt resources, the
// positional arguments and the service marker.
void SetLoaderInputs(isp::IspContext& ctx, const isp::CommandLine& cl) {
    ctx.loaderInputs.executablePath = QCoreApplication::applicationFilePath().toStdString();
    ctx.loaderInputs.args = cl.args;
    ctx.loaderInputs.testModeMarker = isp::TestModeMarker(ctx.settings);
    ctx.loaderInputs.resources =
        [](std::string_view name) -> std::optional<std::vector<std::uint8_t>> {
        QFile f(QStringLiteral(":/data/") +
                QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        const QByteArray bytes = f.readAll();
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    };
}

void Configure(isp::IspContext& ctx, const isp::CommandLine& cl,
               const isp::SettingsLoad& settings) {
    ctx.settings = settings.settings;
    SetLoaderInputs(ctx, cl);
    ctx.cardAddressAnswer = cl.cardAddress;
    if (cl.verbose)
        ctx.trace.SetSink([](std::string_view l) {
            std::fprintf(stderr, "%.*s\n", static_cast<int>(l.size()), l.data());
        });
}

isp::StartupHooks Hooks(isp::IspContext& ctx, isp::TZKRS& ports) {
    isp::StartupHooks h;
    h.readFiles = [&ctx] {
        auto env = ctx.LoaderEnvironment();
        isp::ReadFiles(env);
    };
    h.openFirstProgram = [&ctx] {
        auto env = ctx.LoaderEnvironment();
        isp::OpenFile(env, "", 0);
        return isp::IsProgramLoaded(env);
    };
    h.programCommand = [&ctx] { isp::IprogramClick(ctx); };
    h.selectPort = [&ports](std::string_view name) { ports.SetSelected(name); };
    h.resetPortList = [&ports] { ports.Reset(); };
    return h;
}

// `--list`: the program lines of the carried payloads, one per line.
int ListPrograms(const isp::CommandLine& cl, const isp::SettingsLoad& settings) {
    Program prog;
    isp::HeadlessUi ui(stdout, nullptr, false, false);
    isp::IspContext ctx(prog.clock, prog.pump, ui);
    ctx.ports = &prog.portList;
    Configure(ctx, cl, settings);
    auto env = ctx.LoaderEnvironment();
    for (const auto& line : isp::ListPrograms(env)) std::printf("%s\n", line.c_str());
    return 0;
}

int RunHeadless(const isp::CommandLine& cl, const isp::SettingsLoad& settings) {
    for (const auto& e : settings.errors) std::fprintf(stderr, "isp: %s\n", e.c_str());
    Program prog;
    isp::HeadlessUi ui(stdout, stdin, isp::StdoutIsTerminal(), isp::StdinIsTerminal());
    isp::IspContext ctx(prog.clock, prog.pump, ui);
    ctx.ports = &prog.portList;
    Configure(ctx, cl, settings);
    prog.portList.ZKinit(0, 0, true, 0);
    ui.ZKclear();
    // No timer runs here: the keep-alive of the window's 500 ms timer has no
    // counterpart, and the session's own waits keep the device talking.
    isp::StartupHooks hooks = Hooks(ctx, prog.portList);
    bool programRan = false;
    hooks.programCommand = [&ctx, &programRan] {
        programRan = true;
        isp::IprogramClick(ctx);
    };
    isp::RunStartup(ctx, cl.args, kWindowsPortNames, hooks);
    // Without a port on the command line the one session asks for the port
    // on the terminal.
    if (!programRan && !ctx.session.QuitRequested) {
        auto env = ctx.LoaderEnvironment();
        if (isp::IsProgramLoaded(env)) isp::IprogramClick(ctx);
    }
    ui.Finish();
    return static_cast<int>(ctx.ExitCode);
}

int RunWindow(const isp::CommandLine& cl, const isp::SettingsLoad& settings, QApplication& app) {
    Program prog;
    // The windows, in their order of creation.
    isp::TispFORM form(&prog.portList);
    isp::TISP_RS portDialog(prog.portList, &form);
    isp::TISP_CH choiceDialog(&form);
    isp::TISP_ADR addressDialog(&form);
    isp::TISP_EXP expanderDialog(&form);
    isp::TISP_INFO infoDialog(&form);
    portDialog.SetDoNotScanSource([&form] { return form.CBdonotscan->isChecked(); });
    isp::QtUi ui(form);
    ui.chooser = [&choiceDialog](std::string_view caption, std::string_view question,
                                 const std::vector<isp::ChoiceLine>& lines) {
        return choiceDialog.Choose(caption, question, lines);
    };
    ui.portDialog = &portDialog;
    ui.addressDialog = &addressDialog;
    ui.ports = &prog.portList;
    isp::IspContext ctx(prog.clock, prog.pump, ui);
    form.SetContext(&ctx);
    ctx.ports = &prog.portList;
    Configure(ctx, cl, settings);
    form.Info1->ZKinit();
    form.Info1->SetFontPointSize(10);
    form.Info1->ZKclear();
    form.show();
    form.repaint();

    for (const auto& e : settings.errors)
        QMessageBox::warning(&form, QStringLiteral("ISP"), QString::fromStdString(e));

    isp::StartupHooks hooks = Hooks(ctx, prog.portList);
    hooks.setMainWindowEnabled = [&form](bool on) { form.setEnabled(on); };
    hooks.setApplicationEnabled = [&form](bool on) { form.setEnabled(on); };
    isp::TispFORM::Hooks formHooks;
    hooks.programCommand = [&ctx, &app] {
        isp::IprogramClick(ctx);
        if (ctx.session.QuitRequested) app.quit();
    };
    formHooks.programCommand = hooks.programCommand;
    formHooks.keepAlive = [&ctx] { isp::TimerTick(ctx); };
    formHooks.showInfo = [&infoDialog](const std::string& text) {
        infoDialog.SetText(text);
        infoDialog.exec();
    };
    form.SetHooks(formHooks);

    isp::RunStartup(ctx, cl.args, kWindowsPortNames, hooks);
    if (!ctx.session.QuitRequested) app.exec();
    return static_cast<int>(ctx.ExitCode);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> raw;
    for (int i = 1; i < argc; ++i) raw.emplace_back(argv[i]);
    const isp::CommandLine cl = isp::ParseCommandLine(raw);
    if (cl.help) {
        std::fputs(isp::UsageText().c_str(), stdout);
        return 0;
    }
    if (cl.version) {
        std::printf("isp %s\n", ISP_VERSION);
        return 0;
    }
    for (const auto& o : cl.unknownOptions)
        std::fprintf(stderr, "isp: unknown option %s (ignored)\n", o.c_str());
    for (const auto& e : cl.errors) std::fprintf(stderr, "isp: %s (ignored)\n", e.c_str());

    if (cl.headless || cl.list) {
        QCoreApplication app(argc, argv);
        const auto settings = ReadSettings(QCoreApplication::applicationDirPath().toStdString());
        if (cl.list) return ListPrograms(cl, settings);
        return RunHeadless(cl, settings);
    }
    QApplication app(argc, argv);
    const auto settings = ReadSettings(QCoreApplication::applicationDirPath().toStdString());
    return RunWindow(cl, settings, app);
}
