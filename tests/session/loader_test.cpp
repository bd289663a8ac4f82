#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "firmware/container.h"
#include "tests/support/loader_fixture.h"

namespace isp {
namespace {

using test::Container;
using test::Image;
using test::LoaderFixture;
using test::TempFile;

std::string Name(std::uint16_t code) {
    return DeviceDisplayName(code);
}

// The program line of a format 5 image of `code` with `version` and an empty text.
std::string Line(int index, std::string_view text, std::string_view note = "") {
    // The index is padded to two places, so program 1 gives " 1: " and program 10 gives "10: ".
    // Expected lines must carry that leading blank.
    char n[8];
    std::snprintf(n, sizeof n, "%2d", index);
    return std::string(n) + ": " + std::string(text) + std::string(note);
}
std::string Shown(std::uint16_t code, std::string_view version = "1.23") {
    return Name(code) + " v" + std::string(version) + " 2014-03-15";
}

// ---- Round trip: isp-pack's functions, then the start-up scan ----

struct RoundTrip {
    // Printed with a failed expectation, since all cases run inside one test.
    const char* what;
    std::vector<std::vector<std::uint8_t>> images;
    std::vector<std::string> lines;
    // Expected OfferProgramChoice after the scan. It is not simply "more than one program": the
    // expander set below lists 16 programs and still expects false.
    bool offerChoice;
};

std::vector<RoundTrip> RoundTrips() {
    std::vector<RoundTrip> cases;
    cases.push_back(
        {"one program", {Image(29'636, 61)}, {Line(1, Shown(61), " (W78E365)")}, false});
    // The three layouts differ in the note after the version: 29636 and 6475 carry a chip name in
    // brackets here, 65540 has none. The chip also varies within one layout, as code 61 above and
    // code 19 here share 29636.
    cases.push_back({"three programs",
                     {Image(29'636, 19), Image(6'475, 86, "2.05"), Image(65'540, 2, "3.00")},
                     {Line(1, Shown(19), " (W78E058B)"), Line(2, Shown(86, "2.05"), " (W78E365)"),
                      Line(3, Shown(2, "3.00"))},
                     true});
    RoundTrip ten{"ten programs", {}, {}, true};
    // The versions run from 1.01 to 1.09, and code 10 gets 1.00 because 10 % 10 is 0. Ten entries
    // are needed to reach a two-digit index in the program lines.
    for (std::uint16_t c = 1; c <= 10; ++c) {
        ten.images.push_back(Image(8'523, c, "1.0" + std::to_string(c % 10)));
        ten.lines.push_back(Line(c, Shown(c, "1.0" + std::to_string(c % 10))));
    }
    cases.push_back(ten);
    RoundTrip set{"an expander set and one 2 MB program",
                  {Image(2'145'860, 2, "4.01")},
                  {Line(1, Shown(2, "4.01"))},
                  false};
    for (std::uint16_t c = 193; c <= 207; ++c) {
        set.images.push_back(Image(132'075, c, "1.10"));
        set.lines.push_back(Line(c - 191, kExpanderSetText));
    }
    cases.push_back(set);
    return cases;
}

TEST(ReadFiles, RoundTripGivesTheProgramLines) {
    for (const RoundTrip& c : RoundTrips()) {
        TempFile exe(Container(c.images));
        LoaderFixture f(exe.path());
        const auto lines = ListPrograms(f.env);
        EXPECT_EQ(lines, c.lines) << c.what;
        EXPECT_EQ(f.session.OfferProgramChoice, c.offerChoice) << c.what;
        EXPECT_EQ(f.session.ProgramIndex, 0) << c.what;
        EXPECT_TRUE(f.loader.ScanDone);
        EXPECT_TRUE(f.ui.messages.empty()) << c.what;
        EXPECT_TRUE(f.ui.choicesShown.empty()) << c.what;
        for (std::size_t i = 0; i < f.session.ProgramList.size(); ++i)
            EXPECT_EQ(f.session.ProgramList[i].index, i + 1);

        // The program start: the scan, then program 1.
        LoaderFixture start(exe.path());
        LoadAtStartUp(start.env);
        EXPECT_EQ(ProgramLines(start.session), c.lines) << c.what;
        EXPECT_TRUE(IsProgramLoaded(start.env)) << c.what;
        EXPECT_EQ(start.session.ProgramIndex, 1) << c.what;
        EXPECT_EQ(start.ui.versionText, start.loader.VersionText);
        // Program 1 byte for byte (the scan left the last program in the
        // buffer; program 1 comes back from the scan's copy, then freed).
        const std::vector<std::uint8_t>& first = c.images.front();
        ASSERT_NE(start.loader.ImageLayout, nullptr);
        EXPECT_TRUE(std::equal(first.begin(), first.end(), start.loader.FirmwareImage.begin()))
            << c.what;
        EXPECT_TRUE(start.loader.KeptFirst.bytes.empty()) << c.what;
        EXPECT_FALSE(start.loader.KeepFirst);
        f.Load(1);
        EXPECT_EQ(f.loader.LoadedFileName, exe.path());
    }
}

TEST(ReadFiles, LoadedNamesAreSortedAndJoined) {
    // The two images of code 2 are identical and must collapse into one name. Code 61 comes first
    // in the file but last in the expected result, which shows that the names are sorted and not
    // kept in file order.
    TempFile exe(
        Container({Image(29'636, 61, "1.23", "ENGLISH"), Image(29'636, 2), Image(29'636, 2)}));
    LoaderFixture f(exe.path());
    ReadFiles(f.env);
    const std::vector<std::string> names(f.loader.LoadedNames.begin(), f.loader.LoadedNames.end());
    EXPECT_EQ(names, (std::vector<std::string>{Shown(2), Shown(61) + " ENGLISH"}));
    // Reloading after the scan adds nothing.
    f.Load(1);
    EXPECT_EQ(f.loader.LoadedNames.size(), 2u);
}

// ---- OpenFile ----

TEST(OpenFile, TaggedProgramShowsNameAndVersion) {
    TempFile exe(Container({Image(29'636, 61, "1.23", "GERMAN")}));
    LoaderFixture f(exe.path());
    // Set to a value other than 255 so that the check below proves the load itself resets the
    // address.
    f.session.CardAddress = 7;
    f.Load(1);
    EXPECT_EQ(f.session.ProgramIndex, 1);
    EXPECT_EQ(f.session.DeviceCode, 61);
    EXPECT_EQ(f.session.CardAddress, 255);
    EXPECT_EQ(f.loader.FileDeviceCode, 61);
    EXPECT_EQ(f.loader.FileLanguage, 4);
    EXPECT_EQ(f.loader.ImageLayout, ClassifyLength(29'636));
    // The version text puts the device name on a line of its own, with CR LF before the version,
    // whereas a program line from the scan keeps everything on one line. The language follows the
    // date.
    EXPECT_EQ(f.ui.versionText, Name(61) + "\r\n v1.23 2014-03-15 GERMAN");
    EXPECT_EQ(f.loader.VersionText, f.ui.versionText);
    EXPECT_FALSE(f.session.ConflictOverride);
    EXPECT_TRUE(IsProgramLoaded(f.env));
}

TEST(OpenFile, OldSim300FirmwareShowsTheSim300Name) {
    struct Case {
        std::string version;
        bool cut;
    };
    // Minor version and date decide; the major digit is not compared.
    for (const Case& c :
         {Case{"1.12", true}, Case{"1.13", false}, Case{"1.14", false}, Case{"3.12", true}}) {
        TempFile exe(Container({Image(29'636, 27, c.version)}));
        LoaderFixture f(exe.path());
        f.Load(1);
        std::string name = Name(27);
        // Removes exactly the seven characters of "/SIM900". If the display name lost that part,
        // find would return npos and erase would throw, so the test cannot pass by accident.
        if (c.cut) name.erase(name.find("/SIM900"), 7);
        EXPECT_EQ(f.ui.versionText, name + "\r\n v" + c.version + " 2014-03-15") << c.version;
    }
}

TEST(OpenFile, ProgramWithoutDeviceAsksTheUser) {
    // Formats 1 and 2 are tagged but carry no device type; an untagged
    // non-classic image shows "???" as its version.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> image;
        std::string version;
    };
    // The three images differ in what is left to show: format 1 gives a version without a date,
    // format 2 gives both, and the untagged one gives neither. The chosen device's name is placed
    // in front in each case.
    const std::vector<Case> cases{
        {"format 1", Image(29'636, 0, "1.23", "", 1), " v1.23"},
        {"format 2", Image(29'636, 0, "1.23", "", 2), " v1.23 2014-03-15"},
        {"untagged", Image(29'636, 0, "1.23", "", 0), "???"}};
    for (const Case& c : cases) {
        TempFile exe(Container({c.image}));
        LoaderFixture f(exe.path());
        f.ui.choices = {0, 62};  // OK without a choice shows the dialog again
        f.Load(1);
        // Two dialogs are expected because the first scripted answer is 0. The assertion has to
        // stop the test on failure, as the next lines index into the list.
        ASSERT_EQ(f.ui.choicesShown.size(), 2u) << c.what;
        EXPECT_EQ(f.ui.choicesShown[0].caption, "Choose device");
        EXPECT_EQ(f.ui.choicesShown[0].question,
                  "Unknown program in file. Please choose device to continue.");
        EXPECT_EQ(f.ui.choicesShown[0].lines.size(), 158u);
        EXPECT_EQ(f.session.DeviceCode, 62) << c.what;
        EXPECT_EQ(f.loader.ManualDeviceCode, 62);
        EXPECT_EQ(f.ui.versionText, Name(62) + "\r\n" + c.version) << c.what;
    }
}

TEST(OpenFile, CancelledChoiceLeavesNoDevice) {
    TempFile exe(Container({Image(29'636, 0, "1.00", "", 0), Image(29'636, 61)}));
    LoaderFixture f(exe.path());
    ReadFiles(f.env);  // nothing scripted: the dialog is cancelled
    // Without a device the program still takes a place in the list, with nothing after its number,
    // so the next program keeps index 2.
    EXPECT_EQ(ProgramLines(f.session),
              (std::vector<std::string>{" 1: ", Line(2, Shown(61), " (W78E365)")}));
    f.Load(1);
    EXPECT_EQ(f.session.DeviceCode, 0);
    EXPECT_EQ(f.ui.versionText, "");
    // ProgramIndex stays 1 although no program counts as loaded. Code that needs a usable program
    // must therefore ask IsProgramLoaded and not look at the index alone.
    EXPECT_FALSE(IsProgramLoaded(f.env));
    EXPECT_EQ(f.session.ProgramIndex, 1);
}

// An automatic run asks nobody: the device named earlier in the run counts,
// and without one nothing is loaded for a session.
TEST(OpenFile, AutomaticRunDoesNotAskForTheDevice) {
    struct Case {
        std::uint16_t namedBefore;
        std::uint16_t deviceCode;
        bool loaded;
    };
    // The first case has no earlier device and ends with code 0 and nothing loaded. The second
    // takes over 62 from ManualDeviceCode. The scripted answer 7 differs from both, so a dialog
    // opened by mistake would show up in the device code as well.
    for (const Case& c : {Case{0, 0, false}, Case{62, 62, true}}) {
        TempFile exe(Container({Image(29'636, 0, "1.23", "", 1)}));
        LoaderFixture f(exe.path());
        f.loader.ManualDeviceCode = c.namedBefore;
        f.session.AutoMode = true;
        f.ui.choices = {7};  // taken only if asked
        f.Load(1);
        EXPECT_TRUE(f.ui.choicesShown.empty()) << c.namedBefore;
        EXPECT_EQ(f.session.DeviceCode, c.deviceCode) << c.namedBefore;
        EXPECT_EQ(IsProgramLoaded(f.env), c.loaded) << c.namedBefore;
    }
}

TEST(OpenFile, UnknownDeviceTypeShowsQuestionMarks) {
    TempFile exe(Container({Image(29'636, 300)}));
    LoaderFixture f(exe.path());
    f.Load(1);
    EXPECT_TRUE(f.ui.choicesShown.empty());
    EXPECT_EQ(f.session.DeviceCode, 0);
    EXPECT_EQ(f.ui.versionText, "???\r\n v1.23 2014-03-15");
}

TEST(OpenFile, UntaggedClassicImageByFingerprint) {
    pack::ImageSpec recipe;
    recipe.layout = 32'772;
    recipe.tag.format = 0;
    recipe.fingerprint = 36'640;
    const auto image = pack::MakeImage(recipe).image;
    TempFile exe(Container({image}));
    LoaderFixture f(exe.path());
    // Starts as true so that the check after the load proves that loading this image clears it.
    f.session.FileClock24 = true;
    f.ui.choices = {24};
    f.Load(1);
    EXPECT_EQ(KindOf(f.loader.FileVersion), TagKind::Fingerprint);
    EXPECT_FALSE(f.session.FileClock24);
    EXPECT_EQ(f.session.DeviceCode, 24);
    EXPECT_EQ(f.ui.versionText, Name(24) + "\r\n v1.00");
}

TEST(OpenFile, OverwriteUsesTheManualChoice) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool marker;
        bool overrides;
    };
    // The word counts only as the first argument, in either case of letters, and only while the
    // test mode marker is valid. Each of the last three rows breaks one of these conditions and
    // must leave the file's own device in force.
    const std::vector<Case> cases{{"upper case", {"OVERWRITE"}, true, true},
                                  {"lower case", {"overwrite", "3"}, true, true},
                                  {"marker not valid", {"OVERWRITE"}, false, false},
                                  {"not first", {"3", "OVERWRITE"}, true, false},
                                  {"no parameters", {}, true, false}};
    TempFile exe(Container({Image(29'636, 61), Image(29'636, 2)}));
    for (const Case& c : cases) {
        LoaderFixture f(exe.path());
        f.inputs.args = c.args;
        f.inputs.testModeMarker = c.marker;
        f.ui.choices = {33};
        f.Load(1);
        EXPECT_EQ(f.session.ConflictOverride, c.overrides) << c.what;
        EXPECT_EQ(f.session.DeviceCode, c.overrides ? 33 : 61) << c.what;
        EXPECT_EQ(f.ui.choicesShown.size(), c.overrides ? 1u : 0u) << c.what;
        // A later load reuses the choice without asking.
        f.Load(2);
        // With the override, 33 replaces the second image's code 2 as well, and the dialog count
        // stays at 1. Without it, the device follows the file from 61 to 2.
        EXPECT_EQ(f.session.DeviceCode, c.overrides ? 33 : 2) << c.what;
        EXPECT_EQ(f.ui.choicesShown.size(), c.overrides ? 1u : 0u) << c.what;
    }
}

// ---- Expanders ----

std::vector<std::vector<std::uint8_t>> Expanders(std::vector<std::uint16_t> codes) {
    std::vector<std::vector<std::uint8_t>> images;
    for (const auto c : codes) images.push_back(Image(6'475, c));
    return images;
}

TEST(ReadFiles, RadioExpanderAloneIsNoExpanderSet) {
    // Code 199 lies within the range 193 to 207, yet on its own it is listed like an ordinary
    // program, with its own name and version. No warning appears and the choice between the two
    // programs is still offered.
    TempFile exe(Container(Expanders({199, 61})));
    LoaderFixture f(exe.path());
    ReadFiles(f.env);
    EXPECT_EQ(ProgramLines(f.session)[0], Line(1, Shown(199)));
    EXPECT_TRUE(f.session.OfferProgramChoice);
    EXPECT_TRUE(f.ui.messages.empty());
    EXPECT_FALSE(f.ui.infoVisible);
}

TEST(ReadFiles, IncompleteExpanderSetWarnsOnce) {
    std::vector<std::uint16_t> codes;
    // Leaving out 204 gives 14 of the 15 codes. The set is still recognised, so the common text
    // appears and no choice is offered, but one warning is due.
    for (std::uint16_t c = 193; c <= 207; ++c)
        if (c != 204) codes.push_back(c);
    TempFile exe(Container(Expanders(codes)));
    LoaderFixture f(exe.path());
    ReadFiles(f.env);
    EXPECT_EQ(f.session.ProgramList.size(), 14u);
    ASSERT_EQ(f.ui.messages.size(), 1u);
    EXPECT_EQ(f.ui.messages[0].text, "Incomplete set of expander firmwares.");
    EXPECT_EQ(f.ui.messages[0].kind, MsgKind::Warning);
    EXPECT_FALSE(f.session.OfferProgramChoice);
    EXPECT_TRUE(f.ui.infoVisible);
    EXPECT_EQ(f.ui.versionText, kExpanderSetText);
    // The expander-set text stays for the rest of the run.
    f.Load(1);
    EXPECT_EQ(f.ui.versionText, kExpanderSetText);
}

TEST(ReadFiles, DoublyDefinedExpanderEndsTheProgram) {
    // The third payload repeats 193. The list therefore ends with two entries, and 195 behind the
    // repeat is never reached.
    TempFile exe(Container(Expanders({193, 194, 193, 195})));
    LoaderFixture f(exe.path());
    ReadFiles(f.env);
    ASSERT_EQ(f.ui.messages.size(), 1u);
    EXPECT_EQ(f.ui.messages[0].text, "Doubly defined expander firmware.");
    EXPECT_EQ(f.ui.messages[0].kind, MsgKind::Error);
    EXPECT_TRUE(f.session.QuitRequested);
    EXPECT_EQ(f.session.ProgramList.size(), 2u);
    EXPECT_FALSE(f.loader.ExpanderLoaded[195 - kFirstExpander]);  // the scan stopped
    // After the scan, reloading never reports a double definition.
    f.session.QuitRequested = false;
    f.Load(3);
    EXPECT_EQ(f.ui.messages.size(), 1u);
    EXPECT_FALSE(f.session.QuitRequested);
}

// ---- Bad input ----

TEST(ReadFiles, CorruptSecondPayloadEndsTheScan) {
    auto bytes = Container(
        {Image(29'636, 1), Image(29'636, 2), Image(29'636, 3), Image(29'636, 4), Image(29'636, 5)});
    // Each payload takes its header plus the image length, so this is where the second one starts.
    // The changed bit lies 100 bytes into the image, which leaves the header and its length
    // intact. Only program 1 survives, and the undamaged payloads 3 to 5 are not listed.
    const std::size_t second = kMinScanStart + kPayloadHeader + 29'636;
    bytes[second + kPayloadHeader + 100] ^= 0x40;
    TempFile exe(bytes);
    LoaderFixture f(exe.path());
    ReadFiles(f.env);
    EXPECT_EQ(ProgramLines(f.session), (std::vector<std::string>{Line(1, Shown(1))}));
    EXPECT_EQ(f.ui.versionText, "File read error");
    EXPECT_EQ(f.loader.LoadedNames.size(), 1u);
    EXPECT_FALSE(f.session.OfferProgramChoice);
    EXPECT_TRUE(f.ui.messages.empty());
}

struct BadFile {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* reason;  // what the scan says of it
};

std::vector<BadFile> BadFiles() {
    const auto good = Container({Image(29'636, 61)});
    std::vector<BadFile> cases;
    auto truncated = good;
    truncated.resize(good.size() - 1000);
    cases.push_back(
        {"payload runs past the end of the file", truncated, "file ends inside the payload"});
    // Losing only the last two bytes must be reported like the larger cut above, since the length
    // in the header still reaches past the end of the file.
    auto noChecksum = good;
    noChecksum.resize(good.size() - 2);
    cases.push_back({"checksum cut short", noChecksum, "file ends inside the payload"});
    auto absurd = good;
    // The payload length sits in four header bytes from offset 16, lowest byte first.
    absurd[kMinScanStart + 16] = 0xFF, absurd[kMinScanStart + 17] = 0xFF,
                           absurd[kMinScanStart + 18] = 0xFF, absurd[kMinScanStart + 19] = 0xFF;
    cases.push_back({"absurd length", absurd, "length names no layout"});
    auto classicPlusOne = Container({Image(32'772, 0, "1.00", "", 1)});
    // 32772 is 0x8004, so adding 1 to the lowest byte gives 0x8005, or 32773, without a carry. A
    // length close to a real layout must be refused just like an absurd one.
    classicPlusOne[kMinScanStart + 16] += 1;
    cases.push_back({"length 32773", classicPlusOne, "length names no layout"});
    auto flipped = good;
    flipped.back() ^= 1;
    cases.push_back({"checksum byte flipped", flipped, "checksum mismatch"});
    return cases;
}

TEST(OpenFile, BadPayloadShowsFileReadErrorAndKeepsThePreviousFileName) {
    const auto good = Container({Image(29'636, 2)});
    for (const BadFile& c : BadFiles()) {
        TempFile exe(good);
        LoaderFixture f(exe.path());
        f.Load(1);
        ASSERT_TRUE(IsProgramLoaded(f.env));
        // Replaces the contents under the same path, so the second load meets a bad payload while
        // the state of a good one is still in place. The failure must clear the index, device and
        // layout but leave LoadedFileName alone.
        exe.Write(c.bytes);
        f.Load(1);
        EXPECT_EQ(f.ui.versionText, "File read error") << c.what;
        EXPECT_EQ(f.session.ProgramIndex, 0) << c.what;
        EXPECT_EQ(f.session.DeviceCode, 0) << c.what;
        EXPECT_TRUE(f.loader.LoadFailed) << c.what;
        EXPECT_EQ(f.loader.ImageLayout, nullptr) << c.what;
        EXPECT_EQ(f.loader.LoadedFileName, exe.path()) << c.what;
        EXPECT_FALSE(IsProgramLoaded(f.env)) << c.what;
        EXPECT_TRUE(f.ui.messages.empty()) << c.what;
        EXPECT_TRUE(f.ui.choicesShown.empty()) << c.what;
    }
}

// The scan names the payload that ended it and why (what `isp --list` and a
// headless run report); the end of the payloads is no problem.
TEST(ReadFiles, NamesTheDamagedPayloadAndWhy) {
    for (const BadFile& c : BadFiles()) {
        auto bytes = Container({Image(29'636, 7)});
        // Copying from kMinScanStart skips the part of the bad file before its payload, so the
        // damaged payload follows directly behind the good one and becomes payload 2.
        bytes.insert(bytes.end(), c.bytes.begin() + kMinScanStart, c.bytes.end());
        TempFile exe(bytes);
        LoaderFixture f(exe.path());
        ReadFiles(f.env);
        EXPECT_EQ(f.session.ProgramList.size(), 1u) << c.what;
        // rfind with position 0 tests for a prefix. The length printed after it varies between the
        // cases, so the reason is searched for separately.
        EXPECT_EQ(f.loader.ScanProblem.rfind("payload 2 (length ", 0), 0u)
            << c.what << ": " << f.loader.ScanProblem;
        EXPECT_NE(f.loader.ScanProblem.find(std::string(") is damaged: ") + c.reason),
                  std::string::npos)
            << c.what << ": " << f.loader.ScanProblem;
    }
    TempFile whole(Container({Image(29'636, 7), Image(29'636, 8)}));
    LoaderFixture f(whole.path());
    ReadFiles(f.env);
    EXPECT_EQ(f.session.ProgramList.size(), 2u);
    EXPECT_EQ(f.loader.ScanProblem, "");
}

TEST(OpenFile, MissingPayloadIsSilent) {
    TempFile exe(Container({Image(29'636, 61)}));
    LoaderFixture f(exe.path());
    f.Load(1);
    const std::string shown = f.ui.versionText;
    // Asking for a payload behind the last one resets only the index among the values checked
    // here. The text and device of program 1 remain and LoadFailed stays false, so the index is
    // what tells a caller that nothing was found.
    f.Load(2);
    EXPECT_EQ(f.session.ProgramIndex, 0);
    EXPECT_EQ(f.ui.versionText, shown);
    EXPECT_EQ(f.session.DeviceCode, 61);
    EXPECT_FALSE(f.loader.LoadFailed);
}

TEST(OpenFile, UnreadableExecutable) {
    LoaderFixture f("/nonexistent/isp-executable");
    f.Load(1);
    EXPECT_EQ(f.ui.versionText, "File read error");
    EXPECT_EQ(f.session.ProgramIndex, 0);
    ReadFiles(f.env);
    EXPECT_TRUE(f.session.ProgramList.empty());
    EXPECT_FALSE(f.session.OfferProgramChoice);
}

// ---- The built-in loader image ----

TEST(OpenFile, ResourceLoad) {
    const auto image = Image(32'772, 40, "1.09", "", 3);
    // The resource holds the scrambled form, while the comparison below is against the plain
    // image, so OpenFile has to undo the scrambling.
    const auto form = ScrambleImage(image);
    TempFile exe(Container({Image(29'636, 61)}));
    LoaderFixture f(exe.path());
    std::vector<std::string> asked;
    f.inputs.resources = [&](std::string_view name) -> std::optional<std::vector<std::uint8_t>> {
        asked.emplace_back(name);
        if (name == kLoaderImageResource) return form;
        if (name == "short") return std::vector<std::uint8_t>(form.begin(), form.end() - 1);
        return std::nullopt;
    };
    f.Load(1);
    OpenFile(f.env, kLoaderImageResource, 32'772);
    // The earlier load from the file must not have asked for any resource, hence exactly one name.
    EXPECT_EQ(asked, std::vector<std::string>{std::string(kLoaderImageResource)});
    EXPECT_EQ(f.session.DeviceCode, 40);
    EXPECT_EQ(f.loader.ImageLayout, ClassifyLength(32'772));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), f.loader.FirmwareImage.begin()));
    EXPECT_EQ(f.loader.LoadedFileName, "");

    // The four failures are a resource one byte short, a missing resource, a length that matches
    // no layout, and a negative length.
    for (const auto& [name, length] : std::vector<std::pair<std::string, std::int32_t>>{
             {"short", 32'772},
             {"missing", 32'772},
             {std::string(kLoaderImageResource), 32'773},
             {"x", -1}}) {
        // Set again in each round, so that the 0 below comes from this call and not from the
        // previous failure.
        f.session.ProgramIndex = 1;
        OpenFile(f.env, name, length);
        EXPECT_EQ(f.ui.versionText, "File read error") << name;
        EXPECT_EQ(f.session.ProgramIndex, 0) << name;
    }
}

}  // namespace
}  // namespace isp
