// The text-frame receive path through GetByte: any line input, no reads or
// writes outside the fixed buffers, never more than 1023 unread bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/fake_clock.h"
#include "link/framing.h"
#include "link/memory_link.h"
#include "tests/support/scripted_ui.h"

namespace {

// Device code 24 (text frames) or 86; the first input byte chooses.
int Run(const std::uint8_t* data, std::size_t size) {
    using namespace isp;
    FakeClock clock;
    FakePump pump(clock);
    ScriptedUi ui;
    MemoryLink m(clock, pump, ui);
    m.s.DeviceCode = (size > 0 && (data[0] & 1)) ? 86 : 24;
    m.line.Deliver(std::span<const std::uint8_t>(data, size));
    std::uint8_t b = 0;
    std::size_t out = 0;
    for (std::size_t i = 0; i < size + 1; ++i) out += GetByte(m.env, b) ? 1u : 0u;
    if (m.link.text.Count() > TextReceiver::kSize || m.link.ring.Unread() > 1023) std::abort();
    // A frame of d data bytes is 2 * d + 9 bytes long.
    if (out > size / 2) std::abort();
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return Run(data, size);
}
