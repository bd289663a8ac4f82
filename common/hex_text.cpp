/*
 * Turns numbers into fixed-width hex text and back through one digit string in which a digit's
 * position is its value, so lower-case letters are rejected when reading.
 */
#include "common/hex_text.h"

namespace isp {

std::string HexByte(std::uint8_t b) {
    return HexDigits(b, 2);
}

std::string HexDigits(std::uint32_t value, int k) {
    if (k < 0) k = 0;
    if (k > 8) k = 8;
    std::string out(static_cast<std::size_t>(k), '0');
    for (int i = k - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kHexDigits[value & 0xF];
        value >>= 4;
    }
    return out;
}

std::optional<std::uint8_t> HexDigitValue(char c) {
    const auto pos = kHexDigits.find(c);
    if (pos == std::string_view::npos) return std::nullopt;
    return static_cast<std::uint8_t>(pos);
}

std::optional<std::uint16_t> ParseHex(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint32_t v = 0;
    for (const char c : text) {
        const auto d = HexDigitValue(c);
        if (!d) return std::nullopt;
        v = (v << 4) | *d;
        // Tested after each digit, so v never grows past 20 bits however long the text is; leading
        // zeros cost nothing, and "00012" gives 0x12.
        if (v > 0xFFFF) return std::nullopt;
    }
    return static_cast<std::uint16_t>(v);
}

}  // namespace isp
