// The link's process-wide records: the receive ring that GetByte hands out
// from, the text and bus receive accumulators, the settings the session
// chooses for the link (entry code, port-dialog options, image layout, HID
// frame flags) and the pacing tick. One LinkState lives in IspContext; tests
// make their own. All buffers are fixed; nothing is allocated per byte.
// Threading: user-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace isp {

// Reply bytes waiting for GetByte.
class ReceiveRing {
  public:
    static constexpr std::uint16_t kSize = 1024;
    // At most 1023 unread bytes: a byte that would make the ring read as
    // empty is dropped instead, so the unread replies are kept.
    bool Push(std::uint8_t b);
    bool Pop(std::uint8_t& b);
    bool Empty() const { return write_ == read_; }
    std::uint16_t Unread() const { return static_cast<std::uint16_t>((write_ - read_) % kSize); }
    void Clear() { write_ = read_ = 0; }

  private:
    std::array<std::uint8_t, kSize> buf_{};
    std::uint16_t write_ = 0;
    std::uint16_t read_ = 0;
};

// Received text frames: 0x00 "fl", three hex digits d, 2*d hex data digits,
// two hex check digits, "X". Upper-case digits only.
class TextReceiver {
  public:
    static constexpr std::uint16_t kSize = 1024;
    // Takes one byte from the line; pushes the data of a completed, checked
    // frame into the ring. Returns the number of bytes delivered.
    std::uint16_t Feed(std::uint8_t x, ReceiveRing& ring);
    void Clear() { count_ = 0; }
    std::uint16_t Count() const { return count_; }

  private:
    std::uint16_t Complete(ReceiveRing& ring) const;
    std::array<std::uint8_t, kSize> acc_{};  // position p (1-based) at acc_[p - 1]
    std::uint16_t count_ = 0;
};

// Received bus frames: 0xFF 0xFF, address (2), LEN, 0xFF, LEN - 1 bytes, check (2).
class BusReceiver {
  public:
    static constexpr std::uint16_t kSize = 255;
    // Takes one byte from the line (counted in byteCount, saturating at 255);
    // pushes the payload of an accepted reply. Returns bytes delivered.
    std::uint16_t Feed(std::uint8_t x, ReceiveRing& ring, std::uint8_t& byteCount);
    void Clear() { len_ = 0; }
    std::uint16_t Size() const { return len_; }

  private:
    void DropFirst();
    std::array<std::uint8_t, kSize> acc_{};
    std::uint16_t len_ = 0;
};

struct LinkState {
    ReceiveRing ring;
    TextReceiver text;
    BusReceiver bus;
    // Raw bytes received since the last bus frame was sent (saturates at 255).
    std::uint8_t BusByteCount = 0;
    // Chosen by the session for the device it works with.
    // The device code as the link sees it (199 becomes 30199 when the 199
    // module is programmed point to point). Read through LinkEntryCode.
    std::uint16_t EntryCode = 0;
    bool Rs485 = false;             // port dialog "Us&e RS-485"
    bool DirectConnection = false;  // port dialog "&Direct connection"
    std::uint32_t ImageLayout = 0;  // payload length of the loaded image
    bool HidCheckedFrames = false;  // next framed HID message in checked form
    bool HidLengthMarker = false;   // next framed HID message with 0xFF 0xFF length

    // System tick at the previous Pace.
    std::uint32_t LastPaceTick = 0;
    // Paces in a row that found input pending and did not wait.
    std::uint32_t BusyPaces = 0;
};

}  // namespace isp
