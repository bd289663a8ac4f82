// The service commands a device's own firmware answers on its line (not the
// boot loader): the defaults query and restore of the families with a
// defaults command ("$029D", "$0FFF009D"), and the serial-number query and
// write of the serial-number codes ("#?", "#!"). Fed the bytes heard at the
// firmware's speed; gives the bytes to answer.
// Threading: one thread (whoever drives the device).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/device_config.h"

namespace isp::sim {

// The firmware's line speed: as configured, else 4800 bit/s for the
// serial-number codes and 9600 for the others.
std::uint32_t FirmwareBaudOf(const DeviceConfig& config);

class FirmwareServices {
  public:
    explicit FirmwareServices(const DeviceConfig& config);

    // One byte heard; the answer to a command it completes (empty: none).
    std::vector<std::uint8_t> Hear(std::uint8_t x);

    std::uint32_t Serial() const { return serial_; }
    std::uint32_t Guard() const { return guard_; }
    struct Counters {
        std::uint32_t defaultsQueries = 0, restores = 0, serialReads = 0, serialWrites = 0,
                      refusedWrites = 0;
    };
    const Counters& Count() const { return count_; }

  private:
    std::vector<std::uint8_t> Command(const std::string& c);
    std::vector<std::uint8_t> SerialAnswer();
    std::vector<std::uint8_t> Write(const std::string& c);

    bool defaults_ = false;  // the firmware has the defaults command
    bool serialNumber_ = false;
    Faults faults_;
    std::uint32_t serial_ = 0;
    std::uint32_t guard_ = 0;
    std::string text_;  // the command being heard
    Counters count_;
};

}  // namespace isp::sim
