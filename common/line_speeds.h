// Serial line speeds as the devices and the tool name them: divisors of
// 115200 bit/s (1 = 115200, 12 = 9600, 96 = 1200).
#pragma once

#include <cstdint>

namespace isp::divisor {
inline constexpr std::uint16_t k115200 = 1, k57600 = 2, k38400 = 3, k28800 = 4, k19200 = 6,
                               k9600 = 12, k6400 = 18, k4800 = 24, k1200 = 96;
}  // namespace isp::divisor
