// The transport envelopes on the device's side of the line: the text
// devices (24, 86) take their bytes in text frames ("FLW") and answer in
// text frames ("fl"); the gateway devices (94, 95, 129) take theirs in
// gateway envelopes ("GW"), answer raw, and also see the raw frames the tool
// writes around the envelope (the gateway's open frame, challenge answers).
// Threading: one thread (whoever drives the device).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace isp::sim {

class EnvelopeReader {
  public:
    explicit EnvelopeReader(std::uint16_t deviceCode);
    // One byte from the line; appends the payload bytes it completes.
    void Feed(std::uint8_t x, std::vector<std::uint8_t>& payload);
    // Bytes from the device as they go on the line.
    std::vector<std::uint8_t> Wrap(std::span<const std::uint8_t> bytes) const;

  private:
    enum class Kind : std::uint8_t { Plain, Text, Gateway };
    void FeedText(std::uint8_t x, std::vector<std::uint8_t>& payload);
    void FeedGateway(std::uint8_t x, std::vector<std::uint8_t>& payload);

    Kind kind_;
    // Text frame: the bytes since its 0x00 (bounded: 0x00 "FLW" 0 + 2 hex
    // digits of a length, two digits per byte of 255, check and "X").
    static constexpr std::size_t kTextMax = 9 + 2 * 255 + 2;
    std::array<std::uint8_t, kTextMax> text_{};
    std::size_t textLen_ = 0;
    bool inText_ = false;
    // Gateway envelope: "GW", L (high, low), then L bytes.
    std::array<std::uint8_t, 4 + 3 + 255> gw_{};
    std::size_t gwLen_ = 0;
};

}  // namespace isp::sim
