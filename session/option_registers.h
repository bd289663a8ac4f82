// The chip's option registers and read-out protection: checked during
// identification (nothing is changed), made right at the start of every
// programming attempt.
// Threading: user-interface thread only.
#pragma once

#include <cstdint>

#include "session/session_env.h"

namespace isp {

// What the option-register step found and did.
enum OptionResult : std::uint8_t {
    kOptionsNone = 0,      // the loaded layout has no option registers
    kOptionsOk = 1,        // as required (or made so), or "ERROR" shown and programming goes on
    kOptionsFailed = 2,    // Stop, unreadable, or a change needed while only checking
    kOptionsRestartT = 3,  // the chip must restart before programming: the pass starts again
    kOptionsRestartE = 4,  // the chip restarts into its boot loader: entry again (RestartMode)
};

// `allowed` false: check only. True: switch protection on and write the
// option bytes the image needs.
std::uint8_t OptionRegisters(SessionEnv& env, bool allowed);

}  // namespace isp
