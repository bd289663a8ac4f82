// What framing needs from the USB HID transport: hand it a message body to
// send in reports, and take reply bytes of the last received message.
// Threading: user-interface thread only.
#pragma once

#include <cstdint>
#include <span>

namespace isp {

class HidLink {
  public:
    virtual ~HidLink() = default;
    // Drops unread reply bytes, then sends the body in reports; sends
    // nothing when no device is bound.
    virtual void Transmit(std::span<const std::uint8_t> body) = 0;
    // The next byte of the last received message; false when none is left.
    virtual bool ReadByte(std::uint8_t& b) = 0;
    // Forgets the unread bytes of the last received message.
    virtual void DropUnread() = 0;
    // True while bytes of the last received message are unread.
    virtual bool Pending() const = 0;
    // Gives up the bound device, if any (the program is closing).
    virtual void Release() {}
};

}  // namespace isp
