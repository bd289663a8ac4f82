// The tool's link layer (SendRaw, SendFrame, SendCommand, Resync, WaitByte)
// against the in-process virtual device, all in fake time.
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "common/device_constants.h"
#include "firmware/version_tag.h"
#include "sim_fixture.h"
#include "tools/pack_lib.h"

namespace isp::sim {
namespace {

// Checks that the tool and a simulated boot loader stay in step from the entry phrase through
// handshake, commands, flashing and restart, also when bytes are lost or commands refused. A
// typical test fills a DeviceConfig, hands it to a SimLink and calls Enter, which has to precede
// framed commands because it agrees the key. Command runs the tool's retries and reports failure
// in StopRequested, while Ask sends one frame and shows the bare reply. Read, and so Ask, clears
// StopRequested, so that flag must be checked before the next read. The device's counters then
// tell whether retries took place.
TEST(Entry, PhraseAtTheEntrySpeedBringsTheReadyMark) {
    SimLink t(Make(Keypad()));
    Enter(t);
    EXPECT_EQ(t.Device().CurrentMode(), VirtualDevice::Mode::Loader);
    EXPECT_EQ(t.Device().DeviceBaud(), 4800u);
}

TEST(Entry, PhraseAtAnotherSpeedIsNotHeard) {
    SimLink t(Make(Keypad()));
    ASSERT_TRUE(t.Open(12));  // 9600: the firmware listens at 4800
    EXPECT_TRUE(SendPhrase(t).empty());
    EXPECT_EQ(t.Device().CurrentMode(), VirtualDevice::Mode::Application);
}

TEST(Entry, AnotherCodesPhraseOrAWordTheClockCannotMakeIsIgnored) {
    SimLink t(Make(Keypad()));
    ASSERT_TRUE(t.Open(24));
    // Changes the tool's side only; the device keeps code 1. SendPhrase builds its phrase from
    // this field, so setting it back to 1 below makes the phrase right again, and the last call
    // shows that the ignored attempts left the device listening.
    t.S().DeviceCode = 58;  // the phrase of 58 differs in its last character
    EXPECT_TRUE(SendPhrase(t).empty());
    t.S().DeviceCode = 1;
    EXPECT_TRUE(SendPhrase(t, 0x1234).empty());
    EXPECT_EQ(SendPhrase(t), B({'?'}));
}

TEST(Entry, SpeedWordSetsTheBootLoadersSpeed) {
    // Code 3's speed search: the phrase at 4800, the ready mark at 28800.
    DeviceConfig c = Keypad();
    // Must be set before the SimLink is built, since its constructor copies the code to the tool's
    // session.
    c.deviceCode = 3;
    SimLink t(Make(c));
    ASSERT_TRUE(t.Open(24));
    SendWake(t.Env());
    // SendPhrase won't do here, because it reads the '?' at the speed it sent at. The words fit 12
    // MHz / 32 / (65536 - word): 0xFFB2 leaves 78, about 4808 bit/s, and 0xFFF3 leaves 13, about
    // 28846, close to the 28800 expected below. The port is therefore reopened with divisor 4
    // (115200 / 4) before reading.
    t.Raw(PhraseWithWord(3, 0xFFF3));
    ASSERT_TRUE(t.Open(4));
    EXPECT_EQ(t.Read(1), B({'?'}));
    EXPECT_EQ(t.Device().DeviceBaud(), 28800u);
}

TEST(Ready, EachLayoutAnswersItsReadyText) {
    const std::vector<std::pair<std::uint32_t, std::string>> cases{
        {29'636, "ISP-Ready"}, {2'145'860, "ISP-Ready"}, {8'523, "ISP READY"},
        {57'348, "ISP READY"}, {262'088, "ISP ready"},   {32'772, "ISP ready"},
        {524'292, "SP-Ready"}};
    for (const auto& [layout, text] : cases) {
        SimLink t(Make(Keypad(layout)));
        ASSERT_TRUE(t.Open(24));
        // The ready mark has to be read off first, or it would stand in front of the ready text.
        ASSERT_EQ(SendPhrase(t), B({'?'}));
        t.Raw(AsBytes("Start ISP mode\r\n"));
        EXPECT_EQ(Text(t.Read(text.size())), text) << "layout " << layout;
    }
}

TEST(Ready, AnotherLayoutsReadyTextOnRequest) {
    DeviceConfig c = Keypad();
    // Layout 29636 answers "ISP-Ready" by itself, as the table above has it, so "ISP ready" can
    // only come from this setting.
    c.faults.readyText = "ISP ready";
    SimLink t(Make(c));
    ASSERT_TRUE(t.Open(24));
    ASSERT_EQ(SendPhrase(t), B({'?'}));
    t.Raw(AsBytes("Start ISP mode\r\n"));
    EXPECT_EQ(Text(t.Read(9)), "ISP ready");
}

TEST(Commands, ScrambledCommandsAreAcknowledgedAfterResync) {
    SimLink t(Make(Keypad()));
    Enter(t);
    for (int i = 0; i < 5; ++i) {
        t.Command(B({0x8A, 0xFB, 0xFF}));
        ASSERT_FALSE(t.S().StopRequested) << i;
    }
    EXPECT_EQ(t.Device().Count().badChecks, 0u);
    // The resynchronisation inside Enter accounts for these three; a command that needed a retry
    // would resynchronise and raise the count.
    EXPECT_EQ(t.Device().Count().keyResets, 3u);
    EXPECT_TRUE(t.Ui().messages.empty());
}

TEST(Commands, ResyncAgainMidSessionKeepsTheLinkInStep) {
    SimLink t(Make(Keypad()));
    Enter(t);
    t.Command(B({0x8A, 0xFB, 0xFF}));
    ASSERT_TRUE(Resync(t.Env()));
    t.Command(B({0x8A, 0xFB, 0xFF}));
    EXPECT_FALSE(t.S().StopRequested);
}

TEST(Commands, FrameWithABadCheckGetsNoPlus) {
    SimLink t(Make(Keypad()));
    Enter(t);
    // The tool's frame of 0x8A with its last check byte changed on the wire.
    SessionState copy = t.S();
    // Built on a copy of the session, so that whatever building a frame changes there stays out of
    // the live one.
    LoaderFrameBytes f = BuildLoaderFrame(B({0x8A, 0xFB, 0xFF}), &copy);
    Bytes wire(f.bytes.view().begin(), f.bytes.view().end());
    // The last check byte has two bytes after it. If it was 0x00 it is followed by a stuffed 0x55,
    // which then sits at this index: with 12 bytes on the wire and 00 55 at 8 and 9, the byte to
    // damage is 8. Flipping the top bit guarantees a different value.
    std::size_t c2 = wire.size() - 3;
    if (wire[c2] == 0x55 && wire[c2 - 1] == 0x00) c2 -= 1;  // a stuffed 0x00 check byte
    wire[c2] ^= 0x80;
    t.Raw(wire);
    EXPECT_TRUE(t.Read(1).empty());
    EXPECT_EQ(t.Device().Count().badChecks, 1u);
    // Resynchronised, the same command goes through.
    t.Command(B({0x8A, 0xFB, 0xFF}));
    EXPECT_FALSE(t.S().StopRequested);
}

TEST(Commands, RefusedCommandsAreRetried) {
    DeviceConfig c = Keypad();
    // Three refusals are the most a command survives without a question: the fourth sending is
    // accepted. The key offers during Enter do not use these up; they have their own setting,
    // refuseKeyOffers.
    c.faults.refuseNext = 3;
    SimLink t(Make(c));
    Enter(t);
    t.Command(B({0x8A, 0xFB, 0xFF}));
    EXPECT_FALSE(t.S().StopRequested);
    EXPECT_EQ(t.Device().Count().refused, 3u);
    EXPECT_TRUE(t.Ui().messages.empty());
}

TEST(Commands, FourRefusalsBringTheRetryQuestion) {
    DeviceConfig c = Keypad();
    c.faults.refuseNext = 4;
    SimLink t(Make(c));
    Enter(t);
    t.Command(B({0x8A, 0xFB, 0xFF}));  // the scripted user answers No
    ASSERT_EQ(t.Ui().messages.size(), 1u);
    EXPECT_EQ(t.Ui().messages[0].text, "Error - try again ?");
    EXPECT_TRUE(t.S().StopRequested);
    EXPECT_TRUE(t.S().UserAborted);
}

// The key offers are answered '-' but taken: the link stays in step with the
// key last offered, as when the device's '+' is lost.
TEST(Commands, RefusedKeyOffersStillSetTheKey) {
    DeviceConfig c = Keypad();
    c.faults.refuseKeyOffers = 4;
    SimLink t(Make(c));
    ASSERT_TRUE(t.Open(24));
    ASSERT_EQ(SendPhrase(t), B({'?'}));
    // Handshake is not used because it requires Resync to succeed. Here Resync gives up after four
    // offers, yet the command below passes without a bad check, which shows that both ends hold
    // the fourth key.
    EXPECT_FALSE(Resync(t.Env()));
    EXPECT_EQ(t.Device().Count().keyOffers, 4u);
    EXPECT_EQ(t.Device().Count().refused, 4u);
    t.Command(B({0x8A, 0xFB, 0xFF}));
    EXPECT_FALSE(t.S().StopRequested);
    EXPECT_EQ(t.Device().Count().badChecks, 0u);
    EXPECT_TRUE(Resync(t.Env()));  // the fifth offer is acknowledged
}

// Each period damages one byte in that many; zero leaves that kind of damage off, so each row
// below tests one kind alone.
struct LineFault {
    const char* name;
    std::uint32_t dropEvery, garbleEvery, garbleReplyEvery;
};

class Faulty : public ::testing::TestWithParam<LineFault> {};

// Damaged bytes in either direction cost retries (with resynchronisation),
// never a command: every one of them is acknowledged in the end.
TEST_P(Faulty, RetriesRecoverEveryCommand) {
    const LineFault& f = GetParam();
    DeviceConfig c = Keypad();
    SimLink t(Make(c));
    Enter(t);
    // Set on the running device after Enter, so that the entry itself is undamaged and the count
    // of key resets starts from the usual three.
    t.Device().Config().faults.dropEvery = f.dropEvery;
    t.Device().Config().faults.garbleEvery = f.garbleEvery;
    t.Device().Config().faults.garbleReplyEvery = f.garbleReplyEvery;
    t.S().ConfirmCounters.fill(0);
    for (int i = 0; i < 40; ++i) {
        t.Command(B({0x8A, static_cast<std::uint8_t>(i), 0xFF}));
        ASSERT_FALSE(t.S().StopRequested) << f.name << " command " << i;
    }
    EXPECT_TRUE(t.Ui().messages.empty()) << f.name;
    const auto& n = t.Device().Count();
    EXPECT_GT(n.keyResets, 3u) << f.name << ": the damage must have forced a resynchronisation";
}

// The periods are short enough to strike within 40 commands: these carry at least 120 message
// bytes, past two drops at 53, and bring at least 40 reply bytes, past five garbled ones at 7.
INSTANTIATE_TEST_SUITE_P(Damage, Faulty,
                         ::testing::Values(LineFault{"drop", 53, 0, 0},
                                           LineFault{"garble", 0, 47, 0},
                                           LineFault{"garble_replies", 0, 0, 7}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Commands, SilentDeviceNeverAcknowledges) {
    DeviceConfig c = Keypad();
    c.faults.silent = true;
    SimLink t(Make(c));
    ASSERT_TRUE(t.Open(24));
    EXPECT_TRUE(SendPhrase(t).empty());
    // The device did hear the phrase and entered its boot loader; only its answers are held back,
    // so Resync fails for want of a reply.
    EXPECT_EQ(t.Device().CurrentMode(), VirtualDevice::Mode::Loader);
    EXPECT_FALSE(Resync(t.Env()));
}

struct VersionCase {
    VersionShape shape;
    Bytes reply;
};

TEST(Identify, VersionRepliesInEveryShape) {
    // Appends the low byte of the sum: "v1.05" adds up to 0x13A, so 0x3A follows. The 0x94 written
    // out for "103" is the same sum. The W shape carries only the low byte of code 0x131, the Y
    // shape both bytes, high first.
    auto sum = [](Bytes b) {
        b.push_back(static_cast<std::uint8_t>(std::accumulate(b.begin(), b.end(), 0u)));
        return b;
    };
    const std::vector<VersionCase> cases{
        {VersionShape::Old103, B({'1', '0', '3', 0x94})},
        {VersionShape::LowerV, sum(B({'v', '1', '.', '0', '5'}))},
        {VersionShape::W, sum(B({'W', '1', '.', '0', '5', 0x31}))},
        {VersionShape::Y, sum(B({'Y', '1', '.', '0', '5', 0x01, 0x31}))},
    };
    for (const auto& c : cases) {
        DeviceConfig cfg = Keypad();
        cfg.versionShape = c.shape;
        cfg.loaderVersion = "1.05";
        cfg.reportedCode = 0x131;
        SimLink t(Make(cfg));
        Enter(t);
        // Asks for one byte too many, so the read ends by timeout and an extra byte would make the
        // comparison fail.
        EXPECT_EQ(t.Ask(B({'Y'}), c.reply.size() + 1), c.reply);  // and nothing more
    }
    DeviceConfig cfg = Keypad();
    cfg.versionShape = VersionShape::UpperV;
    cfg.loaderVersion = "5.01";
    cfg.reportedCode = 0x0106;
    SimLink t(Make(cfg));
    Enter(t);
    const Bytes r = t.Ask(B({'Y'}), 12);
    ASSERT_EQ(r.size(), 11u);
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 7), B({'V', '5', '.', '0', '1', 0x01, 0x06}));
    // This shape ends in no sum: the last two bytes are the bitwise complements of the two before
    // them, and a byte XORed with its complement gives 0xFF.
    EXPECT_EQ(r[7] ^ r[9], 0xFF);
    EXPECT_EQ(r[8] ^ r[10], 0xFF);
}

// The tag reply as the session checks it: 64 bytes, then 13 + their sum.
ParsedTag ReadTag(SimLink& t) {
    const Bytes r = t.Ask(B({'W'}), 65);
    EXPECT_EQ(r.size(), 65u);
    // EXPECT lets the function run on, so a short reply must leave here, before the span reads 64
    // bytes. ASSERT is not possible in a function that returns a value.
    if (r.size() != 65) return {};
    EXPECT_EQ(r[64], static_cast<std::uint8_t>(std::accumulate(r.begin(), r.begin() + 64, 13u)));
    return ParseVersionTag(std::span<const std::uint8_t, 64>(r.data(), 64));
}

TEST(Identify, TagOfTheFlashAndReportedOverrides) {
    DeviceConfig c = Keypad();
    c.flash = Image(29'636, 300, "1.07", 1, 1);
    SimLink t(Make(c));
    Enter(t);
    ParsedTag p = ReadTag(t);
    EXPECT_EQ(p.deviceType, 300);
    EXPECT_EQ(p.language, 1);
    // Overrides only what is reported; the flash still holds 300 and language 1.
    t.Device().Config().faults.tagCode = 301;
    t.Device().Config().faults.tagLanguage = 4;
    p = ReadTag(t);
    EXPECT_EQ(p.deviceType, 301);
    EXPECT_EQ(p.language, 4);
}

// Erase, blank check, write and verify of a whole image, as the programming
// step does them, with the device's own time for each.
class Programming : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(Programming, WholeImageGoesInAndVerifies) {
    const std::uint32_t layout = GetParam();
    DeviceConfig c = Keypad(layout);
    // The old image differs in version and seed from the one written later, so leftovers of it
    // would show up in the block checks.
    c.flash = Image(layout, 300, "1.00", 7);
    // Classic boot loaders are given 1200 ms for everything, so they erase
    // faster; the others take seconds.
    c.eraseMs = layout == 32'772 ? 800 : 3000;
    SimLink t(Make(c));
    Enter(t);
    const Bytes image = Image(layout, 300, "2.00", 8);
    const FlashLayout fl = t.Device().Memory().Layout();

    const std::uint32_t before = t.Clock().TickMs();
    t.Command(B({'k'}), true);
    ASSERT_FALSE(t.S().StopRequested);
    const std::uint32_t took = t.Clock().TickMs() - before;
    EXPECT_GE(took, c.eraseMs);
    // The upper bound rules out a repeated erase: a second pass of 3000 ms would bring the total
    // to at least 6000.
    EXPECT_LT(took, c.eraseMs + 100);

    // Sent as a bare frame because the answer is a run of dots before the sign, not the single '+'
    // of a command. The 2200 ms is the wait for each byte, not for the whole stream.
    t.Frame(B({0x95}));
    const Bytes stream = t.Read(c.blankCheckDots + 1, 2200);
    ASSERT_EQ(stream.size(), c.blankCheckDots + 1);
    EXPECT_EQ(std::count(stream.begin(), stream.end(), '.'), c.blankCheckDots);
    EXPECT_EQ(stream.back(), '+');

    for (std::uint32_t b = fl.firstBlock; b < fl.info->writeBlocks; ++b) {
        Bytes cmd{'#'};
        // Block b lies at b * 128 in the image, but its address depends on the layout: block 1 is
        // 00 80 80 for 8523, and 80 00, low byte first, for 32772.
        const Bytes a = ToolBlockAddress(layout, b);
        cmd.insert(cmd.end(), a.begin(), a.end());
        cmd.insert(cmd.end(), image.begin() + b * 128, image.begin() + b * 128 + 128);
        t.Command(cmd);
        ASSERT_FALSE(t.S().StopRequested) << "block " << b;
    }
    // Verify every block against the image: the device's checks must match.
    for (std::uint32_t b = fl.firstBlock; b < fl.info->writeBlocks; ++b) {
        Bytes q{'L'};
        const Bytes a = ToolBlockAddress(layout, b);
        q.insert(q.end(), a.begin(), a.end());
        Flash expected(fl);
        ASSERT_TRUE(expected.Load(image));
        const auto want = expected.BlockCheck(b);
        ASSERT_EQ(t.Ask(q, 4), Bytes(want.begin(), want.end())) << "block " << b;
    }
    EXPECT_EQ(RecordText(ReadTag(t).record).substr(0, 4), "2.00");
    t.Command(B({0xF4}));
    EXPECT_FALSE(t.S().StopRequested);
    EXPECT_EQ(t.Device().CurrentMode(), VirtualDevice::Mode::Finished);
    // The restarted firmware can be entered again, with a fresh key.
    ASSERT_TRUE(t.Open(24));
    // The phrase and Resync are called here without Handshake, which would otherwise switch
    // scrambling off for the fresh boot loader.
    t.S().ScramblingOn = false;
    EXPECT_EQ(SendPhrase(t), B({'?'}));
    EXPECT_TRUE(Resync(t.Env()));
    EXPECT_EQ(RecordText(ReadTag(t).record).substr(0, 4), "2.00");
}

// Four address forms: three bytes without offset, with 0x8000 and with 0x8700 added, and two bytes
// with the low one first.
INSTANTIATE_TEST_SUITE_P(Layouts, Programming, ::testing::Values(29'636u, 8'523u, 6'475u, 32'772u));

// A plain test beside the fixture of the same name; the parameterised ones are registered as
// Layouts/Programming, so the two do not clash.
TEST(Programming, EraseSlowerThanTheToolWaitsCostsRetries) {
    DeviceConfig c = Keypad(32'772);  // the tool waits 1200 ms for a classic erase
    c.eraseMs = 2500;
    SimLink t(Make(c));
    Enter(t);
    t.S().ConfirmCounters.fill(0);
    t.Command(B({'k'}), true);
    EXPECT_GT(t.Device().Count().erases, 1u);
    EXPECT_GT(t.Device().Count().keyResets, 3u);
}

TEST(Programming, WritingOverUnerasedFlashFailsTheBlockCheck) {
    DeviceConfig c = Keypad();
    c.flash = Image(29'636, 300, "1.00", 7);
    SimLink t(Make(c));
    Enter(t);
    const Bytes image = Image(29'636, 300, "2.00", 8);
    t.Frame(B({0x95}));  // the blank check says '-' on a programmed flash
    const Bytes stream = t.Read(c.blankCheckDots + 1, 2200);
    ASSERT_FALSE(stream.empty());
    EXPECT_EQ(stream.back(), '-');

    Bytes cmd{'#', 0, 0, 0};
    cmd.insert(cmd.end(), image.begin(), image.begin() + 128);
    t.Command(cmd);
    Flash expected(t.Device().Memory().Layout());
    ASSERT_TRUE(expected.Load(image));
    const auto want = expected.BlockCheck(0);
    // Programming flash clears bits and only an erase sets them, so new data over old tends to
    // leave a mix: 0x5A over 0x3C gives 0x18. The write command itself does not show this; the
    // block check does.
    EXPECT_NE(t.Ask(B({'L', 0, 0, 0}), 4), Bytes(want.begin(), want.end()));
}

TEST(Programming, BootLoaders500AndAboveTakeTheNewCommandBytes) {
    DeviceConfig c = Keypad();
    c.loaderVersion = "5.00";
    c.eraseMs = 10;
    SimLink t(Make(c));
    Enter(t);
    // Ask rather than Command, which would answer the '-' with retries. The erase time of 10 ms
    // lets the '+' for 0x8B arrive within Ask's 1200 ms.
    EXPECT_EQ(t.Ask(B({'k'}), 1), B({'-'}));
    EXPECT_EQ(t.Ask(B({0x8B}), 1), B({'+'}));
    Bytes cmd{0x83, 0, 0, 0x80};
    cmd.resize(cmd.size() + 128, 0x12);
    EXPECT_EQ(t.Ask(cmd, 1), B({'+'}));
    cmd[0] = '#';
    EXPECT_EQ(t.Ask(cmd, 1), B({'-'}));
    EXPECT_EQ(t.Device().Count().writes, 1u);
}

TEST(Programming, BlockQueriesOutsideTheLayoutAreRefused) {
    SimLink t(Make(Keypad(8'523)));
    Enter(t);
    EXPECT_EQ(t.Ask(B({'L', 0x00, 0x80, 0x00}), 1), B({'-'}));  // block 0: the boot loader's
    EXPECT_EQ(t.Ask(B({'L', 0x00, 0x80}), 1), B({'-'}));        // short address
    // 0x8A00 - 0x8000 is 2560, or block 20, inside the layout. Four bytes mean a block check; a
    // refusal would be one.
    EXPECT_EQ(t.Ask(B({'L', 0x00, 0x8A, 0x00}), 4).size(), 4u);
}

TEST(Speed, RaiseMovesTheDevicesLineAfterTheAcknowledgement) {
    SimLink t(Make(Keypad()));
    Enter(t);
    // The '+' still arrives at 4800, so Command succeeds before the tool reopens its port. Divisor
    // 3 then gives 115200 / 3 = 38400.
    t.Command(B({':', 0x00, 0x0D}));  // 38400
    ASSERT_FALSE(t.S().StopRequested);
    EXPECT_EQ(t.Device().DeviceBaud(), 38400u);
    // Still at 4800 the tool is not understood.
    EXPECT_TRUE(t.Ask(B({'Y'}), 1).empty());
    ASSERT_TRUE(t.Open(3));
    EXPECT_TRUE(Resync(t.Env()));  // the garbled attempt left the key behind
    EXPECT_EQ(t.Ask(B({'Y'}), 7).size(), 7u);
}

TEST(Speed, UnknownSettingIsRefusedAndTheSpeedKept) {
    SimLink t(Make(Keypad()));
    Enter(t);
    EXPECT_EQ(t.Ask(B({':', 0x12, 0x34}), 1), B({'-'}));
    EXPECT_EQ(t.Device().DeviceBaud(), 4800u);
}

TEST(Restart, DeviceRestartedIntoItsBootLoaderAnnouncesItself) {
    DeviceConfig c = Keypad();
    c.startInLoader = true;
    c.loaderBaud = 9600;
    SimLink t(Make(c));
    // No phrase is sent; the port only has to be at loaderBaud, and divisor 12 gives 9600.
    ASSERT_TRUE(t.Open(12));
    EXPECT_EQ(t.Read(1), B({'?'}));
}

TEST(Config, BadConfigurationsAreNamed) {
    DeviceConfig c = Keypad();
    // The device is built directly because Make expects a valid configuration. Starting again from
    // Keypad() each time leaves one fault per case, so each message can be tied to its cause.
    c.layout = 1234;
    EXPECT_EQ(PhraseEntryDevice(c).Error(), "layout 1234 is not one of the 28 layouts");
    c = Keypad();
    c.flash = Bytes(100, 0);
    EXPECT_EQ(PhraseEntryDevice(c).Error(),
              "the flash image holds 100 bytes; layout 29636 needs 29632");
    c = Keypad();
    c.loaderVersion = "106";
    EXPECT_EQ(PhraseEntryDevice(c).Error(), "the boot-loader version must read d.dd, not \"106\"");
}

}  // namespace
}  // namespace isp::sim
