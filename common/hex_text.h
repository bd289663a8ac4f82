// Hexadecimal text as the devices write and read it: upper-case digits only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace isp {

inline constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// Two upper-case hex digits of b.
std::string HexByte(std::uint8_t b);

// The k lowest hex digits of value, most significant first (k up to 8).
std::string HexDigits(std::uint32_t value, int k);

// Value of one upper-case hex digit, or nothing for any other character.
std::optional<std::uint8_t> HexDigitValue(char c);

// The value of an upper-case hex text; nothing when a character is not one of
// "0123456789ABCDEF", when the text is empty, or when the value needs more
// than 16 bits.
std::optional<std::uint16_t> ParseHex(std::string_view text);

}  // namespace isp
