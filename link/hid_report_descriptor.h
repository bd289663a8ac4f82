// A HID device's output report length from its report descriptor, as the
// system's HID capabilities give it: the longest output report's bytes plus
// one for the report ID (counted even when the device numbers none). The
// plain HID device's output reports are that long.
// Pure; threading: any.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace isp {

// Largest output report length accepted from a descriptor (hidraw's own
// limit on a report); a longer one counts as unknown.
inline constexpr std::size_t kMaxHidReportLength = 4096;
// Largest report descriptor read from a device.
inline constexpr std::size_t kMaxHidDescriptor = 4096;

// The output report length, report ID included; 0 when the descriptor has
// no output report, is cut short or malformed, or claims more than
// kMaxHidReportLength bytes.
std::size_t OutputReportLengthOf(std::span<const std::uint8_t> descriptor);

// The output report length of the device at `path` as the system tells it
// (on Linux from the report descriptor the kernel keeps; on Windows the
// device's capabilities would give it directly); 0 when the system does not
// say. One implementation per system, beside its arrival watcher.
std::size_t SystemOutputReportLength(const std::string& path);

}  // namespace isp
