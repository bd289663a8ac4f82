#include "app/headless_run.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/headless_ui.h"
#include "link/tzkrs.h"
#include "session/driver.h"
#include "session/loader.h"

namespace isp {

std::optional<int> AnswerBeforeStart(const CommandLine& cl, std::string_view version) {
    if (cl.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (cl.version) {
        std::printf("isp %.*s\n", static_cast<int>(version.size()), version.data());
        return 0;
    }
    for (const auto& o : cl.unknownOptions)
        std::fprintf(stderr, "isp: unknown option %s (ignored)\n", o.c_str());
    for (const auto& e : cl.errors) std::fprintf(stderr, "isp: %s (ignored)\n", e.c_str());
    return std::nullopt;
}

SettingsLoad ReadSettings(const std::string& exeDir) {
    const std::string path = SettingsPath(exeDir, SystemEnv);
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
        ctx.trace.SetSink([](std::string_view l) {
            std::fprintf(stderr, "%.*s\n", static_cast<int>(l.size()), l.data());
        });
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

int ListCarriedPrograms(HeadlessPlatform& platform, const CommandLine& cl,
                        const SettingsLoad& settings) {
    TZKRS portList{platform.serial, platform.clock, platform.pump};
    HeadlessUi ui(stdout, nullptr, false, false);
    IspContext ctx(platform.clock, platform.pump, ui);
    ctx.ports = &portList;
    Configure(ctx, cl, settings, platform.executablePath, platform.resources);
    auto env = ctx.LoaderEnvironment();
    for (const auto& line : ListPrograms(env)) std::printf("%s\n", line.c_str());
    // A damaged payload ends the list; a release script must not take the
    // shorter list for the whole one.
    if (!ctx.loader.ScanProblem.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "isp: %s\n", ctx.loader.ScanProblem.c_str());
        return static_cast<int>(kExitNothingLoaded);
    }
    return 0;
}

int RunHeadless(HeadlessPlatform& platform, const CommandLine& cl, const SettingsLoad& settings) {
    for (const auto& e : settings.errors) std::fprintf(stderr, "isp: %s\n", e.c_str());
    TZKRS portList{platform.serial, platform.clock, platform.pump};
    HeadlessUi ui(stdout, stdin, platform.stdoutIsTerminal, platform.stdinIsTerminal);
    IspContext ctx(platform.clock, platform.pump, ui);
    ctx.ports = &portList;
    Configure(ctx, cl, settings, platform.executablePath, platform.resources);
    portList.ZKinit(true);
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
    bool programRan = false;
    hooks.programCommand = [&ctx, &programRan] {
        programRan = true;
        IprogramClick(ctx);
    };
    RunStartup(ctx, cl.args, platform.windowsPortNames, hooks);
    // Without a port on the command line the one session asks for the port
    // on the terminal.
    if (!programRan && !ctx.session.QuitRequested) {
        auto env = ctx.LoaderEnvironment();
        if (IsProgramLoaded(env)) IprogramClick(ctx);
    }
    ui.Finish();
    return static_cast<int>(ctx.ExitCode);
}

}  // namespace isp
