// Steps that belong to features not in this build (family entry procedures,
// USB modules, serial number and default settings). A device that needs one of
// them ends its session with one clear line "<feature> is not in this build", the status "ERROR",
// and ExitCode 3; devices that do not need them pass untouched. The count of
// selectable expanders, which the identification asks for, lives here too.
// Threading: user-interface thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "session/session_env.h"

namespace isp {

// Logs "<feature> is not in this build" with "ERROR" and ends the session:
// ExitCode 3, no time-out mark, StopRequested raised so every wait and step
// in progress returns at once, and FeatureMissing so the Program command
// tries no other program of the container.
void NotInThisBuild(SessionEnv& env, std::string_view feature);

// The features the session driver and the entry step reach.
enum class LaterFeature {
    FamilyEntry,      // entry procedures shared by a device family
    UsbModule,        // USB HID devices and USB modules (entry, reconnection, end)
    SerialNumber,     // serial number read and written after programming
    DefaultSettings,  // default settings restored after programming
};
std::string_view LaterFeatureName(LaterFeature f);
void NotInThisBuild(SessionEnv& env, LaterFeature f);

// Enabled lines of the last expander choice.
std::uint16_t SelectableExpanders(const SessionEnv& env);

}  // namespace isp
