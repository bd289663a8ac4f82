// The boot loader's receive side of the serial link: undoes the loader
// frame's stuffing, marks and scrambling byte by byte, checks the frame's
// two-byte check, and spots the key-reset bytes that precede a new scrambler
// key. It only knows what it has received; a frame cut by a mark or a wrong
// end is dropped silently, as a boot loader must.
// Threading: one thread (the device's).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "common/check_sums.h"
#include "common/session_state.h"
#include "link/byte_buffer.h"
#include "link/exchange.h"
#include "link/framing.h"

namespace isp::sim {

class LoaderFrameDecoder {
  public:
    enum class Event : std::uint8_t {
        None,
        Frame,     // a complete frame with a good check: Message()
        BadCheck,  // a complete frame whose check did not match
        KeyReset,  // the key-reset bytes: scrambling is now off
    };

    // Takes one byte from the line.
    Event Feed(std::uint8_t x);
    std::span<const std::uint8_t> Message() const { return msg_.view(); }

    // The scrambler key the tool offered with its 0xC4 frame.
    void SetKey(std::uint32_t key) {
        key_.SessionSeed = key;
        key_.ScramblingOn = true;
    }
    bool Scrambling() const { return key_.ScramblingOn; }
    std::uint32_t Key() const { return key_.SessionSeed; }
    // Drops a frame in progress (the line speed changed, a mark arrived).
    void Abort() { stage_ = Stage::Idle; }

  private:
    enum class Stage : std::uint8_t { Idle, Length, Data, Check1, Check2, End };
    Event Literal(std::uint8_t x);
    Event EndMark();

    Stage stage_ = Stage::Idle;
    bool pendingZero_ = false;  // a 0x00 waits for the byte that says what it is
    int zeroRun_ = 0;
    std::uint8_t length_ = 0;
    ByteBuffer<kMaxMessage> msg_;
    CheckPair check_;
    CheckPair received_;
    // The device's copy of the scrambler key (only the key fields are used).
    SessionState key_;
    std::array<std::uint8_t, kKeyResetBytes.size()> recent_{};
};

}  // namespace isp::sim
