// Programming: unlock, erase, blank check, write and verify the device's
// program memory, with up to three attempts (ProgramDevice in steps.h).
// Threading: user-interface thread only.
#pragma once

#include <cstdint>

namespace isp {

// Progress added per '.' of the blank check (the counter runs to 8192).
std::uint16_t BlankCheckStep(std::uint32_t layout);

// Every block is written, even when it is all 0xFF.
bool WritesEveryBlock(std::uint32_t layout, std::uint16_t deviceCode);

}  // namespace isp
