// Windows side of SystemOutputReportLength: the HID class driver has parsed
// the report descriptor already, and the device's capabilities give the
// output report length with its report ID byte.
#include <windows.h>
// mingw's HID headers have no C++ guards of their own.
extern "C" {
#include <hidsdi.h>
}

#include "link/hid_report_descriptor.h"
#include "link/win32_text.h"

namespace isp {

std::size_t SystemOutputReportLength(const std::string& path) {
    if (path.empty() || path.size() > 1024) return 0;
    // No access asked for: the capabilities of a device another program
    // holds open can still be read.
    const HANDLE h = CreateFileW(WideText(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    std::size_t length = 0;
    PHIDP_PREPARSED_DATA data = nullptr;
    if (HidD_GetPreparsedData(h, &data)) {
        HIDP_CAPS caps{};
        if (HidP_GetCaps(data, &caps) == HIDP_STATUS_SUCCESS &&
            caps.OutputReportByteLength <= kMaxHidReportLength)
            length = caps.OutputReportByteLength;
        HidD_FreePreparsedData(data);
    }
    CloseHandle(h);
    return length;
}

}  // namespace isp
