#include <gtest/gtest.h>

#include "session/programming.h"
#include "session/steps.h"
#include "session_rig.h"

namespace isp::test {
namespace {

// Compares whole frames, so {'k'} counts the one-byte erase command and not a longer frame that
// happens to start with the same byte.
int Frames(const Rig& rig, std::vector<std::uint8_t> msg) {
    return static_cast<int>(std::count(rig.dev.frames.begin(), rig.dev.frames.end(), msg));
}

// Compares only the blocks from FirstBlock up to writeBlocks, because flash outside that range is
// not expected to match the image.
bool FlashHoldsImage(const Rig& rig) {
    const LayoutInfo& l = *rig.ctx.loader.ImageLayout;
    const auto from = static_cast<std::ptrdiff_t>(FirstBlock(l) * kBlockLength);
    const auto to = static_cast<std::ptrdiff_t>(l.writeBlocks * kBlockLength);
    return std::equal(rig.dev.flash.begin() + from, rig.dev.flash.begin() + to,
                      rig.ctx.loader.FirmwareImage.begin() + from);
}

// A device that holds other firmware and answers everything; identification
// has decided to update it.
struct Programming : ::testing::Test {
    // The default blankBlock of -1 leaves the image without an all-FF block. Filling the flash
    // with 0x5A makes sure that a match with the image can only come from real writes.
    void Prepare(std::uint32_t layout, std::uint16_t code, std::int64_t blankBlock = -1) {
        rig.Setup(layout, code, Tag("1.01"), blankBlock);
        std::fill(rig.dev.flash.begin(), rig.dev.flash.end(), 0x5A);
        rig.ctx.session.IspVersion = "105";
        rig.ctx.ExitCode = kExitNotCompleted;
    }
    Rig rig;
};

TEST_F(Programming, ErasesWritesAndVerifies) {
    Prepare(29'636, 20);
    EXPECT_EQ(ProgramDevice(rig.env), ProgramResult::Verified);
    EXPECT_TRUE(FlashHoldsImage(rig));
    EXPECT_TRUE(rig.ctx.session.Programmed);
    EXPECT_TRUE(rig.ctx.session.AttemptStarted);
    EXPECT_FALSE(rig.ctx.session.AwaitCompletion);
    // The exit code is 4 after a verified, failed, stopped or skipped pass alike, so the returned
    // ProgramResult is what tells them apart.
    EXPECT_EQ(rig.ctx.ExitCode, 4u);
    for (const char* line : {"Erasing", "Blank checking", "Programming", "Verifying"})
        EXPECT_TRUE(rig.Logged(line)) << line;
    // Layout 29636 unlocks the flash with key pair A before the erase.
    EXPECT_EQ(Frames(rig, {'(', 0x45, 0x67, 0x01, 0x23}), 1);
    EXPECT_EQ(Frames(rig, {'T', 0xCD, 0xEF, 0x89, 0xAB}), 1);
    EXPECT_EQ(Frames(rig, {'k'}), 1);
}

TEST_F(Programming, BlankCheckProgressCountsDotsAndEndsOnPlus) {
    Prepare(29'636, 20);
    rig.dev.blankAnswers = {"...+"};
    EXPECT_EQ(ProgramDevice(rig.env), ProgramResult::Verified);
    const auto& p = rig.ui.progress;
    // Each dot advances the progress by the layout's step, which is 3 for 29636. Three dots give
    // 3, 6 and 9, and the plus sign sets it back to 0.
    const std::vector<std::int64_t> expected{0, 3, 6, 9, 0};
    EXPECT_NE(std::search(p.begin(), p.end(), expected.begin(), expected.end()), p.end());
}

TEST_F(Programming, BlankCheckRefusedStartsTheNextAttempt) {
    Prepare(29'636, 20);
    // Only one answer is scripted, so the minus ends the first attempt and the second one passes.
    // The new attempt starts with another erase, hence two 'k' frames.
    rig.dev.blankAnswers = {"..-"};
    EXPECT_EQ(ProgramDevice(rig.env), ProgramResult::Verified);
    EXPECT_EQ(rig.Count("Erasing"), 2);
    EXPECT_EQ(Frames(rig, {'k'}), 2);
}

// A blank check that never ends (progress marks without end, or noise that
// is no answer) keeps a manual run until its user stops it; an automatic run
// has no Stop and ends at the limit, naming it.
TEST(ProgrammingBlankCheckLimit, AutomaticRunEndsABlankCheckWithoutEnd) {
    const std::string endless(6'000, '.');  // layout 29636: 3 per mark, twice 8192 near 5500
    const std::string noise = "." + std::string(300, 'x') + "+";
    struct Case {
        const char* name;
        bool automatic;
        std::string answer;
        ProgramResult result;
        std::string cause;
    } cases[] = {
        {"manual, noise then +", false, noise, ProgramResult::Verified, ""},
        {"automatic, marks without end", true, endless + "+", ProgramResult::Stopped,
         "the blank check did not end (far more progress marks than a whole memory)"},
        {"automatic, noise", true, noise, ProgramResult::Stopped,
         "the blank check did not end (the device sends bytes that are no answer)"},
        {"automatic, a whole check", true, std::string(2'730, '.') + "+", ProgramResult::Verified,
         ""},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.Setup(29'636, 20, Tag("1.01"), -1);
        std::fill(rig.dev.flash.begin(), rig.dev.flash.end(), 0x5A);
        rig.ctx.session.IspVersion = "105";
        rig.ctx.session.AutoMode = c.automatic;
        rig.dev.blankAnswers = {c.answer};
        EXPECT_EQ(ProgramDevice(rig.env), c.result) << c.name;
        EXPECT_EQ(rig.ctx.session.LimitCause, c.cause) << c.name;
        EXPECT_EQ(rig.Count("Erasing"), 1) << c.name;
    }
}

TEST_F(Programming, VerifyMismatchOnEveryAttemptFails) {
    Prepare(29'636, 20);
    // Changes block 3 on its way into the flash on every write, so repeating the attempt cannot
    // help. Programming gives up after three attempts, each with its own erase and error.
    rig.dev.onWrite = [](std::uint32_t b, std::vector<std::uint8_t>& data) {
        if (b == 3) data[10] ^= 0x01;
    };
    EXPECT_EQ(ProgramDevice(rig.env), ProgramResult::Failed);
    EXPECT_EQ(rig.ctx.ExitCode, 4u);
    EXPECT_EQ(rig.Count("ERROR"), 3);
    EXPECT_EQ(rig.Count("Erasing"), 3);
    EXPECT_FALSE(rig.ctx.session.Programmed);
}

TEST_F(Programming, StopWhileWritingEndsTheSession) {
    Prepare(29'636, 20);
    rig.dev.onWrite = [&](std::uint32_t b, std::vector<std::uint8_t>&) {
        // The request arrives while block 10 is being written. That block is still the last one
        // recorded, so no further write and no verification may follow.
        if (b == 10) {
            rig.ctx.session.StopRequested = true;
            rig.ctx.session.UserAborted = true;
        }
    };
    EXPECT_EQ(ProgramDevice(rig.env), ProgramResult::Stopped);
    EXPECT_EQ(rig.dev.written.back(), 10u);
    EXPECT_EQ(rig.ctx.ExitCode, 4u);
    EXPECT_FALSE(rig.Logged("Verifying"));
}

TEST_F(Programming, AllFfBlockIsSkippedButVerified) {
    Prepare(29'636, 20, 5);
    EXPECT_EQ(ProgramDevice(rig.env), ProgramResult::Verified);
    const auto& w = rig.dev.written;
    EXPECT_EQ(std::count(w.begin(), w.end(), 5u), 0);
    // Block 5 is missing from the writes, since erased flash already reads as FF, but it is still
    // queried once so that a failed erase there would be noticed.
    EXPECT_EQ(w.size(), 223u);
    const auto& q = rig.dev.queried;
    EXPECT_EQ(std::count(q.begin(), q.end(), 5u), 1);
}

TEST_F(Programming, AlwaysWriteCodesSendBlankBlocksToo) {
    // The layout is the same as in the previous test, so it is device code 140 that forces block 5
    // to be sent.
    Prepare(29'636, 140, 5);
    EXPECT_EQ(ProgramDevice(rig.env), ProgramResult::Verified);
    EXPECT_EQ(std::count(rig.dev.written.begin(), rig.dev.written.end(), 5u), 1);
    EXPECT_TRUE(rig.ctx.session.AwaitCompletion);  // 140 completes by itself
}

TEST_F(Programming, UnreadableOptionRegistersEndThePassBeforeErasing) {
    Prepare(8'523, 20);  // "5" gets a three-byte answer: never a good reply
    EXPECT_EQ(ProgramDevice(rig.env), ProgramResult::SkipToRecord);
    EXPECT_TRUE(rig.Logged("Option registers"));
    // The read is tried three times before the pass is given up. With no erase frame and no
    // written block, the device keeps its old firmware.
    EXPECT_EQ(Frames(rig, {'5'}), 3);
    EXPECT_EQ(Frames(rig, {'k'}), 0);
    EXPECT_TRUE(rig.dev.written.empty());
    EXPECT_EQ(rig.ctx.ExitCode, 4u);
}

TEST_F(Programming, ClassicLayoutErasesTwiceAndWritesTwoByteAddresses) {
    Prepare(32'772, 2);
    rig.ctx.session.IspVersion = "106";
    EXPECT_EQ(ProgramDevice(rig.env), ProgramResult::Verified);
    EXPECT_EQ(Frames(rig, {'k'}), 2);
    const auto write = std::find_if(rig.dev.frames.begin(), rig.dev.frames.end(),
                                    [](const auto& f) { return f[0] == '#'; });
    // Stops the test before the iterator is dereferenced. The frame is one command byte, a
    // two-byte address and 128 data bytes, 131 in all, and the first write goes to address 0.
    ASSERT_NE(write, rig.dev.frames.end());
    EXPECT_EQ(write->size(), 1u + 2u + 128u);
    EXPECT_EQ((*write)[1], 0x00);
    EXPECT_EQ((*write)[2], 0x00);
}

TEST_F(Programming, LoaderFiveUsesTheNewCommandBytes) {
    Prepare(29'636, 20);
    rig.ctx.session.IspVersion = "500";
    EXPECT_EQ(ProgramDevice(rig.env), ProgramResult::Verified);
    // From this loader version 0x8B takes the place of 'k' for the erase. Write frames start with
    // 0x83 and are 132 bytes long, one more than the classic frame above.
    EXPECT_EQ(Frames(rig, {0x8B}), 1);
    EXPECT_EQ(Frames(rig, {'k'}), 0);
    EXPECT_TRUE(std::any_of(rig.dev.frames.begin(), rig.dev.frames.end(),
                            [](const auto& f) { return f[0] == 0x83 && f.size() == 132; }));
}

TEST_F(Programming, FewerCompareThanWriteBlocks) {
    Prepare(253'508, 20);
    EXPECT_EQ(ProgramDevice(rig.env), ProgramResult::Verified);
    EXPECT_EQ(rig.dev.queried.size(), 1920u);  // verification covers every written block
    EXPECT_TRUE(FlashHoldsImage(rig));
}

TEST(BlankCheckSteps, ByLayout) {
    // The step is the progress added per dot of the blank check, so it differs by layout.
    // WritesEveryBlock depends on the layout too: code 20 gives true for 6475 and false for 29636.
    EXPECT_EQ(BlankCheckStep(29'636), 3);
    EXPECT_EQ(BlankCheckStep(8'523), 372);
    EXPECT_EQ(BlankCheckStep(65'540), 32);
    EXPECT_EQ(BlankCheckStep(2'145'860), 1);
    EXPECT_TRUE(WritesEveryBlock(1'266'868, 20));
    EXPECT_TRUE(WritesEveryBlock(6'475, 20));
    EXPECT_FALSE(WritesEveryBlock(29'636, 20));
}

// Identification followed by programming, as the driver runs them.
TEST(IdentifyThenProgram, OutdatedDeviceIsUpdated) {
    Rig rig;
    rig.Setup(29'636, 20, Tag("1.01"));
    // The device reports 1.00 against 1.01 in the image, and the scripted Yes agrees to the
    // update.
    rig.dev.tag = Tag("1.00");
    std::fill(rig.dev.flash.begin(), rig.dev.flash.end(), 0x00);
    rig.ui.answers.push_back(MsgAnswer::Yes);
    ASSERT_EQ(Identify(rig.env), IdentifyResult::Program);
    EXPECT_EQ(ProgramDevice(rig.env), ProgramResult::Verified);
    EXPECT_TRUE(FlashHoldsImage(rig));
    EXPECT_EQ(rig.ctx.session.KeepAliveTicks, 0);
}

}  // namespace
}  // namespace isp::test
