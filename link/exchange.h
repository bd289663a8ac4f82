// The waits every device exchange is built from: Pace (one wait step), the
// standard wait for a reply byte, the acknowledged command with its retries
// and question, the scrambler resynchronisation, and the housekeeping
// exchanges (flash timing, waiting for a quiet line, wake-up, keep-alive).
// Threading: user-interface thread only; Pace runs window messages, so Stop,
// the 500 ms timer and USB events are served inside every wait.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "common/loader_commands.h"
#include "link/link_env.h"

namespace isp {

// A wait gives up when fewer than this many milliseconds are left.
inline constexpr std::uint32_t kWaitMarginMs = 200;
// One Pace takes at most this much off a countdown.
inline constexpr std::uint32_t kPaceCapMs = 100;

// Resync's raw key-reset bytes (the boot loader stops unscrambling), and the
// first byte of the loader message that then offers the new key.
inline constexpr std::array<std::uint8_t, 5> kKeyResetBytes{0x00, 0x00, 0x01, 0x00, 0xBA};
inline constexpr std::uint8_t kKeyOffer = 0xC4;
// The command that ends ISP mode: the boot loader starts the firmware.
inline constexpr std::uint8_t kEndCommand = cmd::kEnd;
// Flash-timing count sent before reading or verifying blocks.
inline constexpr std::uint16_t kReadTiming = 5;

// The time-outs of an acknowledged command for an image layout (payload
// length of the loaded image).
struct CommandTimeouts {
    std::uint32_t longMs = 1200;
    std::uint32_t normalMs = 1200;
    bool progress = false;  // a long operation draws its progress
};
CommandTimeouts TimeoutsFor(std::uint32_t layout);
// The option-byte layouts (their retry question lists the bytes received).
bool IsOptionByteLayout(std::uint32_t layout);

// One wait step: window messages, an idle wait of at most 1 ms when no input
// is pending, and the countdown (at most 100 ms per step; an expired
// countdown stays at 1 and raises StopRequested).
void Pace(LinkEnv& env);

// True while a wait may go on: no Stop, and either no time limit
// (countdown 0) or at least 200 ms left.
bool WaitGoesOn(const SessionState& s);

// The standard wait for one reply byte: countdown ms (0 = until a byte or
// Stop). Nothing on Stop or time-out.
std::optional<std::uint8_t> WaitByte(LinkEnv& env, std::uint32_t ms);

// Throws away what is waiting on the serial line now (at most 65536 bytes):
// bytes that came before a command cannot be its answer.
void DiscardWaitingInput(LinkEnv& env);

// Sends a loader message and waits for "+". Afterwards StopRequested clear
// means acknowledged.
void SendCommand(LinkEnv& env, std::span<const std::uint8_t> msg, bool longOp);
// Offers the device a new scrambler key; true when acknowledged or when the
// device is never scrambled. Scrambling is on afterwards in either case
// (except for devices that are never scrambled).
bool Resync(LinkEnv& env);
// The flash-timing command for n (doubled with DoubleTiming).
void SendTiming(LinkEnv& env, std::uint16_t n);
// Waits for about 800 ms without a byte, then empties every receive state.
void WaitSilence(LinkEnv& env);
// Eight 0xFF, the last one after 200 ms of discarded input.
void SendWake(LinkEnv& env);
// One tick of the main window's 500 ms timer.
void KeepAlive(LinkEnv& env);

}  // namespace isp
