// The bus-frame receive path through GetByte: any line input, bounded
// accumulator and byte count, at most one payload byte out per two bytes in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/fake_clock.h"
#include "link/framing.h"
#include "link/memory_link.h"
#include "tests/support/scripted_ui.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace isp;
    FakeClock clock;
    FakePump pump(clock);
    ScriptedUi ui;
    MemoryLink m(clock, pump, ui);
    m.s.DeviceCode = 193 + (size > 0 ? data[0] % 15 : 0);
    m.line.Deliver(std::span<const std::uint8_t>(data, size));
    std::uint8_t b = 0;
    std::size_t out = 0;
    for (std::size_t i = 0; i < size + 1; ++i) out += GetByte(m.env, b) ? 1u : 0u;
    if (m.link.bus.Size() > BusReceiver::kSize || m.link.ring.Unread() > 1023) std::abort();
    if (m.link.BusByteCount != (size < 255 ? size : 255)) std::abort();
    // A reply of LEN + 7 bytes hands on LEN - 2 of them.
    if (out > size) std::abort();
    return 0;
}
