// The entry procedures of the single serial devices that need more than a
// phrase and a ready mark: the speed search (3, 8), the greeting and answer
// (7), the switch commands (10, 24, 86, 46, 50, 62, 116), the modem (11), the
// name entries with their fall-backs (19, 56, 104), the alternating tries
// (135, 140), the clock-rate cycling (254, 255), the encrypted challenge
// (146..148, 152) and the generic boot-loader path with its challenge
// devices. Each leaves the device at its boot loader with the port open, or
// raises StopRequested.
// Threading: user-interface thread only.
#pragma once

#include <cstdint>

#include "session/session_env.h"

namespace isp {

// Runs the procedure of the entry code when it is one of those above; false
// (nothing done) for any other code.
bool RunEntryProcedure(SessionEnv& env, std::uint16_t entryCode);

// The codes of the generic boot-loader path (entry code 30199 included).
bool IsGenericPathEntry(std::uint16_t entryCode);

}  // namespace isp
