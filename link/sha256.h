// SHA-256 (FIPS 180-4) of a byte string, through the platform's library
// (OpenSSL's EVP digest, or Windows CNG): the digest that identifies a
// firmware image in the shop floor's records. One platform file implements it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace isp {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Nothing when the library fails.
std::optional<Sha256Digest> Sha256(std::span<const std::uint8_t> bytes);

// 64 lower-case hexadecimal digits.
inline std::string HexDigest(const Sha256Digest& d) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * d.size());
    for (const std::uint8_t b : d) {
        s += kHex[b >> 4];
        s += kHex[b & 15];
    }
    return s;
}

}  // namespace isp
