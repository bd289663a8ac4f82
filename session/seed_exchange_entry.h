// The boot loaders that agree a fresh scrambler key before they take
// commands: they greet with eight '?', take a seed message scrambled with
// the shared initial key, answer eight bytes that carry the new key, and
// then want eight '?' scrambled with that key before they say their ready
// mark. The variant (device code 109) greets with one '?' and takes sixteen
// plain bytes 0x00..0x0F instead.
// Threading: user-interface thread only.
#pragma once

#include <cstdint>

#include "session/session_env.h"

namespace isp {

// The six arguments, in the order the entry table gives them.
struct SeedExchangeArgs {
    std::uint16_t skipDivisor = 1;      // port speed when the exchange is skipped
    std::uint16_t exchangeDivisor = 1;  // port speed for the exchange
    bool skip = false;                  // skip the exchange: only the ready mark
    bool unlimited = false;             // final ready mark without time limit (else 1200 ms)
    std::uint32_t greetingMs = 0;       // countdown for the greeting (0 = until Stop)
    bool keepPort = false;              // keep the port open at its speed (no reopening)
};

// Runs the exchange. Returns nothing: the caller looks at StopRequested, as
// for its own sequences. On success the port is open at the exchange (or
// skip) divisor, the ready mark has come, and SessionSeed and ScramblingOn
// hold the agreed key. No greeting, a reply shorter than eight bytes or a
// missing ready mark raise StopRequested; the key is then not the device's.
void EnterSeedExchange(SessionEnv& env, const SeedExchangeArgs& args);
void EnterSeedExchangeVariant(SessionEnv& env, const SeedExchangeArgs& args);

}  // namespace isp
