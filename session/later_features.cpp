#include "session/later_features.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/session_state.h"

namespace isp {

namespace {

// Layouts whose chip carries option registers the session checks.
constexpr std::array<std::uint32_t, 14> kOptionRegisterLayouts{
    33'867,  67'659,  6'475,  8'523,   34'923,  105'675,   132'075,
    137'355, 135'243, 54'980, 261'956, 262'088, 1'064'516, 2'145'860};

}  // namespace

void NotInThisBuild(SessionEnv& env, std::string_view feature) {
    env.ctx.ui.ZKadd(std::string(feature) + " is not in this build");
    env.ctx.ui.ZKstatus("ERROR", 4, 9);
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
    NotInThisBuild(env, LaterFeatureName(f));
}

bool ReadRegion(SessionEnv& env) {
    NotInThisBuild(env, "Region read");
    return false;
}

RegionUpdate UpdateRegion(SessionEnv& env) {
    const auto& args = env.ctx.loaderInputs.args;
    const bool asked = std::any_of(args.begin(), args.end(),
                                   [](const std::string& a) { return a.rfind("REG=", 0) == 0; });
    if (!asked) return RegionUpdate::Nothing;
    NotInThisBuild(env, "Region update");
    return RegionUpdate::EndSession;
}

std::uint8_t OptionRegisters(SessionEnv& env, bool /*allowed*/) {
    const LayoutInfo* layout = env.ctx.loader.ImageLayout;
    if (layout == nullptr || std::find(kOptionRegisterLayouts.begin(), kOptionRegisterLayouts.end(),
                                       layout->payloadLength) == kOptionRegisterLayouts.end())
        return 0;
    NotInThisBuild(env, "Option registers");
    return 2;
}

std::uint16_t SelectableExpanders(const SessionEnv& /*env*/) {
    return 0;
}

}  // namespace isp
