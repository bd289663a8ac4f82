#include "link/serial_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fake_clock.h"
#include "link/memory_serial.h"

namespace isp {
namespace {

struct TraceRig {
    MemorySerial line;
    FakeClock clock{1000};
    TracingSerialBackend traced{line, clock};
    std::vector<std::string> lines;
    TraceRig() {
        traced.SetSink([this](std::uint32_t ms, std::string_view l) {
            lines.push_back(std::to_string(ms) + " " + std::string(l));
        });
    }
    void ReadAll() {
        std::uint8_t b = 0;
        while (traced.ReadByte(b)) {
        }
    }
};

// Both directions reach the trace; received bytes are gathered into one line
// per burst, stamped with the time of its first byte.
TEST(SerialTrace, WritesAndReceivedBurstsBecomeLines) {
    TraceRig r;
    ASSERT_TRUE(r.traced.Open("COM1", 19200, 'N'));
    const std::uint8_t out[] = {0x95, 0x0A};
    r.traced.Write(out);
    r.line.Deliver("ok");
    r.ReadAll();
    r.clock.Advance(5);  // within the gap: the same burst
    r.line.Deliver("!");
    r.ReadAll();
    r.clock.Advance(50);  // a new burst
    r.line.Deliver("?");
    r.ReadAll();
    r.traced.Close();
    EXPECT_EQ(r.lines,
              (std::vector<std::string>{"1000 open COM1 at 19200 bit/s, parity N", "1000 tx 95 0A",
                                        "1000 rx 6F 6B 21", "1055 rx 3F", "1055 close"}));
    EXPECT_EQ(r.line.Writes().size(), 1u);
}

// The wrapper is transparent to what the session asks of the port: an
// unplugged adapter and the system's reason for a refused open come through.
TEST(SerialTrace, PassesLostPortsAndOpenErrorsThrough) {
    TraceRig r;
    r.line.refused = {"COM1"};
    EXPECT_FALSE(r.traced.Open("COM1", 9600, 'E'));
    EXPECT_EQ(r.traced.LastOpenError(), "Device or resource busy");
    EXPECT_EQ(r.lines.back(), "1000 open COM1 at 9600 bit/s, parity E: failed");
    r.line.refused.clear();
    ASSERT_TRUE(r.traced.Open("COM1", 9600, 'E'));
    EXPECT_FALSE(r.traced.Lost());
    r.line.lost = true;
    EXPECT_TRUE(r.traced.Lost());
}

}  // namespace
}  // namespace isp
