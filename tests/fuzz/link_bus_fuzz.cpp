// The bus-frame receive path through GetByte: any line input, bounded
// accumulator and byte count, at most one payload byte out per two bytes in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/fake_clock.h"
#include "common/scripted_ui.h"
#include "link/framing.h"
#include "link/memory_serial.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace isp;
    MemorySerial line;
    FakeClock clock;
    FakePump pump(clock);
    TZKRS rs(line, clock, pump);
    ScriptedUi ui;
    SessionState s;
    LinkState link;
    Trace trace;
    Settings settings;
    Random random;
    LinkEnv env{s, link, rs, nullptr, clock, pump, ui, trace, settings, random};
    s.DeviceCode = 193 + (size > 0 ? data[0] % 15 : 0);
    rs.SetSelected("COM1");
    rs.RSinit(1, 'N');
    line.Deliver(std::span<const std::uint8_t>(data, size));
    std::uint8_t b = 0;
    std::size_t out = 0;
    for (std::size_t i = 0; i < size + 1; ++i) out += GetByte(env, b) ? 1 : 0;
    if (link.bus.Size() > BusReceiver::kSize || link.ring.Unread() > 1023) std::abort();
    if (link.BusByteCount != (size < 255 ? size : 255)) std::abort();
    // A reply of LEN + 7 bytes hands on LEN - 2 of them.
    if (out > size) std::abort();
    return 0;
}
