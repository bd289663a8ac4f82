// The text-frame receive path through GetByte: any line input, no reads or
// writes outside the fixed buffers, never more than 1023 unread bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/fake_clock.h"
#include "common/scripted_ui.h"
#include "link/framing.h"
#include "link/memory_serial.h"

namespace {

// Device code 24 (text frames) or 86; the first input byte chooses.
int Run(const std::uint8_t* data, std::size_t size) {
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
    s.DeviceCode = (size > 0 && (data[0] & 1)) ? 86 : 24;
    rs.SetSelected("COM1");
    rs.RSinit(1, 'N');
    line.Deliver(std::span<const std::uint8_t>(data, size));
    std::uint8_t b = 0;
    std::size_t out = 0;
    for (std::size_t i = 0; i < size + 1; ++i) out += GetByte(env, b) ? 1 : 0;
    if (link.text.Count() > TextReceiver::kSize || link.ring.Unread() > 1023) std::abort();
    // Every frame carries at least 9 bytes per data byte... at most size/2 data bytes.
    if (out > size / 2) std::abort();
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return Run(data, size);
}
