// The session driver: the Program command, which runs sessions until one of
// the container's programs brings the device into ISP mode, and one session
// (Programowanie) from the port choice through entry, identification,
// programming and the closing step to the exit code.
//
// Three things are called "program" here:
//   the Program command  IprogramClick: the toolbar button, Ctrl+P or the
//                        command line; tries the container's programs in turn
//                        and may run several sessions.
//   one session          Programowanie: one pass (or one per expander) from
//                        the port choice to the exit code, with its restarts.
//   programming          ProgramDevice (session/programming.h): erase, write
//                        and verify the flash of a device already in ISP mode.
// Threading: user-interface thread only; every wait runs window messages, so
// Stop and the 500 ms timer are served in the middle of a session.
#pragma once

#include <functional>

#include "session/isp_context.h"
#include "session/steps.h"

namespace isp {

// The steps a session runs once the device is in ISP mode (tests put their
// own in).
struct SessionSteps {
    std::function<IdentifyResult(SessionEnv&)> identify = Identify;
    std::function<ProgramResult(SessionEnv&)> program = ProgramDevice;
};

// The Program command (IprogramClick). Afterwards ctx.ExitCode holds the
// result and ctx.session.QuitRequested says whether the program is to end
// (an automatic run is over).
void IprogramClick(IspContext& ctx, const SessionSteps& steps = {});

// One session: passes through the steps with the restart points at the
// transport and at the entry. Leaves ExitCode.
void Programowanie(IspContext& ctx, const SessionSteps& steps = {});

// Whether the chosen port stays chosen once the window is idle again: only
// after a result (not completed, up to date, updated) that no Stop ended.
bool PortStaysChosen(const IspContext& ctx);

// The Stop command: ends the wait in progress and suppresses every retry.
void IstopClick(IspContext& ctx);

// One tick of the main window's 500 ms timer (KeepAlive). A headless run has
// no timer: while a question waits on the terminal no keep-alive query
// reaches the device.
void TimerTick(IspContext& ctx);

}  // namespace isp
