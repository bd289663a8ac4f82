// The region record and the option registers of the virtual device, driven
// through the tool's link layer in fake time: what the boot loader answers,
// what it takes, what it refuses, and how it restarts.
#include <gtest/gtest.h>

#include <string>

#include "common/check_sums.h"
#include "common/device_constants.h"
#include "sim_fixture.h"

namespace isp::sim {
namespace {

// Region commands need a 5.00 boot loader: the keypad default of 1.06 refuses them. Tests whose
// subject is the region record start from this configuration.
DeviceConfig Loader5(std::uint32_t layout = 29'636) {
    DeviceConfig c = Keypad(layout);
    c.loaderVersion = "5.00";
    return c;
}

Bytes Value(std::initializer_list<int> v) {
    return B(v);
}

// Pads a short value with zero bytes, so Value({1}) gives the same record as 1 followed by seven
// zeros. The value must hold at most eight bytes, because the copy into the fixed array has no
// bound of its own.
Bytes Record(const Bytes& value) {
    std::array<std::uint8_t, 8> v{};
    std::copy(value.begin(), value.end(), v.begin());
    return RegionRecordOf(v);
}

// Reads four bytes without checking the length, so a caller must first assert that the answer has
// four. {0x00, 0x00, 0x01, 0x02} gives 258.
std::uint32_t BigEndian(const Bytes& b) {
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

// The 17-byte region write: 0xDD, the record, the response high byte first.
Bytes RegionWrite(const Bytes& record, std::uint32_t response) {
    Bytes m{dc::RegionCommand};
    m.insert(m.end(), record.begin(), record.end());
    // The shift has to be signed: after the low byte it becomes -8, and that ends the loop. A
    // response of 0x11223344 goes out as 0x11, 0x22, 0x33, 0x44.
    for (int shift = 24; shift >= 0; shift -= 8)
        m.push_back(static_cast<std::uint8_t>(response >> shift));
    return m;
}

// ---- Region ------------------------------------------------------------------

struct RegionCase {
    const char* name;
    Bytes configured;  // empty: the device's default
    Bytes answer;
};

// Each case reads one device three times, to show that a read does not alter the record. The
// record comes back byte for byte even when its value is unknown or it has no region shape at all.
TEST(Region, ReadAnswersTheRecordAsItIsEveryTime) {
    const Bytes blank = Record(Value({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    const std::vector<RegionCase> cases{
        {"G", Record(Value({1, 0, 0, 0, 0, 0, 0, 0})), Record(Value({1, 0, 0, 0, 0, 0, 0, 0}))},
        {"N", Record(Value({0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0})),
         Record(Value({0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}))},
        {"J", Record(Value({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})),
         Record(Value({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}))},
        {"unknown", Record(Value({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0})),
         Record(Value({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}))},
        {"default_all_FF", {}, blank},
        {"not_a_region_record", B({'X', 'Y', 'Z', 1, 2, 3, 4, 5, 6, 7, 8, 9}),
         B({'X', 'Y', 'Z', 1, 2, 3, 4, 5, 6, 7, 8, 9})},
    };
    for (const auto& c : cases) {
        DeviceConfig cfg = Loader5();
        // An empty record leaves the choice to the device, which then answers with eight 0xFF
        // value bytes.
        cfg.regionRecord = c.configured;
        SimLink t(Make(cfg));
        Enter(t);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(t.Ask(B({dc::RegionCommand}), 13), c.answer) << c.name << " read " << i;
    }
}

// The lone '-' is the refusal. An old loader refuses both the read and the full-length write, so
// the outcome does not depend on the response being right.
TEST(Region, BootLoadersBefore500KeepNone) {
    SimLink t(Make(Keypad()));  // 1.06
    Enter(t);
    EXPECT_EQ(t.Ask(B({dc::RegionCommand}), 13), B({'-'}));
    EXPECT_EQ(t.Ask(RegionWrite(Record(Value({1})), 0), 5), B({'-'}));
}

// A write is answered with four bytes, the next challenge, whether it was stored or not. The
// answer alone therefore never shows success, and each step here reads the record back to find
// out.
TEST(Region, WriteTakesTheAnswerToTheLastChallengeOnly) {
    SimLink t(Make(Loader5()));
    Enter(t);
    const Bytes g = Record(Value({1, 0, 0, 0, 0, 0, 0, 0}));
    const std::uint32_t first = t.Device().Registers().Challenge();
    // If the device began at challenge 0, the answer to 0 sent below would be the right one, and
    // the refusal this test wants could not happen.
    ASSERT_NE(first, 0u);

    // The tool starts from challenge 0: refused, but it learns the next one.
    const Bytes c1 = t.Ask(RegionWrite(g, dc::RegionUnlock(0)), 5);
    ASSERT_EQ(c1.size(), 4u);
    EXPECT_NE(BigEndian(c1), first);
    EXPECT_EQ(t.Ask(B({dc::RegionCommand}), 12),
              Record(Value({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})));

    // The answer to the challenge just received is taken.
    const Bytes c2 = t.Ask(RegionWrite(g, dc::RegionUnlock(BigEndian(c1))), 5);
    // This answer looks just like the refusal above: four bytes with a new challenge. The read and
    // the write counter that follow prove that the record was stored.
    ASSERT_EQ(c2.size(), 4u);
    EXPECT_NE(c2, c1);
    EXPECT_EQ(t.Ask(B({dc::RegionCommand}), 12), g);
    EXPECT_EQ(t.Device().Registers().RegionWrites(), 1u);

    // The same answer again is stale now.
    const Bytes j = Record(Value({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    // The replay carries a different record, j. Had it been accepted, the next read would show j
    // instead of g.
    EXPECT_EQ(t.Ask(RegionWrite(j, dc::RegionUnlock(BigEndian(c1))), 5).size(), 4u);
    EXPECT_EQ(t.Ask(B({dc::RegionCommand}), 12), g);
}

// Gathers three successive challenges, twelve bytes, from a fresh device for each call. Equal
// seeds must give equal sequences, which keeps runs repeatable, and seeds 7 and 8 must give
// different ones.
TEST(Region, ChallengesFollowTheSeed) {
    auto challenges = [](std::uint32_t seed) {
        DeviceConfig c = Loader5();
        c.regionSeed = seed;
        SimLink t(Make(c));
        Enter(t);
        Bytes all;
        for (int i = 0; i < 3; ++i) {
            // The response of 0 is only filler: the four challenge bytes in the answer are what
            // the test collects.
            const Bytes r = t.Ask(RegionWrite(Record(Value({1})), 0), 4);
            all.insert(all.end(), r.begin(), r.end());
        }
        return all;
    };
    EXPECT_EQ(challenges(7), challenges(7));
    EXPECT_NE(challenges(7), challenges(8));
}

// Separates two kinds of bad write. One of full length with the right response but a malformed
// record uses up the challenge, while one of the wrong length is refused with '-' before the
// challenge is touched.
TEST(Region, MalformedWritesStoreNothing) {
    SimLink t(Make(Loader5()));
    Enter(t);
    const Bytes before = t.Device().Registers().Region();
    const std::uint32_t challenge = t.Device().Registers().Challenge();
    // Right response, wrong shape: not stored, and the challenge is spent.
    for (Bytes bad : {B({'R', 'E', 'X', 1, 0, 0, 0, 0, 0, 0, 0, 0xAA}),
                      B({'R', 'E', 'G', 1, 0, 0, 0, 0, 0, 0, 0, 0x55})}) {
        // The challenge has to be fetched again on each pass, since the previous write replaced
        // it. With a stale one the write would be refused for its response, and the record's shape
        // would go untested.
        const std::uint32_t now = t.Device().Registers().Challenge();
        EXPECT_EQ(t.Ask(RegionWrite(bad, dc::RegionUnlock(now)), 5).size(), 4u);
        EXPECT_NE(t.Device().Registers().Challenge(), now);
    }
    // Wrong length: refused, the challenge stays.
    const std::uint32_t now = t.Device().Registers().Challenge();
    // The response is correct and the record well formed, so the missing last byte, 16 sent
    // instead of 17, is the only ground for the refusal.
    Bytes shortWrite = RegionWrite(Record(Value({1})), dc::RegionUnlock(now));
    shortWrite.pop_back();
    EXPECT_EQ(t.Ask(shortWrite, 5), B({'-'}));
    EXPECT_EQ(t.Device().Registers().Challenge(), now);
    // Confirms that the two malformed writes moved the challenge on from its starting value, so
    // the equality just above is not comparing a value that never changes.
    EXPECT_NE(now, challenge);
    EXPECT_EQ(t.Device().Registers().Region(), before);
    EXPECT_EQ(t.Device().Registers().RegionWrites(), 0u);
}

TEST(Region, FaultsAlternatingAndBadlyShapedRecords) {
    DeviceConfig c = Loader5();
    c.regionRecord = Record(Value({1, 0, 0, 0, 0, 0, 0, 0}));
    c.faults.regionAlternates = true;
    SimLink t(Make(c));
    Enter(t);
    // Starts empty, so the first comparison holds for any twelve-byte answer. From the second
    // answer on, each must differ from the one before it.
    Bytes previous;
    for (int i = 0; i < 8; ++i) {
        const Bytes r = t.Ask(B({dc::RegionCommand}), 12);
        ASSERT_EQ(r.size(), 12u);
        EXPECT_NE(r, previous) << "answer " << i;
        previous = r;
    }
    // A short record: the tool's twelfth byte never comes.
    DeviceConfig shortRecord = Loader5();
    shortRecord.regionRecord = B({'R', 'E', 'G', 1, 0, 0, 0, 0, 0, 0, 0xAA});
    SimLink u(Make(shortRecord));
    Enter(u);
    EXPECT_EQ(u.Ask(B({dc::RegionCommand}), 12).size(), 11u);
}

// ---- Groups L and S ------------------------------------------------------------

struct ByteGroup {
    const char* name;
    std::uint32_t layout;
    bool groupS;
};
// GoogleTest finds this overload by argument lookup and prints the name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const ByteGroup& g, std::ostream* os) {
    *os << g.name;
}

// Runs the same tests over two wire formats. Group L sends seven plain option bytes, while group S
// sends each one followed by its complement. The helpers hide that difference, the differing
// unlock bytes and the opposite meaning of the status byte, so a test body seldom has to ask which
// group it runs on.
class OptionBytes : public ::testing::TestWithParam<ByteGroup> {
  protected:
    // The first byte is 0x20 so that tests can go either way from it: 0x30 is not lowered and
    // takes effect in place, 0x00 is lowered and restarts the chip.
    static constexpr std::array<std::uint8_t, 7> kImageOptions{0x20, 0x01, 0x02, 0x03,
                                                               0x04, 0x05, 0x06};
    // Puts the option bytes into the flash image rather than into the device configuration, so a
    // test that reads them back also covers the device taking them from its image.
    DeviceConfig Chip() const {
        DeviceConfig c = Keypad(GetParam().layout);
        pack::ImageSpec wanted;
        wanted.layout = GetParam().layout;
        wanted.tag.format = 5;
        wanted.tag.deviceType = 1;
        wanted.tag.version = "1.00";
        wanted.optionBytes = kImageOptions;
        auto made = pack::MakeImage(wanted);
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions can only be used in
        // functions that return void. Read has the same limit and returns early by hand.
        EXPECT_TRUE(made.error.empty()) << made.error;
        c.flash = made.image;
        return c;
    }
    bool S() const { return GetParam().groupS; }
    // The "5" answer taken apart; fails the test on a bad length or check.
    struct State {
        bool protectedOn = false;
        // The complements stay empty for group L, so they must not be indexed without checking S()
        // first.
        Bytes options, complements;
    };
    State Read(SimLink& t) const {
        // One status byte, the options and two check bytes: 1 + 7 + 2 = 10 for group L, and 1 + 14
        // + 2 = 17 for group S. One byte more is asked for, so that an answer that is too long
        // also fails the length check.
        const std::size_t n = S() ? 17 : 10;
        const Bytes r = t.Ask(B({'5'}), n + 1);
        State st;
        EXPECT_EQ(r.size(), n);
        if (r.size() != n) return st;
        // The check covers everything before the last two bytes, status byte included, and starts
        // from the pair 0x9B, 0x45.
        const CheckPair c =
            TwoByteCheck(std::span<const std::uint8_t>(r.data(), n - 2), CheckPair{0x9B, 0x45});
        EXPECT_EQ(r[n - 2], c.c1);
        EXPECT_EQ(r[n - 1], c.c2);
        // The two groups use 0xAA in opposite senses: in group S it means protected, in group L it
        // is the one value that means unprotected.
        st.protectedOn = S() ? r[0] == 0xAA : r[0] != 0xAA;
        for (std::size_t i = 0; i < 7; ++i) {
            // For i = 2, group S has the option byte at r[5] and its complement at r[6], while
            // group L has the option byte at r[3].
            st.options.push_back(r[S() ? 1 + 2 * i : 1 + i]);
            if (S()) st.complements.push_back(r[2 + 2 * i]);
        }
        return st;
    }
    // The order of the two keys tells the unlocks apart: 0xAE then 0x56 here, 0x56 then 0xAE for
    // the program unlock. The byte after each 0x50 also depends on the group and on the unlock.
    Bytes UnlockData() const {
        return S() ? B({0x31, 0x50, 0x64, 0xAE, 0x50, 0x64, 0x56})
                   : B({0x31, 0x50, 0x53, 0xAE, 0x50, 0x53, 0x56});
    }
    Bytes UnlockProgram() const {
        return S() ? B({0x31, 0x50, 0x62, 0x56, 0x50, 0x62, 0xAE})
                   : B({0x31, 0x50, 0x52, 0x56, 0x50, 0x52, 0xAE});
    }
    Bytes Protect() const { return S() ? B({'4', 0xAA}) : B({'4'}); }
    Bytes Write(const Bytes& options) const {
        Bytes m{'3'};
        for (const std::uint8_t b : options) {
            m.push_back(b);
            // The complement operator widens to int, so the cast is needed to get a byte back:
            // 0x20 is followed by 0xDF. A group S write is thus 15 bytes long and a group L write
            // 8.
            if (S()) m.push_back(static_cast<std::uint8_t>(~b));
        }
        return m;
    }
};

TEST_P(OptionBytes, DefaultChipIsProtectedWithTheImagesOptionBytes) {
    SimLink t(Make(Chip()));
    Enter(t);
    const State st = Read(t);
    EXPECT_TRUE(st.protectedOn);
    EXPECT_EQ(st.options, Bytes(kImageOptions.begin(), kImageOptions.end()));
    // S() stands in the loop condition because group L has no complements to index.
    for (std::size_t i = 0; S() && i < 7; ++i)
        EXPECT_EQ(st.complements[i], static_cast<std::uint8_t>(~kImageOptions[i])) << i;
    // A blank chip has option bytes 0x00.
    SimLink blank(Make(Keypad(GetParam().layout)));
    Enter(blank);
    EXPECT_EQ(Read(blank).options, Bytes(7, 0x00));
}

// Walks an open chip through the whole order: refused while locked, both unlocks, protection, then
// new option bytes. The raw Ask calls expect the '-', while the Command calls are checked through
// StopRequested.
TEST_P(OptionBytes, UnlockedChipIsProtectedAndTakesNewOptionBytes) {
    DeviceConfig c = Chip();
    c.readoutProtected = false;
    SimLink t(Make(c));
    Enter(t);
    EXPECT_FALSE(Read(t).protectedOn);
    // Locked: protection and option bytes are refused.
    EXPECT_EQ(t.Ask(Protect(), 2), B({'-'}));
    EXPECT_EQ(t.Ask(Write(Bytes(7, 0x30)), 2), B({'-'}));
    t.Command(UnlockData());
    t.Command(UnlockProgram());
    ASSERT_FALSE(t.S().StopRequested);
    t.Command(Protect());
    ASSERT_FALSE(t.S().StopRequested);
    EXPECT_TRUE(Read(t).protectedOn);
    // A first option byte that is not lowered takes effect at once.
    const Bytes next = B({0x30, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16});
    t.Command(Write(next));
    ASSERT_FALSE(t.S().StopRequested);
    EXPECT_EQ(Read(t).options, next);
    // The first option byte went from 0x20 to 0x30, which is not lower, so the chip stays in its
    // loader and the session goes on.
    EXPECT_EQ(t.Device().CurrentMode(), VirtualDevice::Mode::Loader);
}

// Lowering the first option byte from 0x20 to 0x00 stores the new bytes and drops the chip into
// its application, at 4800 baud. The data unlock alone is enough here, and it does not outlive the
// restart.
TEST_P(OptionBytes, LoweredFirstOptionByteRestartsTheChip) {
    SimLink t(Make(Chip()));
    Enter(t);
    t.Command(UnlockData());
    const Bytes lower = B({0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
    t.Command(Write(lower));
    ASSERT_FALSE(t.S().StopRequested);
    EXPECT_EQ(t.Device().CurrentMode(), VirtualDevice::Mode::Application);
    EXPECT_EQ(t.Device().DeviceBaud(), 4800u);
    // The next pass gets in again with the entry phrase, and the chip is
    // locked once more.
    Enter(t);
    EXPECT_EQ(Read(t).options, lower);
    EXPECT_FALSE(t.Device().Registers().DataUnlocked());
    EXPECT_EQ(t.Ask(Write(Bytes(7, 0x40)), 2), B({'-'}));
}

TEST_P(OptionBytes, StrayShapesAreRefused) {
    SimLink t(Make(Chip()));
    Enter(t);
    Bytes longWrite = Write(Bytes(7, 0x20));
    // Makes an otherwise valid option write one byte too long.
    longWrite.push_back(0);
    const std::vector<Bytes> bad{
        B({0x31, 0x50, 0x53, 0x56, 0x50, 0x53, 0xAE}),  // keys in the wrong order
        B({0x31, 0x50, 0x64}),
        B({'5', 0}),
        B({'4', 0x55}),
        longWrite,
    };
    for (const Bytes& m : bad) EXPECT_EQ(t.Ask(m, 2), B({'-'})) << m.size() << " bytes";
    // No refused message may leave the data unlock behind, not even the one that holds both keys
    // in the wrong order.
    EXPECT_FALSE(t.Device().Registers().DataUnlocked());
}

// The pairs are set to 0x40 to 0x46, each with a complement of 0x00, although the image holds
// other option bytes. The configured pairs must win, and the device must not correct the
// complements.
TEST_P(OptionBytes, ConfiguredPairsAreReportedAsStored) {
    // Complements that do not match their option bytes: group S reports
    // them as they are; group L has none to report.
    DeviceConfig c = Chip();
    std::array<std::uint8_t, 14> pairs{};
    for (std::size_t i = 0; i < 7; ++i) {
        pairs[2 * i] = static_cast<std::uint8_t>(0x40 + i);
        pairs[2 * i + 1] = 0x00;
    }
    c.optionPairs = pairs;
    SimLink t(Make(c));
    Enter(t);
    const State st = Read(t);
    EXPECT_EQ(st.options, B({0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46}));
    if (S()) {
        EXPECT_EQ(st.complements, Bytes(7, 0x00));
    }
}

// Decodes the answers by hand at first, because Read would fail the test on the bad checks this
// fault produces. With the setting at 2, answers 1 and 3 are good and 2 and 4 are bad.
TEST_P(OptionBytes, FaultsBadChecksAndChangingAnswers) {
    DeviceConfig c = Chip();
    c.faults.optionBadCheckEvery = 2;
    SimLink t(Make(c));
    Enter(t);
    const std::size_t n = S() ? 17 : 10;
    for (int i = 1; i <= 4; ++i) {
        const Bytes r = t.Ask(B({'5'}), n);
        ASSERT_EQ(r.size(), n);
        const CheckPair check =
            TwoByteCheck(std::span<const std::uint8_t>(r.data(), n - 2), CheckPair{0x9B, 0x45});
        const bool good = r[n - 2] == check.c1 && r[n - 1] == check.c2;
        EXPECT_EQ(good, i % 2 == 1) << "answer " << i;
    }
    // The configuration is changed on the running device. The check fault has to go off before
    // Read is used again.
    t.Device().Config().faults.optionBadCheckEvery = 0;
    t.Device().Config().faults.optionsChange = true;
    // Declarators in one declaration are initialised from left to right, so these are three
    // consecutive answers. The first and third agree, so the options alternate between two states
    // rather than drift.
    const State a = Read(t), b = Read(t), a2 = Read(t);
    EXPECT_NE(a.options, b.options);
    EXPECT_EQ(a.options, a2.options);
}

// The case name becomes part of the test name, which is why it has only letters, digits and
// underscores and must be unique in this list.
INSTANTIATE_TEST_SUITE_P(Groups, OptionBytes,
                         ::testing::Values(ByteGroup{"L_33867", 33'867, false},
                                           ByteGroup{"S_8523", 8'523, true},
                                           ByteGroup{"S_135243", 135'243, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(OptionBytes, HeadTagChipsKeepTheirThreeByteAnswer) {
    SimLink t(Make(Keypad(57'348)));
    Enter(t);
    t.Command(B({'8', 0x56}));
    t.Command(B({'6', 0xAE}));
    EXPECT_EQ(t.Ask(B({'5'}), 4), B({5, 0xAE, 0x82}));
}

// ---- 32-bit chips ------------------------------------------------------------

const Bytes kKey1 = B({0xCC, 0x23, 0x01, 0x67, 0x45});
// Counts only after kKey1: sent first, it opens nothing.
const Bytes kKey2 = B({0xCC, 0xAB, 0x89, 0xEF, 0xCD});

// One boot loader dialect for each row. The newer one is queried with 0xA0 and answers three
// bytes, the older one with 0xB1 and answers two. The set commands for the first and third byte
// differ as well, while 0xA2 serves both.
struct W1Case {
    const char* name;
    const char* loaderVersion;
    std::uint32_t layout;
    Bytes query, otherQuery, setFirst, setThird;
    Bytes expectedAfter;  // the answer once every byte is set
};

TEST(W1, QueryShapesAndKeyGatedWrites) {
    const std::vector<W1Case> cases{
        {"new_54980", "2.00", 54'980, B({0xA0}), B({0xB1}), B({0xA1}), B({0xA3}),
         B({0x01, 0xF8, 0xF8})},
        {"new_261956", "5.01", 261'956, B({0xA0}), B({0xB1}), B({0xA1}), B({0xA3}),
         B({0x01, 0xF8, 0xFC})},
        {"old_54980", "1.06", 54'980, B({0xB1}), B({0xA0}), B({0xB2}), B({0xB3}), B({0x01, 0xF8})},
    };
    for (const auto& c : cases) {
        DeviceConfig cfg = Keypad(c.layout);
        cfg.loaderVersion = c.loaderVersion;
        cfg.w1Bytes = std::array<std::uint8_t, 3>{0x00, 0x12, 0x34};
        SimLink t(Make(cfg));
        Enter(t);
        // The older loader leaves out the middle byte, so a chip holding 0x00, 0x12, 0x34 answers
        // just 0x00, 0x34.
        const Bytes start = c.query == B({0xA0}) ? B({0x00, 0x12, 0x34}) : B({0x00, 0x34});
        EXPECT_EQ(t.Ask(c.query, 4), start) << c.name;
        EXPECT_EQ(t.Ask(c.otherQuery, 4), B({'-'})) << c.name;
        // Locked until both flash keys came, in their order.
        EXPECT_EQ(t.Ask(c.setFirst, 2), B({'-'})) << c.name;
        // Sends the second key, the first, then the second again. The early key is no help, and
        // after the first key alone 0xA2 is still refused. The last key completes the right order,
        // so a false start does not block a later attempt.
        t.Command(kKey2);
        t.Command(kKey1);
        EXPECT_EQ(t.Ask(B({0xA2}), 2), B({'-'})) << c.name;
        t.Command(kKey2);
        ASSERT_TRUE(t.Device().Registers().FlashKeysGiven()) << c.name;
        for (const Bytes& m : {c.setFirst, B({0xA2}), c.setThird}) {
            t.Command(m);
            EXPECT_FALSE(t.S().StopRequested) << c.name;
        }
        EXPECT_EQ(t.Ask(c.query, 4), c.expectedAfter) << c.name;
        // Compares the register state itself, which also covers the byte that the older loader's
        // answer leaves out.
        EXPECT_EQ(t.Device().Registers().W1(), ExpectedW1(c.layout)) << c.name;
    }
}

// With no W1 bytes configured and no key sent, the chip already answers the values that the set
// commands produce for this layout in the test above.
TEST(W1, DefaultChipReportsWhatItsLayoutExpects) {
    DeviceConfig c = Keypad(261'956);
    c.loaderVersion = "2.00";
    SimLink t(Make(c));
    Enter(t);
    EXPECT_EQ(t.Ask(B({0xA0}), 4), B({0x01, 0xF8, 0xFC}));
}

// The command byte 0xB1, the same eight key bytes twice, then six more bytes: 23 in all. The write
// is matched strictly, so one changed key bit or one missing byte gets it refused.
const Bytes kW2Write = B({0xB1, 0x45, 0x67, 0x01, 0x23, 0xCD, 0xEF, 0x89, 0xAB, 0x45, 0x67, 0x01,
                          0x23, 0xCD, 0xEF, 0x89, 0xAB, 0xBB, 0x00, 0x00, 0x00, 0x03, 0xD9});

// The session is raised to 38400 first, so that the fall back to the loader's own 9600 can be
// seen. The restarted loader knows nothing of the old session: the port is reopened, the '?' read
// and the handshake done again before the new bytes can be queried.
TEST(W2, WriteRestartsIntoAFreshBootLoaderThatSaysReadyAfterTheReopen) {
    DeviceConfig c = Keypad(262'088);
    c.w2Bytes = std::array<std::uint8_t, 6>{0xAA, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    c.loaderBaud = 9600;  // code 1 after a restart
    SimLink t(Make(c));
    Enter(t);
    t.Command(B({':', 0x00, 0x0D}));  // raised to 38400, as a session does
    ASSERT_TRUE(t.Open(3));
    ASSERT_TRUE(Resync(t.Env()));
    EXPECT_EQ(t.Ask(B({0xB0}), 7), B({0xAA, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));

    // Sent as a bare frame because this write gets no reply, as the empty read on the next line
    // shows.
    t.Frame(kW2Write);
    EXPECT_TRUE(t.Read(1).empty());  // no word back
    EXPECT_EQ(t.Device().CurrentMode(), VirtualDevice::Mode::Loader);
    EXPECT_EQ(t.Device().DeviceBaud(), 9600u);
    ASSERT_TRUE(t.Open(12));
    EXPECT_EQ(t.Read(2), B({'?'}));
    Handshake(t);
    EXPECT_EQ(t.Ask(B({0xB0}), 7), Bytes(kExpectedW2.begin(), kExpectedW2.end()));
}

TEST(W2, OtherWritesAreRefusedAndNothingRestarts) {
    SimLink t(Make(Keypad(262'088)));
    Enter(t);
    Bytes wrongKey = kW2Write;
    // Flips the lowest bit of the first key byte, 0x45 to 0x44, and leaves the length right.
    wrongKey[1] ^= 1;
    Bytes shortWrite = kW2Write;
    shortWrite.pop_back();
    for (const Bytes& m : {wrongKey, shortWrite, B({0xB0, 0})})
        EXPECT_EQ(t.Ask(m, 2), B({'-'})) << m.size();
    // Shows both that the bytes are unchanged and that the loader still answers in the same
    // session, with no new handshake.
    EXPECT_EQ(t.Ask(B({0xB0}), 7), Bytes(kExpectedW2.begin(), kExpectedW2.end()));
}

// To the 0xA4 query, '-' means not protected and '+' protected, while to the 0xA5 write '-' is a
// refusal. Each group of four key bytes goes least significant byte first, so 08 19 2A 3B is sent
// as 3B 2A 19 08. The wrong order changes nothing and does not prevent the correct attempt after
// it.
TEST(W3, UnprotectedChipIsProtectedByTheOptionKeys) {
    DeviceConfig c = Keypad(1'064'516);
    c.readoutProtected = false;
    SimLink t(Make(c));
    Enter(t);
    EXPECT_EQ(t.Ask(B({0xA4}), 2), B({'-'}));
    EXPECT_EQ(t.Ask(B({0xA5, 0x08, 0x19, 0x2A, 0x3B, 0x4C, 0x5D, 0x6E, 0x7F}), 2),
              B({'-'}));  // the keys most significant byte first
    EXPECT_EQ(t.Ask(B({0xA4}), 2), B({'-'}));
    t.Command(B({0xA5, 0x3B, 0x2A, 0x19, 0x08, 0x7F, 0x6E, 0x5D, 0x4C}));
    ASSERT_FALSE(t.S().StopRequested);
    EXPECT_EQ(t.Ask(B({0xA4}), 2), B({'+'}));
    EXPECT_TRUE(t.Device().Registers().Protected());
}

struct ChangeCase {
    const char* name;
    std::uint32_t layout;
    Bytes query;
    std::size_t length;
};

TEST(Faults, OptionAnswersThatChangeEveryTime) {
    const std::vector<ChangeCase> cases{
        {"W1", 54'980, B({0xA0}), 3},
        {"W2", 262'088, B({0xB0}), 6},
        {"W3", 2'145'860, B({0xA4}), 1},
    };
    for (const auto& c : cases) {
        DeviceConfig cfg = Keypad(c.layout);
        // The 0xA0 query in the W1 row needs a newer loader: 1.06 would refuse it, and three
        // identical refusals would show no change.
        cfg.loaderVersion = "2.00";
        cfg.faults.optionsChange = true;
        SimLink t(Make(cfg));
        Enter(t);
        const Bytes a = t.Ask(c.query, c.length), b = t.Ask(c.query, c.length),
                    a2 = t.Ask(c.query, c.length);
        // The length is asserted first, so that a one-byte refusal cannot stand in for a W1 or W2
        // answer.
        ASSERT_EQ(a.size(), c.length) << c.name;
        EXPECT_NE(a, b) << c.name;
        EXPECT_EQ(a, a2) << c.name;
    }
}

TEST(Groups, CommandsOfAnotherGroupAreRefused) {
    // A W3 chip knows no W1 query, a group L chip no W3 query, a chip
    // without option registers neither.
    const std::vector<std::pair<std::uint32_t, Bytes>> cases{
        {1'064'516, B({0xA0})}, {33'867, B({0xA4})}, {29'636, B({0xB0})}, {29'636, B({'3', 1})}};
    for (const auto& [layout, m] : cases) {
        DeviceConfig c = Keypad(layout);
        // A 1.06 loader refuses 0xA0 even on a chip that has W1 bytes. With 2.00 the refusal comes
        // from the chip's group and not from the age of its loader.
        c.loaderVersion = "2.00";
        SimLink t(Make(c));
        Enter(t);
        EXPECT_EQ(t.Ask(m, 4), B({'-'})) << layout;
    }
}

}  // namespace
}  // namespace isp::sim
