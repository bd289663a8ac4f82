// The entry procedures shared by whole device families: a phrase sent at
// cycling speeds, addressed modules on a card bus, keypad-bus devices with
// per-attempt line settings, and test fixtures; and the dispatch of every
// code that uses them, by its device row and sets (with the modules that
// take a phrase before their seed exchange). None returns a value: the caller looks at the last
// byte received and at StopRequested, as for its own sequences.
// Threading: user-interface thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/entry_args.h"
#include "session/session_env.h"

namespace isp {

// flag 1: the phrase ends in an extra byte sent after a pause, and the boot
// loader then answers at 19200 bit/s.
enum class PhraseFlag : std::uint8_t { Plain = 0, ExtraByte = 1 };
void EnterPhraseFamily(SessionEnv& env, std::string_view phrase, PhraseFlag flag);

struct CardArgs {
    std::string request, answer;        // R and A (A = R in lower case)
    std::string altRequest, altAnswer;  // R2 and A2, empty for most modules
    std::uint16_t normalDivisor = 2;    // the boot loader's speed
    std::uint16_t restartDivisor = 6;   // ... when the user restarts the module
};
// The tags and speeds of a card-bus code: its own pair, and as second
// choice the pair of the entry's altCode (0 = none).
CardArgs CardArgsOf(std::uint16_t code, const CardEntry& entry);
void EnterCardFamily(SessionEnv& env, const CardArgs& args);

void EnterKeypadBusFamily(SessionEnv& env, std::string_view phrase, std::uint16_t restartDivisor,
                          std::span<const KeypadAttempt> attempts);

void EnterTesterFamily(SessionEnv& env, std::string_view phrase);

// Runs the family procedure of an entry code; false when the code is not
// one of the families' (nothing is done then).
bool EnterByFamily(SessionEnv& env, std::uint16_t entryCode);

}  // namespace isp
