// Windows side of headless_port_reason.h.
#include <windows.h>

#include <string>

#include "app/headless_port_reason.h"

namespace isp {

std::string PortOpenFailureReason(const std::string& name) {
    if (name.empty()) return "no port named";
    const std::string path = "\\\\.\\" + name;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    // A port held elsewhere comes back as access denied, so that code counts as busy here, not as
    // a matter of permissions.
    if (h == INVALID_HANDLE_VALUE) {
        switch (GetLastError()) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
                return "no such device";
            case ERROR_ACCESS_DENIED:
            case ERROR_SHARING_VIOLATION:
                return "busy (used by another program)";
            default:
                return "the system refused it (error " + std::to_string(GetLastError()) + ")";
        }
    }
    CloseHandle(h);
    // The probe got the port, so the system gives no reason for the earlier failure.
    return "busy (used by another program)";
}

}  // namespace isp
