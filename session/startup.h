// The program's start after its windows exist: command-line flags, the
// firmware scan and load, and the automatic session a production line asks
// for with a port number. Threading: user-interface thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "session/isp_context.h"

namespace isp {

struct StartupHooks {
    std::function<void()> readFiles;         // the start-up scan of the carried payloads
    std::function<bool()> openFirstProgram;  // loads program ProgramIndex; true when loaded
    std::function<void()> programCommand;    // the Program command, as if clicked
    std::function<void(std::string_view)> selectPort;  // names the port directly
    std::function<void()> resetPortList;               // no port chosen
    std::function<void(bool)> setMainWindowEnabled;
    std::function<void(bool)> setApplicationEnabled;
};

// Runs the start-up from the exit code's start value to the automatic session
// (if any). `args` are the positional arguments. Afterwards
// ctx.session.QuitRequested says whether the message loop is to be skipped.
void RunStartup(IspContext& ctx, const std::vector<std::string>& args, bool windowsPortNames,
                const StartupHooks& hooks);

}  // namespace isp
