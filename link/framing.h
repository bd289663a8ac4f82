// Messages to bytes on the wire and the wire's bytes back to reply bytes:
// the loader frame with its stuffing, scrambler and check; the bus, text and
// gateway envelopes; HID message bodies; and the three primitives every
// exchange goes through (SendRaw, SendFrame, GetByte).
// The builders are pure; the primitives work on a LinkEnv.
// Threading: user-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "common/check_sums.h"
#include "common/session_state.h"
#include "link/byte_buffer.h"
#include "link/link_env.h"

namespace isp {

// A message to a device is a short string: at most 255 bytes.
inline constexpr std::size_t kMaxMessage = 255;

// ---- Scrambler ----

// Hides one loader-frame byte while s.ScramblingOn; advances s.SessionSeed.
std::uint8_t Scramble(SessionState& s, std::uint8_t b);
// The boot loader's side: recovers the plain byte and advances the same key.
std::uint8_t Unscramble(SessionState& s, std::uint8_t out);

// ---- Wire formats ----

// 0x00 0x00 0x00, length, data, check c1 c2, 0x00 "i"; every 0x00 of length,
// data and check followed by 0x55.
struct LoaderFrameBytes {
    static constexpr std::size_t kMax = 3 + 2 * (1 + kMaxMessage + 2) + 2;
    static constexpr std::size_t kCut = 248;  // a piece longer than this leaves at once
    ByteBuffer<kMax> bytes;
    // End offsets of the pieces that leave one by one (the last ends at size()).
    std::array<std::size_t, 3> cuts{};
    std::size_t cutCount = 0;
    std::size_t Pieces() const { return cutCount + 1; }
    std::span<const std::uint8_t> Piece(std::size_t i) const;
};

// The loader frame of `msg` (cut to 255 bytes). With a scrambler the data and
// check bytes are scrambled; without one (HID bodies) they go plain.
LoaderFrameBytes BuildLoaderFrame(std::span<const std::uint8_t> msg, SessionState* scrambler);

// The HID message body: the checked form (the loader frame unscrambled) or
// the message bytes alone.
ByteBuffer<LoaderFrameBytes::kMax> BuildHidMessage(std::span<const std::uint8_t> msg, bool checked);

// 0xFF 0xFF, address, LEN = n + 1, 0xFF, P, check. Nothing when P holds more
// than 254 bytes (LEN would not fit its byte).
inline constexpr std::size_t kMaxBusPayload = 254;
std::optional<ByteBuffer<kMaxBusPayload + 8>> BuildBusFrame(std::span<const std::uint8_t> p,
                                                            std::uint16_t address);

// 0x00 "FLW", "0" and two hex digits of n, two hex digits per byte, check, "X".
ByteBuffer<10 + 2 * kMaxMessage> BuildTextFrame(std::span<const std::uint8_t> p);

// "GW", L = n + 3, route, P, NOT check.
ByteBuffer<7 + kMaxMessage> BuildGatewayEnvelope(std::span<const std::uint8_t> p,
                                                 std::uint8_t route);

// ---- Primitives ----

// Puts bytes on the line in the envelope the device needs. With a pause the
// last byte is held back for pauseMs of discarded input (plain lines only).
void SendRaw(LinkEnv& env, std::span<const std::uint8_t> p, std::uint16_t pauseMs);
// Sends one message to the device's boot loader.
void SendFrame(LinkEnv& env, std::span<const std::uint8_t> msg);
// Moves at most one byte from the port through the receive path and hands
// out at most one reply byte. Never waits.
bool GetByte(LinkEnv& env, std::uint8_t& b);
// True when a reply byte is waiting (ring, HID message or serial driver).
bool InputPending(LinkEnv& env);
// Empties every receive state: text count, bus accumulator and its byte
// count, the ring, the unread HID bytes.
void ClearReceiveState(LinkEnv& env);

}  // namespace isp
