#include <algorithm>

#include "link/serial_backend.h"

namespace isp {

namespace {

// Windows names a port by a COM number even when the port list missed it.
bool IsComName(const std::string& name) {
    if (name.size() < 4 || name.size() > 6 || name.compare(0, 3, "COM") != 0) return false;
    return std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool IsWellFormedPortName(const std::string& name) {
    if (name.empty() || name.size() > 255) return false;
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

bool IsOpenablePortName(const std::string& name, const std::vector<std::string>& listed) {
    if (!IsWellFormedPortName(name)) return false;
    if (name.front() == '/' || IsComName(name)) return true;
    return std::find(listed.begin(), listed.end(), name) != listed.end();
}

}  // namespace isp
