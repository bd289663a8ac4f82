// Identification: what the device's boot loader and firmware are, and
// whether the loaded firmware may and should go into it. Identify() runs the
// whole step; the pieces are published for the USB module steps and tests.
// Threading: user-interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/short_string.h"
#include "session/session_env.h"
#include "session/steps.h"

namespace isp {

// The boot loader's version reply, read until three equal valid replies came
// in a row (at most nine tries). `word` is the device code the reply carries
// (0 when none). `timely` is false when the last countdown had run down.
struct IspVersionReply {
    ShortString reply;
    std::uint16_t word = 0;
    bool timely = true;
};
std::optional<IspVersionReply> QueryIspVersion(SessionEnv& env);

// Classifies a collected reply; true when it is a complete valid reply. The
// old "103" 0x94 reply gets '-' as its first character; the 'V' reply's last
// four bytes become 00 00 FF FF.
bool ValidIspReply(ShortString& reply);

// "1.03" (and " / " + the region text when there is one).
std::string IspVersionText(const SessionState& s);

// The minimum firmware version of a device code, or nothing.
std::optional<std::string_view> MinimumVersion(std::uint16_t deviceCode);

// Devices that report a region refuse firmware below their minimum version:
// the message, the end command, and true (the session ends).
bool RefuseBelowMinimum(SessionEnv& env);

// The placeholder record of a device whose version cannot be read.
ShortString PlaceholderRecord(std::uint16_t code);

// The version text of kind-3 records in comparable form ("1.03 2010-05-11"
// becomes "1.03.000 2010-05-11").
std::string NormalisedVersion(const ShortString& record);

// Version and language conflicts, the age rule and the questions, on the
// records already in the session (HwVersion and the loader's file side).
enum class AgeVerdict { Go, Conflict, RefusedOlder, EndSession };
struct AgeResult {
    AgeVerdict verdict = AgeVerdict::Go;
    bool allowedPair = false;  // codes that may take each other's firmware (no language check)
    bool older = false;
};
// `hwTag` is the version tag the device reported (its serial-number block
// survives an update of code 110).
AgeResult CheckConflictAndAge(SessionEnv& env, std::span<const std::uint8_t, 64> hwTag);

// True when the two languages conflict.
bool LanguagesConflict(std::uint8_t hw, std::uint8_t file);

}  // namespace isp
