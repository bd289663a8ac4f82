// The line throttle of --baud-throttle: bytes cross no faster than 10 bits
// each at the line speed, never before they were ready, and each is handed
// out in the microsecond it has crossed.
#include <gtest/gtest.h>

#include "sim/line_throttle.h"

namespace isp::sim {
namespace {

struct ThrottleCase {
    std::uint32_t baud;
    std::size_t bytes;
    std::uint64_t lastUs;  // the microsecond in which the last byte has crossed
};

TEST(LineThrottle, BytesTakeTheirLineTimeWithoutDrift) {
    const std::vector<ThrottleCase> cases{
        {9600, 96, 100'000},         // 960 bytes/s: 96 bytes in 100 ms
        {115200, 11520, 1'000'000},  // 86.8 us a byte: rounding each byte would drift by 8 ms
        {115200, 1, 87},             // 86.81 us: due in the 87th microsecond
        {38400, 3, 782},             // 781.25 us
        {4800, 1, 2084},             // 2083.3 us
        {4'000'000, 4, 10},          // 2.5 us a byte
    };
    for (const auto& c : cases) {
        LineThrottle t;
        const std::uint64_t start = 5'000'000;
        const std::vector<std::uint8_t> bytes(c.bytes, 0x55);
        t.Add(bytes, start, c.baud);
        ASSERT_TRUE(t.NextDueUs().has_value());
        std::vector<std::uint8_t> out;
        t.Take(start + c.lastUs - 1, out);
        EXPECT_EQ(out.size(), c.bytes - 1) << c.baud << " " << c.bytes;
        EXPECT_EQ(t.NextDueUs(), start + c.lastUs) << c.baud << " " << c.bytes;
        t.Take(start + c.lastUs, out);
        EXPECT_EQ(out.size(), c.bytes) << c.baud << " " << c.bytes;
        EXPECT_TRUE(t.Empty());
        EXPECT_FALSE(t.NextDueUs().has_value());
    }
}

TEST(LineThrottle, NextDueIsTheMomentEachByteCrosses) {
    // At 38400 bit/s the bytes cross at 260.4, 520.8 and 781.25 us: the loop
    // that sleeps until NextDueUs and then takes gets one byte per wake, in
    // order, never early.
    LineThrottle t;
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    t.Add(bytes, 0, 38400);
    std::vector<std::uint8_t> out;
    std::vector<std::uint64_t> wakes;
    while (const auto due = t.NextDueUs()) {
        wakes.push_back(*due);
        EXPECT_EQ(t.Take(*due, out), due);
    }
    EXPECT_EQ(wakes, (std::vector<std::uint64_t>{261, 521, 782}));
    EXPECT_EQ(out, bytes);
}

TEST(LineThrottle, ALateTakeTellsWhenTheLastByteCrossed) {
    // A caller that wakes late still learns when the far end had the bytes,
    // so an answer to them can start then.
    LineThrottle t;
    const std::vector<std::uint8_t> bytes{1, 2, 3, 4};
    t.Add(bytes, 1'000, 10'000);  // 1 ms a byte: crossed at 2, 3, 4 and 5 ms
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(t.Take(1'999, out).has_value());
    EXPECT_EQ(t.Take(4'300, out), 4'000u);
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(t.Take(9'000, out), 5'000u);
    EXPECT_FALSE(t.Take(9'000, out).has_value());
    EXPECT_EQ(out, bytes);
}

TEST(LineThrottle, LaterBytesQueueBehindEarlierOnesButNotBeforeTheyAreReady) {
    LineThrottle t;
    const std::vector<std::uint8_t> ten(10, 1);
    t.Add(ten, 0, 1000);       // 10 ms per byte: the line is busy until 100 ms
    t.Add(ten, 50'000, 1000);  // behind them: until 200 ms
    std::vector<std::uint8_t> out;
    t.Take(199'999, out);
    EXPECT_EQ(out.size(), 19u);
    t.Take(200'000, out);
    EXPECT_EQ(out.size(), 20u);
    t.Add(ten, 500'000, 1000);  // the line was idle: starts at 500 ms
    out.clear();
    t.Take(509'999, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(t.NextDueUs(), 510'000u);
    t.Take(510'000, out);
    EXPECT_EQ(out.size(), 1u);
}

TEST(LineThrottle, ASpeedChangeTakesEffectBehindTheBytesOnTheLine) {
    LineThrottle t;
    const std::vector<std::uint8_t> two(2, 7);
    t.Add(two, 0, 1000);      // 10 ms each: until 20 ms
    t.Add(two, 1'000, 2000);  // 5 ms each, from 20 ms: 25 and 30 ms
    std::vector<std::uint8_t> out;
    t.Take(24'999, out);
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(t.NextDueUs(), 25'000u);
    t.Take(30'000, out);
    EXPECT_EQ(out.size(), 4u);
}

TEST(LineThrottle, UnknownSpeedCarriesAtOnceBehindWhatIsOnTheLine) {
    LineThrottle t;
    const std::vector<std::uint8_t> bytes(500, 2);
    t.Add(bytes, 7, 0);
    std::vector<std::uint8_t> out;
    t.Take(7, out);
    EXPECT_EQ(out.size(), 500u);

    const std::vector<std::uint8_t> one(1, 3);
    t.Add(one, 100, 1000);  // on the line until 10.1 ms
    t.Add(one, 200, 0);
    out.clear();
    t.Take(10'099, out);
    EXPECT_TRUE(out.empty());
    t.Take(10'100, out);
    EXPECT_EQ(out.size(), 2u);
}

}  // namespace
}  // namespace isp::sim
