// Text conversions at the edge of the Win32 API: the tool's single-byte
// strings and the system's UTF-16, and the system's words for an error code.
// Windows only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace isp {

// UTF-8 (plain ASCII in practice: port names, paths) to UTF-16 and back.
std::wstring WideText(std::string_view text);
std::string NarrowText(std::wstring_view text);
// FormatMessage's text for a GetLastError code, without the trailing line
// end, followed by the code in hex: "Access is denied. (0x5)".
std::string SystemErrorText(std::uint32_t code);

}  // namespace isp
