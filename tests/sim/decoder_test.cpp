// The boot loader's frame decoder against the tool's own frame builder.
#include <gtest/gtest.h>

#include "link/framing.h"
#include "sim/loader_frame_decoder.h"
#include "sim_fixture.h"

namespace isp::sim {
namespace {

using Event = LoaderFrameDecoder::Event;

// Feeds bytes; returns the events that were not None.
std::vector<Event> FeedAll(LoaderFrameDecoder& d, std::span<const std::uint8_t> bytes) {
    // An empty result means that the bytes were taken without any event, which is how the tests
    // below recognise a silently dropped frame.
    std::vector<Event> events;
    for (const std::uint8_t x : bytes)
        if (const Event e = d.Feed(x); e != Event::None) events.push_back(e);
    return events;
}

struct FrameCase {
    // Also becomes the gtest case name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    Bytes message;
    bool scrambled;
};

class DecoderFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(DecoderFrames, DecodesWhatTheToolBuilds) {
    const FrameCase& c = GetParam();
    SessionState tool;
    LoaderFrameDecoder d;
    if (c.scrambled) {
        tool.ScramblingOn = true;
        // Both ends start from the same key. BuildLoaderFrame then works on the tool's copy and
        // Feed on the decoder's, with nothing passed between them except the frame bytes.
        tool.SessionSeed = 0x12345678u;
        d.SetKey(0x12345678u);
    }
    // Three frames in a row, so the key must stay in step across them.
    for (int round = 0; round < 3; ++round) {
        const LoaderFrameBytes f = BuildLoaderFrame(c.message, &tool);
        ASSERT_EQ(FeedAll(d, f.bytes.view()), std::vector<Event>{Event::Frame}) << c.name;
        EXPECT_EQ(Bytes(d.Message().begin(), d.Message().end()), c.message) << c.name;
    }
    EXPECT_EQ(d.Key(), tool.SessionSeed);
}

Bytes Long(std::size_t n) {
    Bytes b(n);
    // The cast keeps the low eight bits, so index 37 gives 259 and is stored as 3. As 7 is odd, a
    // 255-byte block has no repeated value, and a lost or swapped byte shows up in the comparison.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7);  // holds 0x00s
    return b;
}

INSTANTIATE_TEST_SUITE_P(Messages, DecoderFrames,
                         ::testing::Values(FrameCase{"one_zero_plain", B({0x00}), false},
                                           FrameCase{"empty", Bytes{}, false},
                                           FrameCase{"version_query", B({'Y'}), true},
                                           FrameCase{"zeros_scrambled", B({0, 0, 0, 0x69, 0, 0x55}),
                                                     true},
                                           FrameCase{"write_block_255", Long(255), true},
                                           FrameCase{"write_block_255_plain", Long(255), false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Decoder, BadCheckIsReportedAndNotAFrame) {
    SessionState tool;
    LoaderFrameDecoder d;
    LoaderFrameBytes f = BuildLoaderFrame(B({'Y'}), &tool);
    Bytes wire(f.bytes.view().begin(), f.bytes.view().end());
    wire[wire.size() - 3] ^= 0x01;  // c2 (never 0x00 here, so not stuffed)
    // If the changed byte became 0x00 it would need stuffing, and the test would then exercise a
    // malformed frame instead of a wrong check value.
    ASSERT_NE(wire[wire.size() - 3], 0x00);
    EXPECT_EQ(FeedAll(d, wire), std::vector<Event>{Event::BadCheck});
}

TEST(Decoder, CutFrameIsDroppedAndTheNextIsTaken) {
    SessionState tool;
    LoaderFrameDecoder d;
    const LoaderFrameBytes first = BuildLoaderFrame(B({'L', 1, 2, 3}), &tool);
    // Six bytes stop inside the first frame. The decoder is not reset afterwards, so it has to
    // find the start of the second frame by itself.
    const auto cut = first.bytes.view().first(6);
    const LoaderFrameBytes second = BuildLoaderFrame(B({'W'}), &tool);
    EXPECT_TRUE(FeedAll(d, cut).empty());
    EXPECT_EQ(FeedAll(d, second.bytes.view()), std::vector<Event>{Event::Frame});
    EXPECT_EQ(d.Message()[0], 'W');
}

TEST(Decoder, ShortFrameEndingEarlyIsDropped) {
    // Length 3 but only one data byte before the end mark.
    LoaderFrameDecoder d;
    // The expected result is no event at all, so a frame that ends too early is not even reported
    // as BadCheck.
    EXPECT_TRUE(FeedAll(d, B({0, 0, 0, 3, 'Y', 0x10, 0x20, 0, 'i'})).empty());
}

TEST(Decoder, KeyResetTurnsScramblingOffMidFrame) {
    LoaderFrameDecoder d;
    d.SetKey(42);
    SessionState tool;
    tool.ScramblingOn = true;
    tool.SessionSeed = 42;
    const LoaderFrameBytes f = BuildLoaderFrame(B({'Y', 'Y'}), &tool);
    // Leaves the decoder partway through a scrambled frame, so the reset bytes must be recognised
    // there too.
    FeedAll(d, f.bytes.view().first(5));
    EXPECT_EQ(FeedAll(d, kKeyResetBytes), std::vector<Event>{Event::KeyReset});
    EXPECT_FALSE(d.Scrambling());
    // An unscrambled frame now decodes.
    const LoaderFrameBytes plain = BuildLoaderFrame(B({0xC4, 1, 2, 3, 4}), nullptr);
    EXPECT_EQ(FeedAll(d, plain.bytes.view()), std::vector<Event>{Event::Frame});
}

TEST(Decoder, WrongKeyGivesBadCheckNotAFrame) {
    SessionState tool;
    tool.ScramblingOn = true;
    tool.SessionSeed = 1;
    LoaderFrameDecoder d;
    d.SetKey(2);
    const LoaderFrameBytes f = BuildLoaderFrame(B({'Y'}), &tool);
    const auto events = FeedAll(d, f.bytes.view());
    // Either no event or BadCheck is acceptable with the wrong key; the one result ruled out is a
    // Frame.
    EXPECT_TRUE(events.empty() || events == std::vector<Event>{Event::BadCheck});
}

}  // namespace
}  // namespace isp::sim
