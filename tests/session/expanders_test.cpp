// Expander batches against a virtual panel with its expanders, in fake time:
// the presence search, the choice lines, and whole batches with the real
// identification and programming steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "common/loader_commands.h"
#include "common/log_model.h"
#include "driver_rig.h"
#include "firmware/catalogue.h"
#include "session/entry.h"
#include "session/expanders.h"
#include "sim/expander_bus.h"
#include "sim/in_process.h"
#include "tools/pack_lib.h"

namespace isp::test {
namespace {

constexpr std::uint32_t kLayout = 63'428;

// An expander firmware image of `code` and `version` (d.dd or d.dd.ddd).
std::vector<std::uint8_t> Firmware(std::uint16_t code, const std::string& version,
                                   LanguageIndex language = 1, std::uint64_t seed = 7) {
    // The bytes depend only on the arguments, so two calls with equal arguments give equal images;
    // the batch tests rely on this for "the same". The tag format follows the version's length:
    // "2.04" has four characters and gets 5, "1.02.001" has eight and gets 6.
    pack::ImageSpec recipe;
    recipe.layout = kLayout;
    recipe.tag.format = version.size() > 4 ? 6 : 5;
    recipe.tag.deviceType = code;
    recipe.tag.version = version;
    recipe.tag.date = "2012-06-01";
    recipe.tag.language = language;
    recipe.seed = seed;
    auto made = pack::MakeImage(recipe);
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_EQ(made.error, "");
    return made.image;
}

// An expander; its flash holds firmware of `version` (the carried program's
// content when `seed` is 7).
sim::ExpanderSpec Expander(std::uint16_t address, std::uint16_t code, const std::string& version,
                           LanguageIndex language = 1, std::uint64_t seed = 0) {
    sim::ExpanderSpec e;
    e.address = address;
    e.device.deviceCode = code;
    e.device.layout = kLayout;
    e.device.eraseMs = 300;
    // With no seed given, the seed comes from the address: address 3 gets 4 and address 7 gets 8.
    // Such flash differs from the carried images, which use 7, even at an equal version. Pass 7 to
    // get an expander that is already up to date.
    e.device.flash = Firmware(code, version, language, seed != 0 ? seed : address + 1u);
    return e;
}

// Expected texts are built from the program's own display name, so these tests do not depend on
// how a type is spelled.
std::string Name(std::uint16_t code) {
    return DeviceDisplayName(code);
}

// The program with a panel on the line. The carried set holds the
// firmware of the types given, at version 2.04.
struct BusRig : ProgramRig {
    // The base is built first, with the carried images, and only then the bus and its connection
    // to the line and clock. By default nothing is carried for types other than 193 and 195.
    BusRig(std::vector<sim::ExpanderSpec> expanders,
           std::vector<std::uint16_t> carried = {193, 195})
        : ProgramRig(Carried(carried)), bus(Config(std::move(expanders))), wire(bus, line, clock) {
        EXPECT_TRUE(bus.Ok()) << bus.Error();
        ui.messages.clear();  // "Incomplete set of expander firmwares." at start-up
        rs.SetSelected("COM1");
    }
    // Static, as is Config, because both run in the constructor's initialiser list, Carried even
    // before the base exists.
    static std::vector<std::vector<std::uint8_t>> Carried(const std::vector<std::uint16_t>& codes) {
        std::vector<std::vector<std::uint8_t>> images;
        for (const std::uint16_t c : codes) images.push_back(Firmware(c, "2.04"));
        return images;
    }
    static sim::ExpanderBusConfig Config(std::vector<sim::ExpanderSpec> expanders) {
        sim::ExpanderBusConfig c;
        c.expanders = std::move(expanders);
        return c;
    }
    // The expander lines shown in the choice, as text.
    std::vector<std::string> ChoiceTexts() const {
        // Only the first dialog is read, and the result is empty if the choice never opened.
        // Trailing blanks are trimmed so that tests need not know the padding.
        std::vector<std::string> out;
        if (ui.expanderDialogs.empty()) return out;
        for (const auto& l : ui.expanderDialogs.front()) out.push_back(RightTrim(l.text));
        return out;
    }
    // The message boxes shown, as (kind, text).
    std::vector<std::pair<MsgKind, std::string>> Boxes() const {
        std::vector<std::pair<MsgKind, std::string>> out;
        for (const auto& m : ui.messages) out.emplace_back(m.kind, m.text);
        return out;
    }
    // Must stay declared before `wire`, which is built from it: members are built in order of
    // declaration and destroyed in reverse.
    sim::ExpanderBus bus;
    sim::InProcessLine wire;
};

// ---- The presence search ----

TEST(FindExpanders, LeavesExactlyTheOccupiedAddresses) {
    struct Case {
        const char* what;
        std::vector<std::uint16_t> addresses;
        std::uint8_t command;
        std::vector<std::uint16_t> found;
        std::int64_t queries;  // -1: not counted
    };
    std::vector<std::uint16_t> forty;
    // Spreads the addresses over the whole range, from 3 in steps of 25 up to 39 * 25 + 3 = 978,
    // which is below the last address, 1023.
    for (std::uint16_t a = 0; a < 40; ++a) forty.push_back(static_cast<std::uint16_t>(a * 25 + 3));
    // The 1024 addresses make ten levels of one bit each, so a single expander costs 10 * (1 + 3)
    // = 40 queries. On an empty bus both halves are asked three times and the search ends after 2
    // * 3 = 6. Shared prefixes make the other counts less plain, so they are left out with -1.
    const std::vector<Case> cases{
        // Each level asks the prefix of 5 once and its empty sibling three times.
        {"one at 5", {5}, cmd::kEarlyPresenceQuery, {5}, 40},
        {"the first and the last address", {0, 1023}, cmd::kEarlyPresenceQuery, {0, 1023}, -1},
        {"neighbours", {6, 7}, cmd::kEarlyPresenceQuery, {6, 7}, -1},
        {"forty", forty, cmd::kEarlyPresenceQuery, forty, -1},
        // The boot loaders are not running: nobody answers the second search.
        {"firmware does not answer the loader query", {5}, cmd::kLoaderPresenceQuery, {}, 2 * 3},
        {"an empty bus", {}, cmd::kEarlyPresenceQuery, {}, 2 * 3},
    };
    for (const Case& c : cases) {
        std::vector<sim::ExpanderSpec> specs;
        for (const std::uint16_t a : c.addresses) specs.push_back(Expander(a, 193, "1.00"));
        BusRig rig(specs);
        SessionEnv env{rig.ctx, {}};
        // The search needs an open port, so a failed open ends the test here instead of showing up
        // as an empty bus.
        ASSERT_TRUE(OpenAt(env, divisor::k38400));
        rig.ctx.session.TargetAddress = kAllExpanders;
        FindExpanders(env, "Expanders identification 1/2", rig.ctx.expanders.EarlyScan, c.command);
        std::vector<std::uint16_t> found;
        for (std::uint16_t a = 0; a < kBusAddresses; ++a) {
            // The search learns only that somebody answers, not which type, so an entry may hold
            // just these two values. Real type codes come from the later identification.
            const std::int16_t code = rig.ctx.expanders.EarlyScan[a].code;
            EXPECT_TRUE(code == kNoExpander || code == kExpanderAnswers) << c.what;
            if (code != kNoExpander) found.push_back(a);
        }
        EXPECT_EQ(found, c.found) << c.what;
        if (c.queries >= 0) {
            EXPECT_EQ(rig.bus.PresenceQueries(), c.queries) << c.what;
        }
        EXPECT_TRUE(rig.Logged("Expanders identification 1/2")) << c.what;
        EXPECT_FALSE(rig.ctx.session.StopRequested) << c.what;
    }
}

// Colliding answers cannot be read as one clean reply, yet they must still mark a branch as
// occupied; otherwise the search would drop it and lose the expanders below. Addresses 8, 9 and 10
// are 1000, 1001 and 1010 in binary and share the prefix 10. Address 5 appears once, because the
// table has one entry per address.
TEST(FindExpanders, CollidingAnswersStillCount) {
    // Two expanders on one address and three under one prefix answer at once.
    BusRig rig({Expander(5, 193, "1.00"), Expander(5, 195, "1.00"), Expander(8, 193, "1.00"),
                Expander(9, 193, "1.00"), Expander(10, 193, "1.00")});
    SessionEnv env{rig.ctx, {}};
    ASSERT_TRUE(OpenAt(env, divisor::k38400));
    rig.ctx.session.TargetAddress = kAllExpanders;
    FindExpanders(env, "search", rig.ctx.expanders.EarlyScan, cmd::kEarlyPresenceQuery);
    std::vector<std::uint16_t> found;
    for (std::uint16_t a = 0; a < kBusAddresses; ++a)
        if (rig.ctx.expanders.EarlyScan[a].code != kNoExpander) found.push_back(a);
    EXPECT_EQ(found, (std::vector<std::uint16_t>{5, 8, 9, 10}));
}

TEST(FindExpanders, StopEndsTheSearchAtOnce) {
    BusRig rig({Expander(5, 193, "1.00")});
    SessionEnv env{rig.ctx, {}};
    ASSERT_TRUE(OpenAt(env, divisor::k38400));
    // Counts the message pumps, which go on while the search waits. Stop comes at the 500th, and
    // fewer than 100 more may follow before the search returns.
    int paces = 0;
    rig.pump.OnMessages([&] {
        if (++paces == 500) IstopClick(rig.ctx);
    });
    FindExpanders(env, "search", rig.ctx.expanders.EarlyScan, cmd::kEarlyPresenceQuery);
    EXPECT_TRUE(rig.ctx.session.StopRequested);
    // A full search for this one expander takes 40 queries, as the table above shows, so fewer
    // than 12 proves that it was cut short.
    EXPECT_LT(rig.bus.PresenceQueries(), 12u);
    EXPECT_LT(paces, 600);
}

// ---- The choice lines ----

ExpanderEntry Entry(std::int16_t code, const std::string& version = "") {
    // Without a version the record keeps its default, which stands for an expander that was found
    // but did not tell its version.
    ExpanderEntry e;
    e.code = code;
    if (!version.empty()) e.version = MakeVersionRecord(0, TagKind::Tagged, version);
    return e;
}

TEST(ExpanderLines, TextsMarksAndPreselection) {
    // One entry per address. Those left untouched must produce no line, which the count of seven
    // below confirms.
    std::vector<ExpanderEntry> table(kBusAddresses);
    table[3] = Entry(193, "1.02 2012-05-14");  // older than the file's 1.02.001
    table[7] = Entry(195, "2.05 2013-01-01");  // newer than the file's 2.04
    table[9] = Entry(193);                     // no answer to "W"
    table[12] = Entry(kAddressConflict);
    table[0x1FF] = Entry(257, "1.00 2000-01-01");
    table[20] = Entry(195, "2.04 2012-06-01");  // the same
    table[21] = Entry(196, "9.99 2030-01-01");  // nothing carried for its type
    // The carried set is given as display texts of name, version and date, so versions are
    // compared as text. Type 196 is missing on purpose.
    const std::set<std::string> loaded{Name(193) + " v1.02.001 2012-06-01",
                                       Name(195) + " v2.04 2012-06-01"};
    const auto lines = BuildExpanderLines(table, loaded);
    ASSERT_EQ(lines.size(), 7u);
    // The type names stand in one column: as long as the longest.
    const std::size_t column = std::max({Name(193).size(), Name(195).size(), Name(196).size()}) + 8;
    // Builds the expected start of a line. The head "0x0003 (" has eight characters, hence the + 8
    // in `column`; the padding goes before the closing bracket, so the versions line up whatever
    // the name's length.
    auto typed = [&](std::string head, std::uint16_t code) {
        std::string s = head + Name(code);
        s.resize(column, ' ');
        return s + "): ";
    };
    struct Row {
        int address;
        std::string text;
        bool enabled, checked;
    };
    // Rows come in address order, not in the order the table was filled, so 0x1FF is last. A line
    // is preselected unless its version is newer than the carried one; an unknown version or a
    // type with nothing carried still gets its mark. Conflicts and unknown types can be neither
    // chosen nor marked, and their text is not padded.
    const std::vector<Row> rows{
        {3, typed("0x0003 (", 193) + " v1.02 2012-05-14", true, true},
        {7, typed("0x0007 (", 195) + " v2.05 2013-01-01", true, false},
        {9, typed("0x0009 (", 193) + " ???", true, true},
        {12, "0x000C (ADDRESS CONFLICT (MORE THAN ONE EXPANDER ON THIS ADDRESS)", false, false},
        {20, typed("0x0014 (", 195) + " v2.04 2012-06-01", true, true},
        {21, typed("0x0015 (", 196) + " v9.99 2030-01-01", true, true},
        {0x1FF, "0x01FF (UNKNOWN TYPE 257)", false, false},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(lines[i].address, rows[i].address) << i;
        EXPECT_EQ(lines[i].text, rows[i].text) << i;
        EXPECT_EQ(lines[i].enabled, rows[i].enabled) << rows[i].text;
        EXPECT_EQ(lines[i].checked, rows[i].checked) << rows[i].text;
    }
}

TEST(ExpanderLines, VersionNormalisation) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A short version followed by a date gains ".000", and trailing blanks go. With no date after
    // it, "1.02" stays as it is, and so does an empty text.
    for (const Case c :
         {Case{"1.02 2012-05-14    ", "1.02.000 2012-05-14"},
          Case{"1.02.001 2012-06-01", "1.02.001 2012-06-01"}, Case{"1.02", "1.02"}, Case{"", ""}})
        EXPECT_EQ(NormaliseVersionText(c.in), c.out) << c.in;
    // After normalising, the texts first differ in the last version digit, 0 against 1, so plain
    // string order decides by version before it reaches the date.
    EXPECT_LT(NormaliseVersionText("1.02 2012-05-14"), NormaliseVersionText("1.02.001 2012-06-01"));
}

TEST(ExpanderLines, PresetMarks) {
    const std::vector<ExpanderChoiceLine> lines{
        {"a", 3, true, true}, {"b", 7, true, false}, {"c", 9, false, false}};
    struct Case {
        const char* what;
        ExpanderPreset preset;
        std::vector<bool> marks;
        std::vector<std::uint16_t> missing;
    };
    // A preset replaces the preselection: "all" marks address 7, which was not preselected, and
    // {7} clears address 3, which was. Neither can mark a disabled line. In the last row 9 is
    // disabled and 11 has no line, so both are reported as missing.
    const std::vector<Case> cases{
        {"all", {true, {}}, {true, true, false}, {}},
        {"one", {false, {7}}, {false, true, false}, {}},
        {"a disabled and an empty address", {false, {3, 9, 11}}, {true, false, false}, {9, 11}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint16_t> missing;
        EXPECT_EQ(PresetMarks(lines, c.preset, missing), c.marks) << c.what;
        EXPECT_EQ(missing, c.missing) << c.what;
    }
}

// The header of a target's pass: address and the type the table holds for
// it, as one bold status that fills the whole log line at any width.
TEST(ExpanderHeader, FillsTheLogLineInBold) {
    BusRig rig({});
    rig.ctx.session.TargetAddress = 12;
    rig.ctx.expanders.ExpanderTable[12].code = 201;
    const std::string line = ExpanderHeaderLine(rig.ctx);
    // At eight pixels a character, columns * 8 gives a log exactly that many columns wide. The
    // same header text has to fill each of the three widths.
    for (const int columns : {40, 84, 255}) {
        LogModel m;
        m.ZKclear(columns * 8, 160, 8, 16);
        m.ZKadd("");
        m.ZKstatus(line, 0, 8);
        const auto& shown = m.LineAt(1);
        // rfind with position 0 tests only the start of the text, so the padding after the name
        // does not matter here.
        EXPECT_EQ(std::string(shown.Text()).rfind("0x000C: " + Name(201), 0), 0u) << columns;
        // Columns count from 1, and each one up to the right edge must carry attribute 8; a header
        // shorter than the line would leave plain cells at its end.
        for (std::size_t i = 1; i <= static_cast<std::size_t>(columns); ++i)
            ASSERT_EQ(shown.attr[i], 8) << columns << " " << i;
    }
}

// ---- Whole batches ----

TEST(ExpanderBatch, UpdatesTheChosenAddressesInOrderThenSummarises) {
    BusRig rig({Expander(7, 195, "1.00"), Expander(3, 193, "1.02")});
    rig.ui.expanderOkAsShown = true;
    rig.ui.answers = {MsgAnswer::YesToAll};  // "Continue ?" with more than one expander
    IprogramClick(rig.ctx);
    EXPECT_EQ(rig.ctx.ExitCode, 6u);
    EXPECT_EQ(rig.ctx.expanders.SelectableExpanders, 2);
    const auto lines = rig.Lines();
    const auto at = [&](const std::string& text) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const auto& l) { return l.rfind(text, 0) == 0; }) -
               lines.begin();
    };
    // The header of each pass names the type the expander reported.
    EXPECT_LT(at("0x0003: " + Name(193)), at("0x0007: " + Name(195)));
    EXPECT_LT(at("0x0007: " + Name(195)), static_cast<std::ptrdiff_t>(lines.size()));
    EXPECT_EQ(rig.Count("Verifying"), 2);
    EXPECT_FALSE(rig.Logged("program successfully updated"));
    const auto boxes = rig.Boxes();
    ASSERT_EQ(boxes.size(), 2u);  // "Continue ?" once (yes to all), then the summary
    // The question names the expander it is about by its bus address.
    EXPECT_EQ(rig.ui.messages[0].detail.rfind("Update " + Name(193) + " at bus address 3 from ", 0),
              0u)
        << rig.ui.messages[0].detail;
    EXPECT_EQ(boxes[1].first, MsgKind::Information);
    EXPECT_EQ(boxes[1].second,
              "0x0003: " + Name(193) + " - updated\r\n0x0007: " + Name(195) + " - updated\r\n");
    EXPECT_EQ(rig.ui.state, ScriptedUi::State::Idle);
    for (std::size_t i = 0; i < rig.bus.Count(); ++i)
        EXPECT_EQ(rig.bus.Expander(i).CurrentMode(), sim::VirtualDevice::Mode::Finished) << i;
}

TEST(ExpanderBatch, Outcomes) {
    struct Case {
        const char* what;
        std::vector<sim::ExpanderSpec> expanders;
        std::function<void(ScriptedUi&)> user;
        std::uint32_t exitCode;
        std::vector<std::pair<MsgKind, std::string>> boxes;  // after any questions
        int verified;
    };
    auto answerAll = [](ScriptedUi& ui) {
        ui.expanderOkAsShown = true;
        ui.answers = {MsgAnswer::YesToAll};
    };
    const std::string n193 = Name(193), n195 = Name(195);
    const std::vector<Case> cases{
        {"one already up to date, one updated",
         {Expander(3, 193, "2.04", 1, 7), Expander(7, 195, "1.00")},
         answerAll,
         6,
         {{MsgKind::Information,
           "0x0003: " + n193 + " - the same\r\n0x0007: " + n195 + " - updated\r\n"}},
         1},
        {"a language conflict fails one",
         {Expander(3, 193, "1.00"), Expander(7, 195, "1.00", 0)},
         answerAll,
         4,
         {{MsgKind::Error, "0x0007: " + n195 + " - error, not updated\r\n"},
          {MsgKind::Information, "0x0003: " + n193 + " - updated\r\n"}},
         1},
        {"nothing found", {}, answerAll, 4, {{MsgKind::Information, "No expander was found."}}, 0},
        {"Cancel in the choice: the preselected line stops the session",
         {Expander(3, 193, "1.00")},
         nullptr,
         3,
         {},
         0},
        {"Cancel with nothing preselected: no summary",
         {Expander(3, 193, "3.00")},
         nullptr,
         4,
         {},
         0},
        {"OK with nothing ticked is shown again",
         {Expander(3, 193, "1.00"), Expander(7, 193, "1.00")},
         [](ScriptedUi& ui) {
             ui.expanderChoices = {std::vector<bool>{false, false}, std::vector<bool>{false, true}};
             ui.answers = {MsgAnswer::Yes};
         },
         6,
         {{MsgKind::Information, "0x0007: " + n193 + " - updated\r\n"}},
         1},
        {"only conflicts: nothing to choose",
         {Expander(5, 193, "1.00"), Expander(5, 195, "1.00")},
         answerAll,
         4,
         {},
         0},
    };
    for (const Case& c : cases) {
        BusRig rig(c.expanders);
        if (c.user) c.user(rig.ui);
        IprogramClick(rig.ctx);
        EXPECT_EQ(rig.ctx.ExitCode, c.exitCode) << c.what;
        auto boxes = rig.Boxes();
        // Questions come first; the summary (or the search's box) last.
        boxes.erase(std::remove_if(boxes.begin(), boxes.end(),
                                   [](const auto& b) { return b.second == "Continue ?"; }),
                    boxes.end());
        EXPECT_EQ(boxes, c.boxes) << c.what;
        EXPECT_EQ(rig.Count("Verifying"), c.verified) << c.what;
        EXPECT_NE(rig.LastLine().back(), '?') << c.what;  // no expired wait
        // A cancelled choice is the last thing said, and the title is clean.
        if (!c.user) {
            EXPECT_EQ(rig.LastLine(), "Choose expanders to update" +
                                          std::string(84 - 26 - 9 - 2, ' ') + "  cancelled")
                << c.what;
            EXPECT_EQ(rig.ui.model.Title(), "ISP") << c.what;
        }
        EXPECT_EQ(rig.ui.state, ScriptedUi::State::Idle) << c.what;
    }
}

// The list is kept from one identification to the next: when the search
// finds nobody, a line still ticked from before ends the session at its stop
// check (3) instead of in the batch step (4).
TEST(ExpanderBatch, NothingFoundWithALineTickedFromBefore) {
    BusRig rig({});
    // The last field is the tick. It alone makes the difference from "nothing found" above, where
    // the list is empty and the exit code is 4.
    rig.ctx.expanders.CLBexp = {{"0x0003 (" + Name(193) + "):  v1.00", 3, true, true}};
    IprogramClick(rig.ctx);
    EXPECT_EQ(rig.ctx.ExitCode, 3u);
    EXPECT_EQ(rig.Boxes(), (std::vector<std::pair<MsgKind, std::string>>{
                               {MsgKind::Information, "No expander was found."}}));
    EXPECT_TRUE(rig.ui.expanderDialogs.empty());
    EXPECT_EQ(rig.ctx.expanders.CLBexp.size(), 1u);  // not rebuilt
    EXPECT_EQ(rig.Count("Verifying"), 0);
    EXPECT_EQ(rig.ui.state, ScriptedUi::State::Idle);
}

TEST(ExpanderBatch, ConflictLineIsShownDisabled) {
    BusRig rig({Expander(3, 193, "1.00"), Expander(5, 193, "1.00"), Expander(5, 195, "1.00")});
    IprogramClick(rig.ctx);  // the choice is cancelled
    const auto shown = rig.ChoiceTexts();
    // Three expanders give two lines, because the two on address 5 share one. The assertion also
    // guards the indexing below.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], "0x0005 (ADDRESS CONFLICT (MORE THAN ONE EXPANDER ON THIS ADDRESS)");
    EXPECT_FALSE(rig.ui.expanderDialogs[0][1].enabled);
    EXPECT_FALSE(rig.ui.expanderDialogs[0][1].checked);
    EXPECT_TRUE(rig.ui.expanderDialogs[0][0].checked);
}

TEST(ExpanderBatch, SilentExpanderIsListedDisabledNotAsAConflict) {
    sim::ExpanderSpec silent = Expander(5, 193, "1.00");
    silent.silent = true;
    BusRig rig({Expander(3, 193, "1.00"), silent});
    IprogramClick(rig.ctx);  // the choice is cancelled
    const auto shown = rig.ChoiceTexts();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], "0x0005 (NO ANSWER TO THE TYPE QUERY)");
    EXPECT_FALSE(rig.ui.expanderDialogs[0][1].enabled);
    EXPECT_FALSE(rig.ui.expanderDialogs[0][1].checked);
    EXPECT_TRUE(rig.ui.expanderDialogs[0][0].checked);
    EXPECT_EQ(rig.ctx.expanders.ExpanderTable[5].code, kExpanderSilent);
}

// The presence search counts any bytes, so a noisy bus makes every address
// look occupied; an automatic run stops after a run of addresses where "Y"
// gets no good answer instead of reading all of them.
TEST(ExpanderBatch, AutomaticRunStopsAfterManyUnreadableAddressesInARow) {
    struct Case {
        const char* what;
        bool automatic;
        std::vector<std::uint16_t> silent;  // each answers the searches only
        bool stops;
    };
    std::vector<std::uint16_t> sixteen, fifteen, split;
    for (std::uint16_t a = 30; a < 46; ++a) sixteen.push_back(a);
    for (std::uint16_t a = 30; a < 45; ++a) fifteen.push_back(a);
    split = fifteen;  // then the readable one at 100, then fifteen more
    for (std::uint16_t a = 101; a < 116; ++a) split.push_back(a);
    const std::vector<Case> cases{
        {"automatic, sixteen in a row", true, sixteen, true},
        {"automatic, fifteen in a row", true, fifteen, false},
        {"automatic, a readable one breaks the row", true, split, false},
        {"with a person, sixteen in a row", false, sixteen, false},
    };
    for (const Case& c : cases) {
        std::vector<sim::ExpanderSpec> specs{Expander(3, 193, "1.00"), Expander(100, 193, "1.00"),
                                             Expander(600, 195, "1.00")};
        for (const std::uint16_t a : c.silent) {
            sim::ExpanderSpec e = Expander(a, 193, "1.00");
            e.silent = true;
            specs.push_back(e);
        }
        BusRig rig(specs);
        rig.ctx.session.AutoMode = c.automatic;
        IprogramClick(rig.ctx);
        const auto& table = rig.ctx.expanders.ExpanderTable;
        if (c.stops) {
            EXPECT_EQ(rig.ctx.session.LimitCause,
                      "no expander gave a readable type answer at 16 addresses in a row (noise "
                      "on the bus?)")
                << c.what;
            EXPECT_TRUE(rig.ui.expanderDialogs.empty()) << c.what;
            EXPECT_EQ(table[600].code, kExpanderAnswers) << c.what;  // never asked
            EXPECT_EQ(rig.Count("Verifying"), 0) << c.what;
            EXPECT_NE(rig.ctx.ExitCode, 6u) << c.what;
        } else {
            EXPECT_EQ(rig.ctx.session.LimitCause, "") << c.what;
            EXPECT_EQ(table[600].code, 195) << c.what;
            for (const std::uint16_t a : c.silent)
                EXPECT_EQ(table[a].code, kExpanderSilent) << c.what << " " << a;
        }
        EXPECT_EQ(table[3].code, 193) << c.what;
    }
}

TEST(ExpanderBatch, LateExpanderIsReadInTheSecondSweepAndUpdated) {
    sim::ExpanderSpec late = Expander(9, 195, "1.00");
    // A late expander misses the first sweep, so this test passes only if the second sweep reads
    // it too.
    late.late = true;
    BusRig rig({Expander(3, 193, "1.00"), late});
    rig.ui.expanderOkAsShown = true;
    rig.ui.answers = {MsgAnswer::YesToAll};
    IprogramClick(rig.ctx);
    const auto shown = rig.ChoiceTexts();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NE(shown[1].find(" v1.00 2012-06-01"), std::string::npos) << shown[1];
    EXPECT_TRUE(rig.ui.expanderDialogs[0][1].checked);
    // Two broadcast ends, then five addressed switches before its "Y".
    EXPECT_EQ(rig.bus.BroadcastEnds(), 2u);
    EXPECT_GE(rig.bus.IspCommandsTo(9), 5u);
    EXPECT_EQ(rig.ctx.ExitCode, 6u);
    EXPECT_EQ(rig.Count("Verifying"), 2);
}

TEST(ExpanderBatch, PortLostMidBatchStillShowsTheSummaryNamingTheAddress) {
    BusRig rig({Expander(7, 195, "1.00"), Expander(3, 193, "1.02")});
    rig.ui.expanderOkAsShown = true;
    rig.ui.answers = {MsgAnswer::YesToAll};
    rig.pump.OnMessages([&rig] {
        if (rig.Logged("0x0007: " + Name(195)) && rig.ui.Current().rfind("Programming", 0) == 0)
            rig.line.lost = true;
    });
    IprogramClick(rig.ctx);
    EXPECT_TRUE(rig.Logged("port COM1 lost"));
    const auto boxes = rig.Boxes();
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_EQ(boxes[boxes.size() - 2],
              (std::pair<MsgKind, std::string>{
                  MsgKind::Error, "0x0007: " + Name(195) + " - error, not updated\r\n"}));
    EXPECT_EQ(boxes.back(), (std::pair<MsgKind, std::string>{
                                MsgKind::Information, "0x0003: " + Name(193) + " - updated\r\n"}));
    EXPECT_EQ(rig.ctx.ExitCode, 4u);
    EXPECT_EQ(rig.ui.state, ScriptedUi::State::Idle);
}

TEST(ExpanderBatch, PortLostEarlyShowsTheAddressesNeverServedAsNotUpdated) {
    BusRig rig({Expander(7, 195, "1.00"), Expander(3, 193, "1.02")});
    // An earlier batch of the same Program window updated both addresses.
    rig.ctx.session.ExpanderResults.fill(static_cast<std::int32_t>(kExitUpdated));
    rig.ui.expanderOkAsShown = true;
    rig.ui.answers = {MsgAnswer::YesToAll};
    rig.pump.OnMessages([&rig] {
        if (rig.Logged("0x0003: " + Name(193)) && rig.ui.Current().rfind("Programming", 0) == 0)
            rig.line.lost = true;
    });
    IprogramClick(rig.ctx);
    EXPECT_TRUE(rig.Logged("port COM1 lost"));
    const auto boxes = rig.Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(),
              (std::pair<MsgKind, std::string>{
                  MsgKind::Error, "0x0003: " + Name(193) + " - error, not updated\r\n0x0007: " +
                                      Name(195) + " - error, not updated\r\n"}));
    EXPECT_EQ(rig.ctx.ExitCode, 4u);
}

TEST(ExpanderBatch, StopDuringTheSearchEndsTheSession) {
    BusRig rig({Expander(3, 193, "1.00")});
    // Stop is pressed once the first search has written its line, so it lands inside the search.
    // The UserAborted check keeps later pumps from pressing it again.
    rig.pump.OnMessages([&rig] {
        if (!rig.ctx.session.UserAborted && rig.Logged("Expanders identification 1/2"))
            IstopClick(rig.ctx);
    });
    IprogramClick(rig.ctx);
    EXPECT_EQ(rig.ctx.ExitCode, 4u);  // nothing chosen: the batch step ends it
    EXPECT_TRUE(rig.ui.expanderDialogs.empty());
    EXPECT_FALSE(rig.Logged("Starting ISP mode"));
    // A search that was stopped says nothing about the bus, so "No expander was found." must not
    // appear, unlike after a complete search of an empty bus.
    EXPECT_TRUE(rig.ui.messages.empty());
}

}  // namespace
}  // namespace isp::test
