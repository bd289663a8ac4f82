// The program's start: windows (or the terminal), settings, the firmware it
// carries, and the automatic session a production line asks for.
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/address_dialog.h"
#include "app/dialogs/choice_dialog.h"
#include "app/dialogs/expander_dialog.h"
#include "app/dialogs/port_dialog.h"
#include "app/headless_ports.h"
#include "app/headless_run.h"
#include "app/offered_ports.h"
#include "app/qt_pump.h"
#include "app/qt_ui.h"
#include "app/session_record.h"
#include "app/terminal.h"
#include "app/tispform.h"
#include "common/settings.h"
#include "firmware/catalogue.h"
#ifdef ISP_SYSTEM_HID
#include "link/hid_backend_hidapi.h"
#endif
#include "link/hid_link.h"
#include "link/qt_serial_backend.h"
#include "link/serial_trace.h"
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

// A platform without a HID back end: no USB device is ever listed.
class NoHid final : public isp::HidBackend {
  public:
    std::vector<isp::HidDeviceInfo> Enumerate() override { return {}; }
    isp::HidHandle Open(const std::string&, std::size_t) override { return 0; }
    void Close(isp::HidHandle) override {}
    std::size_t OutputReportLength(isp::HidHandle) override { return 0; }
    isp::HidWriteResult Write(isp::HidHandle, std::span<const std::uint8_t>) override {
        return {false, 0, "no USB HID support on this platform"};
    }
    void Deliver(isp::HidEvents&) override {}
};

std::unique_ptr<isp::HidBackend> SystemHid(isp::Clock& clock) {
#ifdef ISP_SYSTEM_HID
    return isp::MakeSystemHidBackend(clock);
#else
    (void)clock;
    return std::make_unique<NoHid>();
#endif
}

// Everything the program owns, created once.
struct Program {
    isp::SteadyClock clock;
    isp::QtSerialBackend serial;
    // The window's port list also offers a device path from the command line.
    isp::OfferedPortsBackend offeredSerial{serial};
    isp::QtPump pump{serial, clock};
    isp::TZKRS portList{offeredSerial, clock, pump};
    std::unique_ptr<isp::HidBackend> hidBackend = SystemHid(clock);
};

// The USB HID devices of a run: the controller on the system's devices, its
// events served with the pending messages.
class UsbDevices {
  public:
    UsbDevices(Program& prog, isp::IspContext& ctx, const isp::CommandLine& cl)
        : prog_(prog), controller_(*prog.hidBackend, ctx.session, ctx.link, ctx.ui, ctx.trace) {
        controller_.SetVendorId(ctx.settings.usbVendorId);
        controller_.SetWantedSerial(cl.usbSerial);
        ctx.UseHid(controller_);
        prog_.pump.onMessages = [this] { controller_.Poll(); };
    }
    ~UsbDevices() { prog_.pump.onMessages = nullptr; }
    UsbDevices(const UsbDevices&) = delete;
    UsbDevices& operator=(const UsbDevices&) = delete;
    isp::HidController& Controller() { return controller_; }

  private:
    Program& prog_;
    isp::HidController controller_;
};

// The built-in resources: the Qt resources under ":/data/".
std::optional<std::vector<std::uint8_t>> QtResource(std::string_view name) {
    QFile f(QStringLiteral(":/data/") +
            QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = f.readAll();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

void Configure(isp::IspContext& ctx, const isp::CommandLine& cl,
               const isp::SettingsLoad& settings) {
    isp::Configure(ctx, cl, settings, QCoreApplication::applicationFilePath().toStdString(),
                   QtResource);
}

isp::HeadlessPlatform Platform(Program& prog) {
    return isp::HeadlessPlatform{prog.clock,
                                 prog.pump,
                                 prog.serial,
                                 QCoreApplication::applicationFilePath().toStdString(),
                                 QtResource,
                                 kWindowsPortNames,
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

int RunWindow(const isp::CommandLine& cl, const isp::SettingsLoad& settings, QApplication& app) {
    Program prog;
    // The windows, in their order of creation.
    isp::TispFORM form(&prog.portList);
    isp::TISP_RS portDialog(prog.portList, &form);
    isp::TISP_CH choiceDialog(&form);
    isp::TISP_ADR addressDialog(&form);
    isp::TISP_EXP expanderDialog(&form);
    portDialog.SetDoNotScanSource([&form] { return form.CBdonotscan->isChecked(); });
    isp::QtUi ui(form);
    ui.chooser = [&choiceDialog](std::string_view caption, std::string_view question,
                                 const std::vector<isp::ChoiceLine>& lines) {
        return choiceDialog.Choose(caption, question, lines);
    };
    ui.portDialog = &portDialog;
    ui.addressDialog = &addressDialog;
    ui.expanderDialog = &expanderDialog;
    ui.expanderPreset = cl.expanders;
    ui.ports = &prog.portList;
    isp::SessionRecorder recorder(ui, ISP_VERSION);
    if (!isp::OpenRecordFiles(cl, recorder)) return static_cast<int>(isp::kExitUsage);
    isp::IspContext ctx(prog.clock, prog.pump, recorder);
    form.SetContext(&ctx);
    ctx.ports = &prog.portList;
    Configure(ctx, cl, settings);
    UsbDevices usb(prog, ctx, cl);
    form.Info1->ZKinit();
    form.Info1->SetFontPointSize(10);
    form.Info1->ZKclear();
    form.show();
    form.repaint();

    for (const auto& e : settings.errors)
        QMessageBox::warning(&form, QStringLiteral("ISP"), QString::fromStdString(e));

    // A device path on the command line (a pseudo-terminal, say) is not in
    // the system's list: the port dialog offers it again for the next session.
    if (!cl.args.empty() && !kWindowsPortNames) {
        const isp::CommandLinePort port = isp::PortFromArgument(cl.args.front(), false);
        if (port.valid && cl.args.front().front() == '/') prog.offeredSerial.AlsoOffer(port.name);
    }
    isp::StartupHooks hooks = isp::Hooks(ctx, prog.portList);
    // The device list is built once the first program names the device.
    hooks.openFirstProgram = [open = hooks.openFirstProgram, &usb] {
        const bool loaded = open();
        usb.Controller().HIDChange();
        return loaded;
    };
    hooks.setMainWindowEnabled = [&form](bool on) { form.setEnabled(on); };
    hooks.setApplicationEnabled = [&form](bool on) { form.setEnabled(on); };
    // The window's Program command, recorded for --log and --report; an
    // automatic run that is over ends the program.
    isp::TispFORM::Hooks formHooks;
    formHooks.programCommand = [&ctx, &recorder] {
        isp::RecordedProgramCommand(ctx, recorder);
        if (ctx.session.QuitRequested) QCoreApplication::quit();
    };
    form.SetHooks(formHooks);
    // The start-up's Program command is the window's own.
    hooks.programCommand = [&form] { form.IprogramClick(); };

    isp::RunStartup(ctx, cl.args, kWindowsPortNames, hooks);
    if (!ctx.session.QuitRequested) app.exec();
    return static_cast<int>(ctx.ExitCode);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> raw;
    for (int i = 1; i < argc; ++i) raw.emplace_back(argv[i]);
    const isp::CommandLine cl = isp::ParseCommandLine(raw);
    if (const auto code = isp::AnswerBeforeStart(cl, ISP_VERSION, kWindowsPortNames)) return *code;

    if (cl.headless || cl.list || cl.ports) {
        QCoreApplication app(argc, argv);
        if (cl.ports) return ListPorts();
        const auto settings =
            isp::ReadSettings(QCoreApplication::applicationDirPath().toStdString());
        Program prog;
        isp::HeadlessPlatform platform = Platform(prog);
        if (cl.list) return isp::ListCarriedPrograms(platform, cl, settings);
        return isp::RunHeadless(platform, cl, settings);
    }
    if (!isp::DisplayAvailable()) {
        isp::PrintToStderr({"no display for the window (--headless runs on the terminal)"});
        return static_cast<int>(isp::kExitUsage);
    }
    QApplication app(argc, argv);
    const auto settings = isp::ReadSettings(QCoreApplication::applicationDirPath().toStdString());
    return RunWindow(cl, settings, app);
}
