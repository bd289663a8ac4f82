#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/exchange.h"
#include "link/framing.h"
#include "tests/link/link_rig.h"

namespace isp {
namespace {

using test::Rig;
using test::V;

// Feeds the bytes through GetByte of a device of `code` and returns every
// reply byte handed out.
std::vector<std::uint8_t> Receive(std::uint16_t code, const std::vector<std::uint8_t>& wire,
                                  LinkState* keep = nullptr) {
    Rig r;
    r.s.DeviceCode = code;
    // Replaces the whole link state of the new rig, so a second call goes on with whatever the
    // first one left in the accumulators.
    if (keep) r.link = *keep;
    r.line.Deliver(wire);
    std::vector<std::uint8_t> out;
    std::uint8_t b = 0;
    // A call takes in one wire byte and hands out at most one, while a completed frame yields
    // several at once. The four extra calls drain what the last frame left in the ring.
    for (std::size_t i = 0; i < wire.size() + 4; ++i)
        if (GetByte(r.env, b)) out.push_back(b);
    if (keep) *keep = r.link;
    return out;
}

std::vector<std::uint8_t> Cat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// 0x00 "fl" "002" "01FE", check 0x0C, "X": the bytes 0x01 0xFE.
const std::vector<std::uint8_t> kTextFrame = Cat(V({0x00}), V("fl00201FE0CX"));

TEST(TextReceive, FramesAndGarbage) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> wire;
        std::vector<std::uint8_t> delivered;
    };
    // A frame is dropped whole or delivered whole. The start letters must be lower case and the
    // hex digits upper case, even where the value would be the same, and the length must match the
    // data: "003" with two data bytes gives nothing. The last three cases show that rubbish around
    // a frame does not spoil it.
    const std::vector<Case> cases = {
        {"good frame", kTextFrame, V({0x01, 0xFE})},
        {"lower-case data digits", Cat(V({0x00}), V("fl00201fe0CX")), {}},
        {"lower-case check digits", Cat(V({0x00}), V("fl00201FE0cX")), {}},
        {"wrong check", Cat(V({0x00}), V("fl00201FE0DX")), {}},
        {"wrong start", V("Xfl00201FE0CX"), {}},
        {"upper-case start", Cat(V({0x00}), V("FL00201FE0CX")), {}},
        {"truncated", std::vector<std::uint8_t>(kTextFrame.begin(), kTextFrame.end() - 2), {}},
        {"length too long", Cat(V({0x00}), V("fl00301FE0CX")), {}},
        {"stray bytes after the frame", Cat(kTextFrame, V("12X34X")), V({0x01, 0xFE})},
        {"garbage, then a frame", Cat(V("zz\xff\x01X"), kTextFrame), V({0x01, 0xFE})},
        {"two frames", Cat(kTextFrame, kTextFrame), V({0x01, 0xFE, 0x01, 0xFE})},
    };
    for (const Case& c : cases) EXPECT_EQ(Receive(24, c.wire), c.delivered) << c.name;
}

// The 5002 bytes of flood leave the accumulator full at 1024. The second Receive starts from that
// same state, so the good frame has to get through without any reset in between.
TEST(TextReceive, OverlongInputIsCutAndTheNextFrameStillArrives) {
    std::vector<std::uint8_t> flood = V({0x00});
    flood.insert(flood.end(), 5000, 'A');
    LinkState st;
    EXPECT_TRUE(Receive(86, Cat(flood, V("X")), &st).empty());
    EXPECT_EQ(st.text.Count(), 1024);
    EXPECT_EQ(Receive(86, kTextFrame, &st), V({0x01, 0xFE}));
}

// A bus reply from address 5 carrying 0xAA 0x10 0x20 (0xAA is not handed on).
std::vector<std::uint8_t> BusReply(std::vector<std::uint8_t> payload, int len = -1,
                                   std::uint8_t marker = 0xFF) {
    // LEN counts the marker, the payload and one more, so AA 10 20 gives LEN 4 and a frame of 11
    // bytes, LEN + 7 in all. A negative `len` means this computed value.
    std::vector<std::uint8_t> f = {
        0xFF,
        0xFF,
        0x00,
        0x05,
        static_cast<std::uint8_t>(len < 0 ? payload.size() + 1 : static_cast<std::size_t>(len)),
        marker};
    for (const std::uint8_t b : payload) f.push_back(b);
    std::uint16_t s = 0x1357;
    // The check starts from 0x1357 and leaves out the two sync bytes; it is sent high byte first.
    for (std::size_t i = 2; i < f.size(); ++i) s = Rotl16(static_cast<std::uint16_t>(s + f[i]));
    f.push_back(static_cast<std::uint8_t>(s >> 8));
    f.push_back(static_cast<std::uint8_t>(s));
    return f;
}

TEST(BusReceive, FramesAndGarbage) {
    auto badCheck = BusReply(V({0xAA, 0x10, 0x20}));
    badCheck.back() ^= 1;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> wire;
        std::vector<std::uint8_t> delivered;
    };
    const std::vector<Case> cases = {
        {"good reply", BusReply(V({0xAA, 0x10, 0x20})), V({0x10, 0x20})},
        {"LEN 2 with a good check", BusReply(V({0xAA})), {}},
        {"third sync byte", Cat(V({0xFF}), BusReply(V({0xAA, 0x10, 0x20}))), V({0x10, 0x20})},
        {"garbage first", Cat(V({1, 2, 0xFF, 3}), BusReply(V({0xAA, 0x33}))), V({0x33})},
        {"bad check", badCheck, {}},
        {"no 0xFF marker", BusReply(V({0xAA, 0x10, 0x20}), -1, 0xFE), {}},
        {"bad check, then a good reply", Cat(badCheck, BusReply(V({0xAA, 0x44}))), V({0x44})},
    };
    for (const Case& c : cases) EXPECT_EQ(Receive(200, c.wire), c.delivered) << c.name;
}

// The 0xAA alone makes a complete frame of 9 bytes with nothing to hand on. The accumulator is
// emptied, yet BusByteCount keeps 9: the two are separate and must not be assumed equal.
TEST(BusReceive, LenTwoEmptiesTheAccumulator) {
    Rig r;
    r.s.DeviceCode = 193;
    r.line.Deliver(BusReply(V({0xAA})));
    std::uint8_t b = 0;
    while (r.line.Pending()) EXPECT_FALSE(GetByte(r.env, b));
    EXPECT_EQ(r.link.bus.Size(), 0u);
    EXPECT_EQ(r.link.BusByteCount, 9);
}

TEST(BusReceive, FloodKeepsTheAccumulatorBoundedUntilTheNextSend) {
    Rig r;
    r.s.DeviceCode = 207;
    // A start with the longest LEN that fits, then a flood.
    std::vector<std::uint8_t> flood = {0xFF, 0xFF, 0, 1, 248, 0xFF};
    flood.insert(flood.end(), 2000, 0x42);
    r.line.Deliver(flood);
    std::uint8_t b = 0;
    while (r.line.Pending()) EXPECT_FALSE(GetByte(r.env, b));
    EXPECT_LE(r.link.bus.Size(), 255u);
    EXPECT_EQ(r.link.BusByteCount, 255);
    SendRaw(r.env, V({0x01}), 0);
    EXPECT_EQ(r.link.bus.Size(), 0u);
    EXPECT_EQ(r.link.BusByteCount, 0);
    r.line.Deliver(BusReply(V({0xAA, 0x77})));
    std::vector<std::uint8_t> got;
    for (int i = 0; i < 20; ++i)
        if (GetByte(r.env, b)) got.push_back(b);
    EXPECT_EQ(got, V({0x77}));
}

// A start announcing a LEN above 248 can never complete in the 255 bytes of
// the accumulator: it is no reply, and the reply behind it still comes in.
TEST(BusReceive, ALenThatCannotFitIsNoReply) {
    for (const int n : {249, 250, 254}) {
        const auto len = static_cast<std::uint8_t>(n);
        Rig r;
        r.s.DeviceCode = 207;
        r.line.Deliver(Cat(V({0xFF, 0xFF, 0, 1, len, 0xFF, 1, 2, 3}), BusReply(V({0xAA, 0x77}))));
        std::vector<std::uint8_t> got;
        std::uint8_t b = 0;
        for (int i = 0; i < 40; ++i)
            if (GetByte(r.env, b)) got.push_back(b);
        EXPECT_EQ(got, V({0x77})) << int{len};
        EXPECT_EQ(r.link.bus.Size(), 0u) << int{len};
    }
}

TEST(Ring, KeepsAtMost1023UnreadBytes) {
    Rig r;
    r.s.DeviceCode = 50;
    std::vector<std::uint8_t> flood(1500);
    // The values tell which end was dropped: had new bytes pushed out old ones, the first unread
    // byte would be number 477, value 221, and not 0.
    for (std::size_t i = 0; i < flood.size(); ++i) flood[i] = static_cast<std::uint8_t>(i);
    std::uint8_t b = 0;
    // GetByte moves one byte in and one out; a reader that stalls while the
    // receive paths push is what fills the ring.
    for (std::size_t i = 0; i < flood.size(); ++i) r.link.ring.Push(flood[i]);
    EXPECT_EQ(r.link.ring.Unread(), 1023);
    ASSERT_TRUE(r.link.ring.Pop(b));
    EXPECT_EQ(b, 0);  // the oldest unread byte is kept
}

TEST(Ring, WaitSilenceEmptiesEveryReceiveState) {
    Rig r;
    r.s.DeviceCode = 24;
    r.line.Deliver(Cat(V({0x00}), V("fl0")));
    std::uint8_t b = 0;
    // The four calls leave an unfinished text frame behind. Code 24 does not use the bus
    // accumulator or the HID queue, so those are filled by hand below, as is the ring.
    for (int i = 0; i < 4; ++i) GetByte(r.env, b);
    r.link.ring.Push(1);
    r.link.bus.Feed(0xFF, r.link.ring, r.link.BusByteCount);
    r.hid.unread = {1, 2};
    WaitSilence(r.env);
    EXPECT_EQ(r.link.text.Count(), 0);
    EXPECT_EQ(r.link.bus.Size(), 0u);
    EXPECT_EQ(r.link.BusByteCount, 0);
    EXPECT_TRUE(r.link.ring.Empty());
    EXPECT_TRUE(r.hid.unread.empty());
}

}  // namespace
}  // namespace isp
