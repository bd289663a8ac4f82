// The entry procedure of each device code, as its device row gives it: at
// which speeds the port is opened, what is sent, and the ready mark awaited,
// or the family, USB module or expander-bus procedure the code belongs to.
// Threading: user-interface thread only.
#pragma once

#include "session/session_env.h"

namespace isp {

// Runs the procedure of the entry code (ExitCode = 3 first). Failure raises
// StopRequested (an expired countdown) or ends the session directly.
void Enter(SessionEnv& env);

}  // namespace isp
