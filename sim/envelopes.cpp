#include "sim/envelopes.h"

#include <algorithm>
#include <optional>
#include <string>

#include "common/check_sums.h"
#include "common/hex_text.h"
#include "link/link_groups.h"

namespace isp::sim {

namespace {

std::optional<std::uint8_t> HexNibble(std::uint8_t c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

// A pair cut off by the end of s gives nullopt, as does a lowercase or other non-hex digit.
std::optional<std::uint8_t> HexPairAt(std::span<const std::uint8_t> s, std::size_t i) {
    if (i + 1 >= s.size()) return std::nullopt;
    const auto hi = HexNibble(s[i]), lo = HexNibble(s[i + 1]);
    if (!hi || !lo) return std::nullopt;
    return static_cast<std::uint8_t>(*hi << 4 | *lo);
}

}  // namespace

EnvelopeReader::EnvelopeReader(std::uint16_t code)
    : kind_(IsTextDevice(code)      ? Kind::Text
            : IsGatewayDevice(code) ? Kind::Gateway
                                    : Kind::Plain) {}

void EnvelopeReader::Feed(std::uint8_t x, std::vector<std::uint8_t>& payload) {
    switch (kind_) {
        case Kind::Plain:
            payload.push_back(x);
            return;
        case Kind::Text:
            return FeedText(x, payload);
        case Kind::Gateway:
            return FeedGateway(x, payload);
    }
}

// 0x00 "FLW" "0" + two hex digits n, 2n hex digits, two check digits, "X";
// the check starts at 7 and takes t = rotl8(t + c) over the length and data
// digits. A frame that does not check is dropped whole.
void EnvelopeReader::FeedText(std::uint8_t x, std::vector<std::uint8_t>& payload) {
    // A 0x00 restarts collection even in mid-frame, so a cut-off frame does not spoil the one
    // after it.
    if (x == 0x00) {
        inText_ = true;
        textLen_ = 0;
    }
    if (!inText_) return;
    if (textLen_ >= text_.size()) {
        inText_ = false;
        return;
    }
    text_[textLen_++] = x;
    if (x != 'X' || textLen_ < 10) return;
    const std::span<const std::uint8_t> f(text_.data(), textLen_);
    inText_ = false;
    if (f[1] != 'F' || f[2] != 'L' || f[3] != 'W' || f[4] != '0') return;
    const auto n = HexPairAt(f, 5);
    // X must stand where n puts it: for n = 2 the frame is 14 bytes, with data pairs at 7 and 9
    // and the check digits at 11.
    if (!n || textLen_ != 10u + 2u * *n) return;
    std::uint8_t t = 7;
    for (std::size_t i = 4; i < 7u + 2u * *n; ++i) t = Rotl8(static_cast<std::uint8_t>(t + f[i]));
    const auto sent = HexPairAt(f, 7u + 2u * *n);
    if (!sent || *sent != t) return;
    for (std::size_t k = 0; k < *n; ++k) {
        const auto b = HexPairAt(f, 7 + 2 * k);
        if (!b) return;
        payload.push_back(*b);
    }
}

// "GW", L (big-endian), route, P, NOT s with s = rotl16(s + x) over route
// and P. Bytes outside an envelope reach the device as they are.
void EnvelopeReader::FeedGateway(std::uint8_t x, std::vector<std::uint8_t>& payload) {
    if (gwLen_ == 0 && x != 'G') {
        payload.push_back(x);
        return;
    }
    if (gwLen_ == 1 && x != 'W') {
        gwLen_ = 0;
        payload.push_back('G');
        // x may itself open an envelope: "GGW" delivers one G and starts an envelope with the
        // second. With gwLen_ back at 0 this recurses once at most.
        return FeedGateway(x, payload);
    }
    gw_[gwLen_++] = x;
    if (gwLen_ < 4) return;
    const std::size_t l = static_cast<std::size_t>(gw_[2]) << 8 | gw_[3];
    // L counts the route byte, up to 255 payload bytes and two check bytes. The upper bound also
    // keeps gw_ within its 262 bytes.
    if (l < 3 || l > 3 + 255) {
        gwLen_ = 0;
        return;
    }
    if (gwLen_ < 4 + l) return;
    gwLen_ = 0;
    std::uint16_t s = 0;
    for (std::size_t i = 4; i < 4 + l - 2; ++i) s = Rotl16(static_cast<std::uint16_t>(s + gw_[i]));
    s = static_cast<std::uint16_t>(~s);
    const auto sent = static_cast<std::uint16_t>(gw_[4 + l - 2] << 8 | gw_[4 + l - 1]);
    if (sent != s) return;
    // Starts at 5 to leave out the route byte, which the check covers but the device does not get.
    for (std::size_t i = 5; i < 4 + l - 2; ++i) payload.push_back(gw_[i]);
}

std::vector<std::uint8_t> EnvelopeReader::Wrap(std::span<const std::uint8_t> bytes) const {
    if (kind_ != Kind::Text) return {bytes.begin(), bytes.end()};
    // 0x00 "fl", three hex digits d, 2d hex digits, two check digits, "X".
    std::vector<std::uint8_t> out;
    // Empty input still makes one frame, with length digits 000; 600 bytes make three, of 255, 255
    // and 90.
    for (std::size_t at = 0; at < bytes.size() || (at == 0 && bytes.empty()); at += 255) {
        const auto part = bytes.subspan(at, std::min<std::size_t>(255, bytes.size() - at));
        std::string digits = "0" + HexByte(static_cast<std::uint8_t>(part.size()));
        for (const std::uint8_t b : part) digits += HexByte(b);
        std::uint8_t t = 7;
        for (const char c : digits)
            t = Rotl8(static_cast<std::uint8_t>(t + static_cast<std::uint8_t>(c)));
        out.push_back(0x00);
        out.push_back('f');
        out.push_back('l');
        for (const char c : digits + HexByte(t) + "X") out.push_back(static_cast<std::uint8_t>(c));
        if (bytes.empty()) break;
    }
    return out;
}

}  // namespace isp::sim
