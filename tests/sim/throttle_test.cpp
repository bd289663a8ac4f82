// The line throttle of --baud-throttle: bytes cross no faster than 10 bits
// each at the line speed, and never before they were ready.
#include <gtest/gtest.h>

#include "sim/line_throttle.h"

namespace isp::sim {
namespace {

struct ThrottleCase {
    std::uint32_t baud;
    std::size_t bytes;
    std::uint32_t lastMs;  // when the last byte has crossed
};

TEST(LineThrottle, BytesTakeTheirLineTime) {
    const std::vector<ThrottleCase> cases{
        {9600, 96, 100},  // 960 bytes/s: 96 bytes in 100 ms
        {115200, 1152, 100},
        {4800, 1, 3},  // 2.08 ms for one byte: due in the third millisecond
    };
    for (const auto& c : cases) {
        LineThrottle t;
        const std::vector<std::uint8_t> bytes(c.bytes, 0x55);
        t.Add(bytes, 1000, c.baud);
        std::vector<std::uint8_t> out;
        t.Take(1000 + c.lastMs - 1, out);
        EXPECT_LT(out.size(), c.bytes) << c.baud;
        t.Take(1000 + c.lastMs, out);
        EXPECT_EQ(out.size(), c.bytes) << c.baud;
        EXPECT_TRUE(t.Empty());
    }
}

TEST(LineThrottle, LaterBytesQueueBehindEarlierOnesButNotBeforeTheyAreReady) {
    LineThrottle t;
    const std::vector<std::uint8_t> ten(10, 1);
    t.Add(ten, 0, 1000);   // 10 ms per byte: the line is busy until 100 ms
    t.Add(ten, 50, 1000);  // behind them: until 200 ms
    std::vector<std::uint8_t> out;
    t.Take(199, out);
    EXPECT_EQ(out.size(), 19u);
    t.Take(200, out);
    EXPECT_EQ(out.size(), 20u);
    t.Add(ten, 500, 1000);  // the line was idle: starts at 500
    out.clear();
    t.Take(509, out);
    EXPECT_TRUE(out.empty());
    t.Take(510, out);
    EXPECT_EQ(out.size(), 1u);
}

TEST(LineThrottle, UnknownSpeedCarriesAtOnce) {
    LineThrottle t;
    const std::vector<std::uint8_t> bytes(500, 2);
    t.Add(bytes, 7, 0);
    std::vector<std::uint8_t> out;
    t.Take(7, out);
    EXPECT_EQ(out.size(), 500u);
}

TEST(LineThrottle, FollowsTheTickAcrossItsWrap) {
    LineThrottle t;
    const std::vector<std::uint8_t> two(2, 3);
    t.Add(two, 0xFFFFFFF0u, 1000);  // 20 ms: crosses the wrap
    std::vector<std::uint8_t> out;
    t.Take(0xFFFFFFFFu, out);
    EXPECT_EQ(out.size(), 1u);
    t.Take(3, out);  // 0xFFFFFFF0 + 19 ms
    EXPECT_EQ(out.size(), 1u);
    t.Take(4, out);
    EXPECT_EQ(out.size(), 2u);
}

}  // namespace
}  // namespace isp::sim
