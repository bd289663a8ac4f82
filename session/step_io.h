// Small exchange helpers of the identification and programming steps: a
// command or message from a byte list, and collecting a fixed-length reply
// within one countdown.
// Threading: user-interface thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "link/exchange.h"
#include "link/framing.h"

namespace isp {

// SendCommand of the bytes; true when acknowledged (no Stop).
inline bool CommandBytes(LinkEnv& link, std::initializer_list<std::uint8_t> bytes,
                         bool longOp = false) {
    const std::vector<std::uint8_t> msg(bytes);
    SendCommand(link, msg, longOp);
    return !link.s.StopRequested;
}

inline bool CommandBytes(LinkEnv& link, std::span<const std::uint8_t> msg, bool longOp = false) {
    SendCommand(link, msg, longOp);
    return !link.s.StopRequested;
}

inline void FrameBytes(LinkEnv& link, std::initializer_list<std::uint8_t> bytes) {
    const std::vector<std::uint8_t> msg(bytes);
    SendFrame(link, msg);
}

// Reads up to `count` bytes within one countdown of `ms`; fewer when the
// wait ran down or Stop came.
inline std::vector<std::uint8_t> ReadBytes(LinkEnv& link, std::size_t count, std::uint32_t ms) {
    std::vector<std::uint8_t> got;
    link.s.WaitCountdownMs = ms;
    do {
        Pace(link);
        std::uint8_t b = 0;
        if (GetByte(link, b)) got.push_back(b);
    } while (got.size() < count && WaitGoesOn(link.s));
    return got;
}

}  // namespace isp
