// The two steps that follow a successful update and talk to the device's own
// firmware, which has just started again: restoring its default settings
// (the families with a defaults command) and reading, setting and reading
// back its serial number (codes 118, 134 and 151).
// Threading: user-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/device_sets.h"
#include "common/random.h"
#include "session/session_env.h"

namespace isp {

// ---- Default settings ----

// Whether the firmware of `deviceCode` with this version record (the
// loader's FileVersion) takes the defaults command.
bool DefaultsApply(std::uint16_t deviceCode, std::string_view fileVersion);

// Offers the restore (a typed code confirms it) unless the command line
// asked for it or nobody is there to answer, then restores when asked.
// Failures show "ERROR" only; the session goes on.
void OfferDefaults(SessionEnv& env);

// Finds the firmware at 19200, 9600 or 4800 bit/s, sends the restore
// command and waits for its confirmation; closes the port. True when the
// device confirmed.
bool RestoreDefaultsProc(SessionEnv& env);

// Four different lower-case letters.
std::string DefaultsCode(Random& random);

// ---- Serial number ----

inline constexpr std::size_t kSerialRecordLength = 23;  // "#+" S ~S G CR
inline constexpr std::size_t kSerialWriteLength = 23;   // "#!" S ~S G' CR
inline constexpr std::uint32_t kSerialMax = 0xFFFFF;    // 1048575

// A serial-number record as the device sends it: its fields when its shape
// is right ('#', '+', twenty hex digits, CR).
struct SerialRecord {
    std::uint32_t serial = 0;      // S, 24 bits
    std::uint32_t complement = 0;  // as sent; S XOR 0xFFFFFF when intact
    std::uint32_t guard = 0;       // G
    // The complement matches and 1 <= S <= 1048575.
    bool Valid() const;
};
std::optional<SerialRecord> ParseSerialRecord(std::span<const std::uint8_t> reply);

// The 23-byte record that writes `serial` with the guard the device expects.
std::array<std::uint8_t, kSerialWriteLength> SerialWriteRecord(std::uint32_t serial,
                                                               std::uint32_t guardNext);

// What the last command-line parameter asks: "SetSN" alone asks for a
// number; "SetSN=n" (1 <= n <= 1048575) writes n. Anything else: nothing.
struct SetSnRequest {
    bool ask = false;
    std::optional<std::uint32_t> write;
};
SetSnRequest ParseSetSn(std::string_view lastParameter);

// A decimal number from 1 to 1048575 as typed; nothing otherwise.
std::optional<std::uint32_t> ParseSerialNumber(std::string_view text);

// Reads the serial number (two alike reads), writes a new one when the
// command line or the service user asks for it, reads it back and shows
// "SN = ...". False when the session ends here (unreadable, not
// acknowledged, cancelled, Stop): ExitCode stays and no success line follows.
bool SerialNumberStep(SessionEnv& env);

}  // namespace isp
