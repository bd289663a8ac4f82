#include "session/startup.h"

#include "session/command_line.h"

namespace isp {

void RunStartup(IspContext& ctx, const std::vector<std::string>& args, bool windowsPortNames,
                const StartupHooks& hooks) {
    SessionState& s = ctx.session;
    ctx.ExitCode = 0;
    s.AutoMode = s.FullAuto = s.RestoreDefaults = false;
    const CommandLinePort port =
        args.empty() ? CommandLinePort{} : PortFromArgument(args[0], windowsPortNames);

    if (hooks.readFiles) hooks.readFiles();
    if (s.QuitRequested) {
        // The scan found the carried firmware unusable (a doubly defined
        // expander) and asked the program to end: nothing is loaded.
        ctx.ExitCode = kExitNothingLoaded;
        return;
    }
    s.ChosenProgram = 0;
    s.ProgramIndex = 1;
    const bool loaded = hooks.openFirstProgram && hooks.openFirstProgram();

    if (!loaded) {
        // Nothing to program: every picture stays disabled, but the user can
        // still close the window.
        ctx.ui.AllDisable(true);
        if (hooks.setApplicationEnabled) hooks.setApplicationEnabled(true);
        ctx.ExitCode = kExitNothingLoaded;
        if (port.valid && args.size() >= 2 && IsFullAutoWord(args[1])) s.QuitRequested = true;
        return;
    }

    ctx.ui.AllEnable(false);
    if (port.valid) {
        if (args.size() >= 2) {
            if (hooks.setMainWindowEnabled) hooks.setMainWindowEnabled(false);
            const AutoFlags f = FlagsFromKeyword(args[1]);
            s.AutoMode = f.autoMode;
            s.FullAuto = f.fullAuto;
            s.RestoreDefaults = f.restoreDefaults;
        }
        if (hooks.selectPort) hooks.selectPort(port.name);
        if (hooks.programCommand) hooks.programCommand();
    }
    // The command-line port serves the automatic session only.
    if (hooks.resetPortList) hooks.resetPortList();
}

}  // namespace isp
