// Steps of the session that this build does not carry yet: family entry
// procedures, region and option registers, expander batches, serial number
// and default settings, USB modules. A device that needs one ends its session
// with one clear log line and ExitCode 3; the Program command then tries no
// other program of the container.
// Threading: user-interface thread only.
#pragma once

#include <string_view>

#include "session/session_env.h"

namespace isp {

enum class LaterFeature {
    FamilyEntry,      // entry procedures shared by a device family
    UsbModule,        // USB HID devices and USB modules (entry, reconnection, end)
    OptionRegisters,  // region and option-register updates
    Expanders,        // expander search and batch over the panel bus
    SerialNumber,     // serial number written after programming
    DefaultSettings,  // default settings restored after programming
};

// The name shown in the log line "<name> is not in this build".
std::string_view LaterFeatureName(LaterFeature f);

// Writes the line, marks it "ERROR" (bold red), and ends the session:
// StopRequested (every wait ends), no countdown left (no "?" mark), ExitCode
// 3 and FeatureMissing (no automatic retry with the next program).
void NotInThisBuild(SessionEnv& env, LaterFeature f);

}  // namespace isp
