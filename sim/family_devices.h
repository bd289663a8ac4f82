// The virtual devices of the entry families: firmware that listens for its
// family's entry (a phrase at its own speed, a request on the card bus, a
// keypad-bus phrase with speed bytes, a test fixture's phrase, a module's
// phrase or command before its seed exchange) and then starts the boot
// loader at the speed the family's boot loader runs at.
// Threading: one thread (whoever drives the device).
#pragma once

#include <memory>
#include <string>

#include "sim/device.h"
#include "sim/entry_devices.h"

namespace isp::sim {

// The device of the configuration's code when the code is of an entry family
// (nullptr otherwise); MakeDevice asks here first.
std::unique_ptr<VirtualDevice> MakeFamilyDevice(const DeviceConfig& config);

// Firmware that takes a fixed byte string (and `extra` bytes after it) at
// its entry speed, then restarts into its boot loader.
class EntryBytesDevice final : public VirtualDevice {
  public:
    enum class LoaderSpeed : std::uint8_t {
        Heard,      // the speed the entry came at
        Fixed,      // `fixedBaud`
        ExtraByte,  // 19200 when the extra byte is not 0 (phrase family, flag 1)
    };
    struct Entry {
        std::string bytes;      // what the firmware listens for ("" = nothing)
        std::size_t extra = 0;  // bytes it takes after them (speed word, flag byte)
        LoaderSpeed speed = LoaderSpeed::Heard;
        std::uint32_t fixedBaud = 0;
        std::uint32_t restartMs = 0;  // the restart takes this long before the greeting
    };
    EntryBytesDevice(DeviceConfig config, Entry entry);

  protected:
    void HearInApplication(std::uint8_t x, std::uint32_t now) override;

  private:
    Entry entry_;
    std::string tail_;
};

// Modules on a card bus at 4800 bit/s: the module at `cardAddress` answers
// its address and its answer tag to its own request, then starts its boot
// loader at the code's speed; another module (`cardOther`) answers any
// request with its own address until it hears that address and "!".
class CardBusDevice final : public VirtualDevice {
  public:
    explicit CardBusDevice(DeviceConfig config);

  protected:
    void HearInApplication(std::uint8_t x, std::uint32_t now) override;

  private:
    std::string request_;  // address byte and request tag of this module
    std::string tail_;
    bool otherQuiet_ = false;
};

}  // namespace isp::sim
