#include "session/later_features.h"

#include <string>

namespace isp {

std::string_view LaterFeatureName(LaterFeature f) {
    switch (f) {
        case LaterFeature::FamilyEntry:
            return "Family entry procedure";
        case LaterFeature::UsbModule:
            return "USB device support";
        case LaterFeature::OptionRegisters:
            return "Option-register update";
        case LaterFeature::Expanders:
            return "Expander update";
        case LaterFeature::SerialNumber:
            return "Serial number";
        case LaterFeature::DefaultSettings:
            return "Default settings";
    }
    return "Feature";
}

void NotInThisBuild(SessionEnv& env, LaterFeature f) {
    SessionState& s = env.ctx.session;
    env.ctx.ui.ZKadd(std::string(LaterFeatureName(f)) + " is not in this build");
    env.ctx.ui.ZKstatus("ERROR", 4, 9);
    s.FeatureMissing = true;
    s.StopRequested = true;
    s.WaitCountdownMs = 0;
    env.ctx.ExitCode = kExitNoIspMode;
}

}  // namespace isp
