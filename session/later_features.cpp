/*
 * Ends a session that reaches a step with no code behind it, and supplies the expander count in 16
 * bits. Nothing here stops a wait itself: it records the outcome in the context and raises flags
 * for other code to act on.
 */
#include "session/later_features.h"

#include <string>

#include "common/log_words.h"
#include "common/session_state.h"

namespace isp {

void NotInThisBuild(SessionEnv& env, std::string_view feature) {
    env.ctx.ui.ZKadd(std::string(feature) + " is not in this build");
    StatusError(env.ctx.ui);
    env.ctx.ExitCode = kExitNoIspMode;
    env.ctx.session.WaitCountdownMs = 0;
    env.ctx.session.StopRequested = true;
    env.ctx.session.FeatureMissing = true;
}

std::string_view LaterFeatureName(LaterFeature f) {
    switch (f) {
        case LaterFeature::FamilyEntry:
            return "Family entry procedure";
        case LaterFeature::UsbModule:
            return "USB device support";
        case LaterFeature::SerialNumber:
            return "Serial number";
        case LaterFeature::DefaultSettings:
            return "Default settings";
    }
    return "Feature";
}

void NotInThisBuild(SessionEnv& env, LaterFeature f) {
    NotInThisBuild(env, LaterFeatureName(f));
}

// Clamps instead of just casting: a negative count gives 0 and 70000 gives 65535, where a bare
// cast would wrap it to 4464.
std::uint16_t SelectableExpanders(const SessionEnv& env) {
    const std::int32_t n = env.ctx.expanders.SelectableExpanders;
    return static_cast<std::uint16_t>(n < 0 ? 0 : n > 0xFFFF ? 0xFFFF : n);
}

}  // namespace isp
