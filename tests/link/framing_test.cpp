/*
 * Checks byte for byte what SendFrame, SendRaw and SendWake put out, from the bare loader frame to
 * the envelopes wrapped around it. Tests that need a link set the device code and link options on
 * a Rig, send, and then compare the recorded serial writes or HID bodies with fixed bytes. The
 * others call BuildLoaderFrame on a bare SessionState. That state carries the scrambling key,
 * which moves as bytes are scrambled, so a simulated device must start from the same key and see
 * the same frames in order.
 */
#include "link/framing.h"
#include "link/exchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/link/link_rig.h"

namespace isp {
namespace {

using test::Rig;
using test::V;

std::vector<std::uint8_t> ToVec(std::span<const std::uint8_t> s) {
    return {s.begin(), s.end()};
}

// Between the start mark and the end mark a 0x00 is always followed by 0x55.
bool StuffedBody(const std::vector<std::uint8_t>& f) {
    // Five bytes are the least that can hold the three-byte start mark and the two-byte end mark.
    if (f.size() < 5) return false;
    // Starting at 3 skips the zeros of the start mark, and the bound leaves out the final 0x00
    // 'i'. The last byte tested is compared with the 0x00 of the end mark, so an unstuffed zero
    // right before it fails as well.
    for (std::size_t i = 3; i + 2 < f.size(); ++i)
        if (f[i] == 0x00 && f[i + 1] != 0x55) return false;
    return true;
}

TEST(LoaderFrame, OneZeroByteWithScramblingOff) {
    SessionState s;
    const auto f = BuildLoaderFrame(V({0x00}), &s);
    // Check over 0x01, 0x00 from 0x31, 0xF7: c1 = 0xE1, c2 = 0x02.
    EXPECT_EQ(ToVec(f.bytes.view()),
              V({0x00, 0x00, 0x00, 0x01, 0x00, 0x55, 0xE1, 0x02, 0x00, 'i'}));
    EXPECT_EQ(f.Pieces(), 1u);
}

TEST(LoaderFrame, ScrambledZeroDataByteIsStuffed) {
    // Find a plain byte that the key at hand turns into 0x00.
    SessionState probe;
    probe.ScramblingOn = true;
    probe.SessionSeed = 0x12345678;
    int plainForZero = -1;
    for (int b = 0; b < 256 && plainForZero < 0; ++b) {
        // Each try works on a fresh copy, so every candidate meets the key that the first data
        // byte will meet in the real frame.
        SessionState k = probe;
        if (Scramble(k, static_cast<std::uint8_t>(b)) == 0x00) plainForZero = b;
    }
    ASSERT_GE(plainForZero, 0);
    SessionState s = probe;
    // The length byte sits at index 3 and the data starts at index 4. The search used the
    // untouched seed, so the zero appears at index 4 only if the length byte has not moved the
    // key.
    const auto f = ToVec(BuildLoaderFrame(V({plainForZero, 0x41}), &s).bytes.view());
    EXPECT_EQ(f[4], 0x00);  // first data byte, scrambled
    EXPECT_EQ(f[5], 0x55);
    EXPECT_TRUE(StuffedBody(f));
    EXPECT_NE(s.SessionSeed, probe.SessionSeed);  // the key moved through data and check
}

TEST(LoaderFrame, CheckByteZeroIsStuffed) {
    // A two-byte message whose c1 comes out 0x00.
    for (int b = 0; b < 256; ++b) {
        const auto m = V({0x10, b});
        // The check covers the length byte 0x02 as well as the two data bytes, so it has to be
        // part of the input that predicts c1.
        const CheckPair c = TwoByteCheck(V({0x02, 0x10, b}), kLoaderCheckSeed);
        if (c.c1 != 0x00) continue;
        SessionState s;
        const auto f = ToVec(BuildLoaderFrame(m, &s).bytes.view());
        // Counting back from the end mark avoids having to know whether b itself was stuffed. c1
        // takes two bytes (0x00 0x55) and c2 one, or two if it is zero too, which gives 3 or 4.
        const std::size_t checkAt = f.size() - 2 - (c.c2 == 0 ? 4 : 3);
        EXPECT_EQ(f[checkAt], 0x00);
        EXPECT_EQ(f[checkAt + 1], 0x55);
        EXPECT_TRUE(StuffedBody(f));
        return;
    }
    FAIL() << "no message with c1 = 0";
}

// The start mark and length take 4 bytes. With fill 0x01, 245 data bytes bring the first piece to
// 249, the first size above 248. With fill 0x00 each byte takes two: 4 + 2 * 123 = 250, then 2 *
// 125 = 250, and the last 7 zeros leave with the check and end mark. A stuffed pair is thus not
// split between writes.
TEST(LoaderFrame, LongMessageLeavesInPiecesThatFitAShortString) {
    struct Case {
        std::uint8_t fill;
        std::vector<std::size_t> firstWrites;  // all but the last write
        std::size_t writes;
    };
    // 255 plain bytes: cut once the piece exceeds 248 bytes, the rest in a
    // second write. 255 zero bytes (all stuffed) need a third write.
    for (const Case& c : {Case{0x01, {249}, 2}, Case{0x00, {250, 250}, 3}}) {
        Rig r;
        r.s.DeviceCode = 50;
        SendFrame(r.env, std::vector<std::uint8_t>(255, c.fill));
        std::vector<std::size_t> sizes;
        for (const auto& w : r.line.Writes()) sizes.push_back(w.size());
        ASSERT_EQ(sizes.size(), c.writes) << int(c.fill);
        EXPECT_EQ(std::vector<std::size_t>(sizes.begin(), sizes.end() - 1), c.firstWrites);
        for (std::size_t n : sizes) EXPECT_LE(n, 255u);
        EXPECT_TRUE(StuffedBody(r.Written()));
    }
}

TEST(LoaderFrame, ScrambledFramesDecodeOnTheDeviceSide) {
    Rig r;
    r.s.DeviceCode = 50;
    r.s.ScramblingOn = true;
    r.s.SessionSeed = 0xCAFEF00D;
    test::LoaderDevice dev(r, [](const test::Decoded&) { return std::vector<std::uint8_t>{}; });
    // The device gets its copy of the key before anything is sent; taken later, it would no longer
    // match the first frame.
    dev.key = r.s;
    std::vector<std::uint8_t> big(200);
    // 37 is odd, so the 200 values are all different, and the first one is zero.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 37);
    SendFrame(r.env, V("W"));
    SendFrame(r.env, big);
    SendFrame(r.env, {});
    ASSERT_EQ(dev.frames.size(), 3u);
    EXPECT_EQ(dev.frames[0].msg, V("W"));
    EXPECT_EQ(dev.frames[1].msg, big);
    EXPECT_TRUE(dev.frames[2].msg.empty());
    for (const auto& f : dev.frames) EXPECT_TRUE(f.checkOk);
    // Equal seeds at the end show that both sides moved the key by the same steps over all three
    // frames, the empty one included.
    EXPECT_EQ(dev.key.SessionSeed, r.s.SessionSeed);
}

TEST(Envelopes, ChosenByDeviceTypeAndPortOptions) {
    struct Case {
        const char* name;
        std::uint16_t code;
        std::uint16_t entry;
        bool direct;
        std::vector<std::uint8_t> wire;  // SendRaw("AB")
    };
    // The value 5 has two meanings here: in the gateway frame it is the length, 2 payload bytes +
    // 3, while in the bus frame it is the target address and the following 3 is LEN, 2 + 1. The
    // text form carries "AB" as the hex digits 4142.
    const std::vector<Case> cases = {
        {"plain", 50, 0, false, V("AB")},
        {"text", 24, 0, false,
         V({0x00, 'F', 'L', 'W', '0', '0', '2', '4', '1', '4', '2', 'D', 'F', 'X'})},
        {"gateway 94", 94, 0, false, V({'G', 'W', 0x00, 0x05, 0x01, 'A', 'B', 0xFE, 0x6F})},
        {"gateway 95 direct", 95, 0, true, V("AB")},
        {"bus 195", 195, 0, false, V({0xFF, 0xFF, 0x00, 0x05, 0x03, 0xFF, 'A', 'B'})},
        {"199 point to point", 199, 30199, false, V("AB")},
        {"199 on RS-485", 199, 199, false, V({0xFF, 0xFF, 0x00, 0x05, 0x03, 0xFF, 'A', 'B'})},
    };
    for (const Case& c : cases) {
        Rig r;
        r.s.DeviceCode = c.code;
        r.s.TargetAddress = 5;
        r.link.EntryCode = c.entry;
        r.link.DirectConnection = c.direct;
        SendRaw(r.env, V("AB"), 0);
        auto got = r.Written();
        if (c.code >= 193 && c.entry != 30199) {
            // The size is asserted before the two check bytes are cut off, so the cut cannot hide
            // a missing or extra byte.
            ASSERT_EQ(got.size(), c.wire.size() + 2) << c.name;
            got.resize(c.wire.size());  // the check is covered by the bus table below
        }
        EXPECT_EQ(got, c.wire) << c.name;
        EXPECT_EQ(r.line.Writes().size(), 1u) << c.name;
    }
}

TEST(Envelopes, BusFrameCheckAndPayloadLimit) {
    const auto f = BuildBusFrame(V({0x10, 0x20}), 5);
    ASSERT_TRUE(f);
    EXPECT_EQ(ToVec(f->view()), V({0xFF, 0xFF, 0x00, 0x05, 0x03, 0xFF, 0x10, 0x20, 0xDF, 0x0C}));
    // LEN is one byte and counts the payload plus one: 254 gives 255 and still fits, while 255
    // would give 256 and wrap to 0.
    EXPECT_TRUE(BuildBusFrame(std::vector<std::uint8_t>(254, 1), 1));
    EXPECT_FALSE(BuildBusFrame(std::vector<std::uint8_t>(255, 1), 1));
    // A 255-byte message to a bus module is not sent with a wrapped LEN.
    Rig r;
    r.s.DeviceCode = 200;
    SendFrame(r.env, std::vector<std::uint8_t>(255, 1));
    EXPECT_TRUE(r.line.Writes().empty());
}

TEST(Envelopes, LoaderFramesToGatewayTypesTravelInsideTheEnvelope) {
    Rig r;
    r.s.DeviceCode = 129;
    SendFrame(r.env, V({0x00}));
    ASSERT_EQ(r.line.Writes().size(), 1u);
    const auto w = r.line.Writes()[0];
    // The envelope adds five bytes in front (G, W, 0x00, L, route) and two behind the ten-byte
    // loader frame.
    ASSERT_EQ(w.size(), 10u + 7u);
    EXPECT_EQ(w[0], 'G');
    EXPECT_EQ(w[3], 13);    // L = 10 + 3
    EXPECT_EQ(w[4], 0x03);  // route of 95 and 129
    EXPECT_EQ(std::vector<std::uint8_t>(w.begin() + 5, w.end() - 2),
              V({0x00, 0x00, 0x00, 0x01, 0x00, 0x55, 0xE1, 0x02, 0x00, 'i'}));
}

TEST(Envelopes, PauseHoldsBackTheLastByteOnPlainLines) {
    Rig r;
    r.s.DeviceCode = 50;
    // These bytes are waiting before the wake sequence starts, so the empty input at the end
    // proves that they were dropped.
    r.line.Deliver(V({1, 2, 3}));
    const auto t0 = r.clock.TickMs();
    SendWake(r.env);
    ASSERT_EQ(r.line.Writes().size(), 2u);
    EXPECT_EQ(r.line.Writes()[0], std::vector<std::uint8_t>(7, 0xFF));
    EXPECT_EQ(r.line.Writes()[1], V({0xFF}));
    EXPECT_GE(r.clock.TickMs() - t0, 200u);
    EXPECT_EQ(r.line.Pending(), 0u);  // input during the pause is discarded
}

TEST(HidBodies, CheckedAndPlainForms) {
    struct Case {
        std::uint16_t code;
        bool checked;
        std::vector<std::uint8_t> body;
    };
    // This is the loader frame of a single zero byte. Only type 105 with HidCheckedFrames on is
    // expected to send it; type 138 sends the plain body even with that option on.
    const auto checked = V({0x00, 0x00, 0x00, 0x01, 0x00, 0x55, 0xE1, 0x02, 0x00, 'i'});
    for (const Case& c : {Case{105, true, checked}, Case{105, false, V({0x00})},
                          Case{138, true, V({0x00})}, Case{262, false, V({0x00})}}) {
        Rig r;
        r.s.DeviceCode = c.code;
        r.s.ScramblingOn = true;  // HID bodies are never scrambled
        r.link.HidCheckedFrames = c.checked;
        r.hid.unread = {9, 9};
        SendFrame(r.env, V({0x00}));
        ASSERT_EQ(r.hid.sent.size(), 1u) << c.code;
        EXPECT_EQ(r.hid.sent[0], c.body) << c.code;
        EXPECT_TRUE(r.hid.unread.empty());  // unread reply bytes are dropped
        EXPECT_TRUE(r.line.Writes().empty());
    }
}

TEST(HidBodies, NothingGoesOutWithoutATransportOrABoundDevice) {
    Rig r;
    r.s.DeviceCode = 131;
    r.hid.bound = false;
    SendFrame(r.env, V("Y"));
    EXPECT_TRUE(r.hid.sent.empty());
    // With no transport at all, sending and reading must still return normally, and a HID type
    // must not fall back to the serial line.
    r.env.hid = nullptr;
    SendFrame(r.env, V("Y"));
    std::uint8_t b = 0;
    EXPECT_FALSE(GetByte(r.env, b));
    EXPECT_TRUE(r.line.Writes().empty());
}

TEST(HidBodies, ReplyBytesComeFromTheHidMessage) {
    Rig r;
    r.s.DeviceCode = 144;
    r.hid.unread = {'+', 'Y'};
    r.line.Deliver(V("X"));  // the serial line is not read for HID types
    std::uint8_t b = 0;
    ASSERT_TRUE(GetByte(r.env, b));
    EXPECT_EQ(b, '+');
    ASSERT_TRUE(GetByte(r.env, b));
    EXPECT_EQ(b, 'Y');
    // The read fails once the HID message is used up, even though a serial byte is waiting.
    EXPECT_FALSE(GetByte(r.env, b));
    EXPECT_EQ(r.line.Pending(), 1u);
}

// A running counter goes back to 8 whatever its value was, here from 3. Zero means off, and
// sending must not switch it on.
TEST(SendFrameState, KeepAliveCounterIsRearmedOnlyWhenOn) {
    Rig r;
    r.s.DeviceCode = 50;
    r.s.KeepAliveTicks = 3;
    SendFrame(r.env, V("Y"));
    EXPECT_EQ(r.s.KeepAliveTicks, 8);
    r.s.KeepAliveTicks = 0;
    SendFrame(r.env, V("Y"));
    EXPECT_EQ(r.s.KeepAliveTicks, 0);
}

}  // namespace
}  // namespace isp
