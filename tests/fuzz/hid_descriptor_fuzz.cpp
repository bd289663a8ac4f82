// Report descriptors from any bytes: the length is 0 or a report length the
// link can build (2..4096 bytes), and reading never leaves the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "link/hid_report_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t n = isp::OutputReportLengthOf(std::span<const std::uint8_t>(data, size));
    if (n == 1 || n > isp::kMaxHidReportLength) std::abort();
    return 0;
}
