#include "session/steps.h"

namespace isp {

// Placeholders until identification and programming are built: a device
// that reaches ISP mode is reported as not handled by this build.
IdentifyResult Identify(SessionEnv& env) {
    env.ctx.ui.ZKadd("Identification is not in this build");
    env.ctx.ui.ZKstatus("ERROR", 4, 9);
    return IdentifyResult::EndSession;
}

ProgramResult ProgramDevice(SessionEnv& env) {
    env.ctx.ui.ZKadd("Programming is not in this build");
    env.ctx.ui.ZKstatus("ERROR", 4, 9);
    return ProgramResult::Stopped;
}

}  // namespace isp
