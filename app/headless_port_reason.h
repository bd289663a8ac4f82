// Why a serial port could not be opened, in the user's terms ("no such
// device", "busy (used by another program)", ...), found by asking the
// system once more after the open failed. One platform file implements it.
#pragma once

#include <string>

namespace isp {
std::string PortOpenFailureReason(const std::string& name);
}  // namespace isp
