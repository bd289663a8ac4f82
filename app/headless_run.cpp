#include "app/headless_run.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/headless_outcome.h"
#include "app/headless_port_reason.h"
#include "app/headless_signals.h"
#include "app/headless_ui.h"
#include "app/session_record.h"
#include "common/short_string.h"
#include "firmware/catalogue.h"
#include "firmware/version_tag.h"
#include "link/hid_link.h"
#include "link/serial_trace.h"
#include "link/tzkrs.h"
#include "session/driver.h"
#include "session/loader.h"
#include "session/unused_arguments.h"

namespace isp {

namespace {

// The pump of a run without a window: the USB devices' events (arrivals,
// removals, reports) are served with the pending messages.
class HidPollingPump final : public Pump {
  public:
    explicit HidPollingPump(Pump& inner) : inner_(inner) {}
    void SetController(HidController* c) { controller_ = c; }
    void ProcessMessages() override {
        inner_.ProcessMessages();
        if (controller_) controller_->Poll();
    }
    bool WaitForInputUs(std::uint32_t maxUs) override { return inner_.WaitForInputUs(maxUs); }

  private:
    Pump& inner_;
    HidController* controller_ = nullptr;
};

}  // namespace

void PersonWaitPump::ProcessMessages() {
    inner_.ProcessMessages();
    const auto since = ui_.PersonWaitSince();
    if (ctx_ == nullptr || limitMs_ == 0 || !since) return;
    if (ctx_->clock.TickMs() - *since < limitMs_) return;
    // As Stop: no other program is tried on a device nobody attends.
    StopAtLimit(ctx_->session, "nobody acted on the device within --person-wait " +
                                   std::to_string(limitMs_ / 1000) + " s");
    ctx_->session.UserAborted = true;
}

std::optional<int> AnswerBeforeStart(const CommandLine& cl, std::string_view version,
                                     bool windowsPortNames) {
    if (cl.help) {
        std::fputs(UsageText(windowsPortNames).c_str(), stdout);
        return 0;
    }
    if (cl.version) {
        std::printf("isp %.*s\n", static_cast<int>(version.size()), version.data());
        return 0;
    }
    // A production line learns of a misspelt option before anything starts.
    const std::vector<std::string> errors =
        cl.headless ? HeadlessUsageErrors(cl, windowsPortNames) : cl.usageErrors;
    if (!errors.empty()) {
        PrintToStderr(errors);
        return static_cast<int>(kExitUsage);
    }
    return std::nullopt;
}

SettingsLoad ReadSettings(const std::string& exeDir) {
    // After isp.ini beside the program: the settings its installed tree
    // ships (relative to the program), then the machine's.
    std::vector<std::string> laterPlaces;
#ifdef ISP_INSTALLED_SETTINGS
    laterPlaces.emplace_back(ISP_INSTALLED_SETTINGS);
#endif
#ifdef ISP_SYSTEM_SETTINGS
    laterPlaces.emplace_back(ISP_SYSTEM_SETTINGS);
#endif
    const std::string path = SettingsPath(exeDir, SystemEnv, laterPlaces, RegularFileExists);
    SettingsLoad load = LoadSettingsFile(path, SystemEnv);
    std::error_code ec;
    if (!SystemEnv("ISP_SETTINGS").empty() && !std::filesystem::exists(path, ec))
        load.errors.push_back(path + ": settings file not found (named by ISP_SETTINGS)");
    return load;
}

void Configure(
    IspContext& ctx, const CommandLine& cl, const SettingsLoad& settings,
    const std::string& executablePath,
    std::function<std::optional<std::vector<std::uint8_t>>(std::string_view)> resources) {
    ctx.settings = settings.settings;
    ctx.loaderInputs.executablePath = executablePath;
    ctx.loaderInputs.args = cl.args;
    ctx.loaderInputs.testModeMarker = TestModeMarker(ctx.settings);
    ctx.loaderInputs.resources = std::move(resources);
    ctx.cardAddressAnswer = cl.cardAddress;
    if (cl.verbose)
        std::fprintf(
            stderr, "isp: settings: %s\n",
            settings.path.empty() ? "no settings file, the defaults" : settings.path.c_str());
    if (cl.verbose)
        ctx.trace.SetSink(
            [&clock = ctx.clock](std::string_view l) { TraceToStderr(clock.TickMs(), l); });
}

void TraceToStderr(std::uint32_t ms, std::string_view l) {
    std::fprintf(stderr, "%6u.%03u %.*s\n", ms / 1000, ms % 1000, static_cast<int>(l.size()),
                 l.data());
}

void PrintToStderr(const std::vector<std::string>& lines) {
    for (const auto& l : lines) std::fprintf(stderr, "isp: %s\n", l.c_str());
}

void PrintMissingExpanders(const std::vector<std::uint16_t>& missing) {
    for (const std::uint16_t a : missing)
        std::fprintf(stderr, "isp: --expanders: no expander that can be updated at 0x%04X\n",
                     static_cast<unsigned>(a));
}

bool OpenRecordFiles(const CommandLine& cl, SessionRecorder& recorder) {
    std::string error;
    if (!cl.logFile.empty() && !recorder.OpenLog(cl.logFile, error)) {
        PrintToStderr({"--log: " + error});
        return false;
    }
    if (!cl.reportFile.empty() && !recorder.OpenReport(cl.reportFile, error)) {
        PrintToStderr({"--report: " + error});
        return false;
    }
    return true;
}

ArgumentFacts ArgumentFactsOf(const IspContext& ctx, const CommandLine& cl) {
    ArgumentFacts f;
    f.args = cl.args;
    f.restoreDefaults = ctx.session.RestoreDefaults;
    // With several programs the device that answers picks one.
    if (ctx.session.ProgramList.size() == 1 && ctx.session.DeviceCode != 0) {
        std::uint16_t code = ctx.session.DeviceCode;
        f.deviceCode = code;
        f.deviceName = DeviceDisplayName(code);
        f.fileVersion = std::string(ctx.loader.FileVersion.view());
        f.fileVersionText = RightTrim(RecordText(ctx.loader.FileVersion));
    }
    f.serviceMarker = ctx.loaderInputs.testModeMarker;
    return f;
}

bool RefuseUnusedArguments(IspContext& ctx, const CommandLine& cl) {
    const auto unused = UnusedArguments(ArgumentFactsOf(ctx, cl));
    PrintToStderr(unused);
    if (unused.empty() || !ctx.session.AutoMode) return false;
    PrintToStderr({"nothing done: an automatic run takes no word it would not use"});
    ctx.ExitCode = kExitUsage;
    ctx.session.QuitRequested = true;
    return true;
}

std::uint32_t UnattendedExitCode(std::uint32_t code, const SessionState& s,
                                 bool cardAddressNotGiven) {
    if (code != 0) return code;
    // A card address nobody can give: the command line lacks it.
    if (cardAddressNotGiven) return kExitUsage;
    // A limit ended the session before its entry began (no USB device came,
    // nobody power-cycled the device): the device was never reached.
    if (!s.LimitCause.empty()) return kExitNoIspMode;
    return code;
}

void RecordedProgramCommand(IspContext& ctx, SessionRecorder& recorder, bool canAsk) {
    recorder.ProgramStarted(ctx);
    IprogramClick(ctx);
    // A production line must not take the session's 0 for "nothing to do"
    // when the run could not do what it was started for.
    ctx.ExitCode =
        UnattendedExitCode(ctx.ExitCode, ctx.session, !canAsk && recorder.CardAddressNotGiven());
    recorder.ProgramEnded(ctx);
}

StartupHooks Hooks(IspContext& ctx, TZKRS& ports) {
    StartupHooks h;
    h.readFiles = [&ctx] {
        auto env = ctx.LoaderEnvironment();
        ReadFiles(env);
    };
    h.openFirstProgram = [&ctx] {
        auto env = ctx.LoaderEnvironment();
        OpenFile(env, "", 0);
        return IsProgramLoaded(env);
    };
    h.programCommand = [&ctx] { IprogramClick(ctx); };
    h.selectPort = [&ports](std::string_view name) { ports.SetSelected(name); };
    h.resetPortList = [&ports] { ports.Reset(); };
    return h;
}

namespace {

// A program line of the scan; a program that names no device leaves its
// line empty after the number.
std::string ListedProgramLine(const std::string& line) {
    const auto colon = line.find(':');
    if (colon == std::string::npos || line.find_first_not_of(' ', colon + 1) != std::string::npos)
        return line;
    return line.substr(0, colon + 1) + " ??? (the program names no device)";
}

}  // namespace

int ListCarriedPrograms(HeadlessPlatform& platform, const CommandLine& cl,
                        const SettingsLoad& settings) {
    TZKRS portList{platform.serial, platform.clock, platform.pump};
    HeadlessUi ui(stdout, nullptr, false, false, platform.clock);
    IspContext ctx(platform.clock, platform.pump, ui);
    ctx.ports = &portList;
    Configure(ctx, cl, settings, platform.executablePath, platform.resources);
    // A listing asks nobody: a program whose tag names no device is listed
    // as such, not met with the device choice of a session.
    ctx.session.AutoMode = true;
    auto env = ctx.LoaderEnvironment();
    const auto programs = ListPrograms(env);
    for (const auto& line : programs) std::printf("%s\n", ListedProgramLine(line).c_str());
    // A damaged payload ends the list; a release script must not take the
    // shorter list for the whole one.
    if (!ctx.loader.ScanProblem.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "isp: %s\n", ctx.loader.ScanProblem.c_str());
        return static_cast<int>(kExitNothingLoaded);
    }
    // As a session would end: nothing to load is a failure a script sees.
    if (programs.empty()) {
        PrintToStderr({"no programs carried (isp-pack append adds firmware)"});
        return static_cast<int>(kExitNothingLoaded);
    }
    return 0;
}

int RunHeadless(HeadlessPlatform& platform, const CommandLine& cl, const SettingsLoad& settings) {
    for (const auto& e : settings.errors) std::fprintf(stderr, "isp: %s\n", e.c_str());
    const CommandLinePort port = cl.args.empty()
                                     ? CommandLinePort{}
                                     : PortFromArgument(cl.args.front(), platform.windowsPortNames);
    if (!port.valid && !platform.stdinIsTerminal) {
        PrintToStderr({"no port given, and no terminal to ask for one (isp --help)"});
        return static_cast<int>(kExitUsage);
    }
    InstallStopSignals();
    // With --verbose the serial port tells what crosses the wire.
    TracingSerialBackend serial(platform.serial, platform.clock);
    if (cl.verbose) serial.SetSink(TraceToStderr);
    HidPollingPump hidPump(platform.pump);
    HeadlessUi terminal(stdout, stdin, platform.stdoutIsTerminal, platform.stdinIsTerminal,
                        platform.clock, platform.stdoutColumns);
    terminal.quiet = cl.quiet;
    terminal.systemPorts = platform.systemPorts;
    terminal.personWaitSeconds = cl.personWaitSeconds.value_or(0);
    PersonWaitPump personPump(hidPump, terminal, terminal.personWaitSeconds);
    SignalStopPump pump(personPump);
    TZKRS portList{serial, platform.clock, pump};
    SessionRecorder ui(terminal, platform.toolVersion);
    ui.SetStopSignalSource(StopSignalReceived);
    if (!OpenRecordFiles(cl, ui)) return static_cast<int>(kExitUsage);
    IspContext ctx(platform.clock, pump, ui);
    pump.SetContext(&ctx);
    personPump.SetContext(&ctx);
    terminal.expanderPreset = cl.expanders;
    terminal.automatic = [&ctx] { return ctx.session.AutoMode; };
    ctx.ports = &portList;
    Configure(ctx, cl, settings, platform.executablePath, platform.resources);
    std::optional<HidController> usb;
    if (platform.hid) {
        usb.emplace(*platform.hid, ctx.session, ctx.link, ui, ctx.trace);
        usb->SetVendorId(ctx.settings.usbVendorId);
        usb->SetWantedSerial(cl.usbSerial);
        ctx.UseHid(*usb);
        hidPump.SetController(&*usb);
    }
    // The port list serves the terminal's question for a port; a port from
    // the command line is opened by its name, so the system's ports are not
    // enumerated then (on Linux that walks every tty in sysfs).
    if (!port.valid) portList.ZKinit(true);
    terminal.windowsPortNames = platform.windowsPortNames;
    ui.ZKclear();
    // No timer runs here: the keep-alive of the window's 500 ms timer has no
    // counterpart, and the session's own waits keep the device talking.
    StartupHooks hooks = Hooks(ctx, portList);
    // A production line never programs from a damaged executable: the scan's
    // reason goes to stderr and the run ends with "nothing loaded".
    hooks.readFiles = [&ctx] {
        auto env = ctx.LoaderEnvironment();
        ReadFiles(env);
        if (ctx.loader.ScanProblem.empty()) return;
        std::fprintf(stderr, "isp: %s\n", ctx.loader.ScanProblem.c_str());
        ctx.session.QuitRequested = true;
    };
    // The device list is built once the first program names the device.
    if (usb)
        hooks.openFirstProgram = [open = hooks.openFirstProgram, &usb] {
            const bool loaded = open();
            usb->HIDChange();
            return loaded;
        };
    bool programRan = false;
    hooks.programCommand = [&ctx, &ui, &programRan, &platform, &cl] {
        programRan = true;
        if (RefuseUnusedArguments(ctx, cl)) return;
        RecordedProgramCommand(ctx, ui, platform.stdinIsTerminal);
    };
    RunStartup(ctx, cl.args, platform.windowsPortNames, hooks);
    // Without a port on the command line the one session asks for the port
    // on the terminal.
    if (!programRan && !ctx.session.QuitRequested && StopSignalReceived() == 0) {
        auto env = ctx.LoaderEnvironment();
        if (IsProgramLoaded(env)) {
            PrintToStderr(UnusedArguments(ArgumentFactsOf(ctx, cl)));
            RecordedProgramCommand(ctx, ui, platform.stdinIsTerminal);
        }
    }
    terminal.Finish();
    std::fflush(stdout);
    // For benchmarks: the time the session spent in its prescribed drains.
    if (cl.verbose)
        std::fprintf(stderr, "isp: drains %llu ms\n",
                     static_cast<unsigned long long>(portList.DrainedMs()));

    HeadlessEnd end = ui.Facts(ctx);
    end.terminal = platform.stdinIsTerminal;
    end.port = port.valid ? port.name : ui.Port();
    if ((ctx.ExitCode & 0xFF) == kExitPortFailure) end.openReason = PortOpenFailureReason(end.port);
    end.serialNumberNote = ctx.session.SerialNumberNote;
    PrintToStderr(HeadlessEndLines(end));
    // Quiet: the one line that says how it ended.
    if (cl.quiet && !terminal.OutputGone()) {
        std::printf("%s%s (exit code %u)\n", end.port.empty() ? "" : (end.port + ": ").c_str(),
                    ExitMeaning(ctx.ExitCode).c_str(), static_cast<unsigned>(ctx.ExitCode));
        std::fflush(stdout);
    }
    return static_cast<int>(RunExitCode(ctx.ExitCode, ui));
}

std::uint32_t RunExitCode(std::uint32_t sessionCode, const SessionRecorder& recorder) {
    if (!recorder.RecordFailed()) return sessionCode;
    // The device's session is over and its result stands; what was lost is
    // its record, and a production line must not take that for a pass.
    PrintToStderr({"the device's result: exit code " + std::to_string(sessionCode) + " (" +
                   ExitMeaning(sessionCode) + "); its record was not written in full: exit code " +
                   std::to_string(kExitRecordNotWritten)});
    return kExitRecordNotWritten;
}

}  // namespace isp
