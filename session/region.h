// The region record of boot loaders from 5.00 on: read three times alike,
// shown next to the boot-loader version, turned into the region letter of
// the exit code, and rewritten for the devices that take a region from the
// command line (behind the device's challenge).
// Threading: user-interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "session/session_env.h"

namespace isp {

// A region record as the device keeps it: "REG", eight value bytes, 0xAA.
using RegionRecord = std::string;

// The record a command-line parameter asks for: "REG=" + 16 upper-case hex
// digits + "=", or one of the shortcuts "REG=G=", "REG=N=", "REG=J=".
// Nothing for any other parameter.
std::optional<RegionRecord> RegionRecordOfParameter(std::string_view parameter);

// What a record shows: the 16 hex digits of its value bytes with " = G",
// " = N" or " = J" for a known pattern, and its letter ('?' for an unknown
// pattern). Empty text and letter 0 for a record that is not a region record
// or holds only 0xFF.
struct RegionView {
    std::string text;
    std::uint8_t letter = 0;
};
RegionView ViewRegion(std::string_view record);

// Asks the device for its region until three answers in a row agree (at most
// eight asks). True when they did; sets the device region record,
// RegionText and RegionLetter. False on Stop or without three alike.
bool ReadRegion(SessionEnv& env);

// The region write of device codes 19, 56 and 104 when a REG= parameter asks
// for a region other than the device's.
enum class RegionUpdate { Nothing, Written, EndSession };
RegionUpdate UpdateRegion(SessionEnv& env);

}  // namespace isp
