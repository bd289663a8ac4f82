// The window: the program (app/main.cpp) loads this module when a run has a
// display, so that the graphical libraries are loaded only for the window.
#include <QApplication>
#include <QMessageBox>
#include <string>
#include <vector>

#include "app/dialogs/address_dialog.h"
#include "app/dialogs/choice_dialog.h"
#include "app/dialogs/expander_dialog.h"
#include "app/dialogs/port_dialog.h"
#include "app/headless_run.h"
#include "app/qt_program.h"
#include "app/qt_ui.h"
#include "app/session_record.h"
#include "app/tispform.h"
#include "app/window_module.h"
#include "common/settings.h"
#include "common/version.h"
#include "link/hid_link.h"
#include "session/command_line.h"
#include "session/driver.h"
#include "session/startup.h"

namespace {

// The USB HID devices of a run: the controller on the system's devices, its
// events served with the pending messages.
class UsbDevices {
  public:
    UsbDevices(isp::QtProgram& prog, isp::IspContext& ctx, const isp::CommandLine& cl)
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
    isp::QtProgram& prog_;
    isp::HidController controller_;
};

void Configure(isp::IspContext& ctx, const isp::CommandLine& cl,
               const isp::SettingsLoad& settings) {
    isp::Configure(ctx, cl, settings, QCoreApplication::applicationFilePath().toStdString(),
                   isp::QtResource);
}

int RunWindow(const isp::CommandLine& cl, const isp::SettingsLoad& settings, QApplication& app) {
    isp::QtProgram prog;
    // The windows, in their order of creation.
    isp::TispFORM form(&prog.portList);
    isp::TISP_RS portDialog(prog.portList, &form);
    isp::TISP_CH choiceDialog(&form);
    isp::TISP_ADR addressDialog(&form);
    isp::TISP_EXP expanderDialog(&form);
    portDialog.SetDoNotScanSource([&form] { return form.CBdonotscan->isChecked(); });
    portDialog.SetTypedPortSink(
        [&prog](const std::string& name) { return prog.offeredSerial.OfferTyped(name); });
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
    isp::SessionRecorder recorder(ui, std::string(isp::kToolVersion));
    if (!isp::OpenRecordFiles(cl, recorder)) return static_cast<int>(isp::kExitUsage);
    isp::IspContext ctx(prog.clock, prog.pump, recorder);
    ui.carriedPrograms = [&ctx] { return ctx.loader.LoadedNames; };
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
    if (!cl.args.empty() && !isp::kWindowsPortNames) {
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
    // The start-up's Program command is the window's own, after the words
    // of the command line it would not use are named, as without a window.
    hooks.programCommand = [&form, &ctx, &cl] {
        if (!isp::RefuseUnusedArguments(ctx, cl)) form.IprogramClick();
    };

    isp::RunStartup(ctx, cl.args, isp::kWindowsPortNames, hooks);
    if (!ctx.session.QuitRequested) app.exec();
    return static_cast<int>(isp::RunExitCode(ctx.ExitCode, recorder));
}

}  // namespace

extern "C" int IspWindowMain(int argc, char** argv) {
    std::vector<std::string> raw;
    for (int i = 1; i < argc; ++i) raw.emplace_back(argv[i]);
    const isp::CommandLine cl = isp::ParseCommandLine(raw);
    QApplication app(argc, argv);
    const auto settings = isp::ReadSettings(QCoreApplication::applicationDirPath().toStdString());
    return RunWindow(cl, settings, app);
}
