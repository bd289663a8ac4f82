// The two steps the session driver runs once the device is in ISP mode:
// identification (versions, conflicts, the update decision) and programming
// (erase, blank check, write, verify).
// Threading: user-interface thread only.
#pragma once

#include "session/session_env.h"

namespace isp {

// Identification: boot-loader version, reported code, region and minimum
// version, option registers, program version in hardware, conflicts, age,
// language, "Continue ?" and the comparison.
enum class IdentifyResult {
    Program,           // an update is needed and wanted: ExitCode is 4, programming follows
    UpToDate,          // ExitCode = 5 + 256 x RegionLetter; continue with the closing step
    Refused,           // older firmware refused, conflict, a No: closing step, ExitCode as left
    LanguageConflict,  // closing after the language-conflict line (the driver writes it)
    EndSession,        // refusals that end the session at once (0xF4 already sent)
    SkipToRecord,      // ISP module version not read: the pass ends without closing
};
IdentifyResult Identify(SessionEnv& env);

enum class ProgramResult {
    Verified,      // Programmed: continue with the closing step
    Failed,        // the attempts are used up: the session ends with ExitCode 4 (no closing)
    Stopped,       // Stop or a No: the session ends
    SkipToRecord,  // the option-register step sent the pass to its end
    RestartT,      // the option-register step asks for a restart at the transport
    RestartE,      // ... at the entry
};
ProgramResult ProgramDevice(SessionEnv& env);

}  // namespace isp
