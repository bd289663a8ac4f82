// The two steps after an update, against the virtual device's firmware in
// fake time: restoring the default settings and the serial number's read,
// write and read-back; and the records, codes and parameters they use.
#include <gtest/gtest.h>

#include <set>

#include "common/device_constants.h"
#include "driver_rig.h"
#include "session/serial_defaults.h"
#include "sim/in_process.h"

namespace isp::test {
namespace {

// Both the loaded image and, through Prepare, the virtual device take this layout, so the two
// sides of a rig agree.
constexpr std::uint32_t kLayout = 63'428;

// The context with a virtual device whose firmware runs (no boot loader
// involved), the port chosen, and the loaded program of `code`.
struct ServiceRig : ProgramRig {
    // The base builds the program and the shared line and clock first. The device comes next
    // because the wire is constructed from it, which is why device must stay declared before wire.
    ServiceRig(std::uint16_t code, const std::string& version, sim::DeviceConfig config)
        : ProgramRig({Image(kLayout, code, version, "", 4)}),
          device(Prepare(code, config)),
          wire(device, line, clock) {
        rs.SetSelected("COM1");
    }
    // Static because it runs in the initializer list, before the rig is complete. The
    // configuration is taken by value, so a caller's copy stays as it was, and a device code or
    // layout set by a caller is overwritten here.
    static sim::DeviceConfig Prepare(std::uint16_t code, sim::DeviceConfig c) {
        c.deviceCode = code;
        c.layout = kLayout;
        return c;
    }
    SessionEnv Env() { return SessionEnv{ctx, {}}; }
    std::uint32_t Now() { return clock.TickMs(); }

    sim::PhraseEntryDevice device;
    sim::InProcessLine wire;
};

// ---- Default settings ----

TEST(RestoreDefaultsProc, FindsTheFirmwareAtItsSpeed) {
    struct Case {
        const char* what;
        // Changes a default configuration, so a row names only what differs from it.
        std::function<void(sim::DeviceConfig&)> setup;
        bool result;
        std::uint32_t queries;   // defaults queries the firmware answered
        std::uint32_t restores;  // restore commands it took
        // An upper bound, not the exact time, so the procedure may finish sooner without breaking
        // a row.
        std::uint32_t maxMs;     // the procedure's time at most
    };
    // The rows fix the order of speeds as 19200, 9600, 4800, repeated until 42 attempts are used
    // up. A silent device still counts the queries that reach it at its own speed, so 42 attempts
    // over three speeds give 14. At 38400 no speed matches and the count stays 0. The limit for a
    // full run is 42 * 1200 = 50400 ms; for an ignored command it is 2800 + 3 * 11900 = 38500 ms.
    const std::vector<Case> cases{
        {"19200 bit/s: the first attempt", [](auto& c) { c.firmwareBaud = 19200; }, true, 1, 1,
         1500},
        {"9600 bit/s: the second attempt", [](auto&) {}, true, 1, 1, 2800},
        {"4800 bit/s: the third attempt", [](auto& c) { c.firmwareBaud = 4800; }, true, 1, 1, 4000},
        {"the restore command ignored: three tries of 12 s",
         [](auto& c) { c.faults.defaultsIgnored = true; }, false, 1, 0, 2800 + 3 * 11900},
        {"silent: 42 attempts", [](auto& c) { c.faults.silent = true; }, false, 14, 0, 42 * 1200},
        {"another speed (38400 bit/s) is never found", [](auto& c) { c.firmwareBaud = 38400; },
         false, 0, 0, 42 * 1200},
    };
    // A new rig for each row starts the firmware's counters from zero, so the expected counts
    // belong to that row alone.
    for (const Case& c : cases) {
        sim::DeviceConfig config;
        c.setup(config);
        ServiceRig rig(12, "2.09", config);
        SessionEnv env = rig.Env();
        // Taken once the rig is built, so only the procedure's own fake time is measured.
        const std::uint32_t t0 = rig.Now();
        EXPECT_EQ(RestoreDefaultsProc(env), c.result) << c.what;
        EXPECT_EQ(rig.device.Firmware().Count().defaultsQueries, c.queries) << c.what;
        EXPECT_EQ(rig.device.Firmware().Count().restores, c.restores) << c.what;
        EXPECT_LE(rig.Now() - t0, c.maxMs) << c.what;
        EXPECT_FALSE(rig.line.IsOpen()) << c.what;  // the port is closed at the end
        // Holds for the failing rows too: a restore that does not succeed must not end the
        // session.
        EXPECT_FALSE(rig.ctx.session.StopRequested) << c.what;
    }
}

TEST(RestoreDefaultsProc, ShowsItsAttemptsOnTheProgressBar) {
    sim::DeviceConfig config;
    // With no answer the procedure uses up its attempts, which is what carries the bar to its end.
    config.faults.silent = true;
    ServiceRig rig(12, "2.09", config);
    // The procedure is called directly here, so the test adds the line that OfferDefaults would
    // otherwise log.
    rig.ui.ZKadd("Restoring default settings");
    SessionEnv env = rig.Env();
    RestoreDefaultsProc(env);
    EXPECT_EQ(rig.ui.model.LastPercent, 100);
}

TEST(RestoreDefaultsProc, StopEndsItAtOnce) {
    sim::DeviceConfig config;
    config.faults.silent = true;
    ServiceRig rig(12, "2.09", config);
    const std::uint32_t t0 = rig.Now();
    // Presses stop from inside the message pump, as soon as 3000 ms of fake time have passed. The
    // UserAborted condition keeps later pump calls from pressing it again once the flag is set.
    rig.pump.OnMessages([&rig, t0] {
        if (rig.Now() - t0 >= 3000 && !rig.ctx.session.UserAborted) IstopClick(rig.ctx);
    });
    SessionEnv env = rig.Env();
    EXPECT_FALSE(RestoreDefaultsProc(env));
    // The press comes at 3000 ms, so the procedure has less than 200 ms to return, while an
    // undisturbed silent run may take up to 50400 ms.
    EXPECT_LT(rig.Now() - t0, 3200u);
    EXPECT_FALSE(rig.line.IsOpen());
}

TEST(DefaultsCode, FourDifferentLowerCaseLetters) {
    // The fixed seed gives the same draws in every run, so a failure can be repeated.
    Random random(7);
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string code = DefaultsCode(random);
        ASSERT_EQ(code.size(), 4u);
        for (const char ch : code) ASSERT_TRUE(ch >= 'a' && ch <= 'z') << code;
        // A set drops repeated letters, so a size of 4 means that no letter occurs twice.
        ASSERT_EQ(std::set<char>(code.begin(), code.end()).size(), 4u) << code;
        seen.insert(code);
    }
    // There are 26 * 25 * 24 * 23 = 358800 possible codes. If they are equally likely, 2000 draws
    // contain about six repeats, so the limit of 1900 leaves ample room while still catching a
    // constant or a short cycle.
    EXPECT_GT(seen.size(), 1900u);  // drawn, not fixed
}

// The prompt's code: the four letters before the closing point.
std::string CodeOf(const std::string& prompt) {
    // For a prompt ending in "abcd." this starts five characters from the end and takes "abcd".
    // The prompt needs at least five characters; with fewer the subtraction wraps and substr
    // throws.
    return prompt.substr(prompt.size() - 5, 4);
}

TEST(OfferDefaults, WhoIsAskedAndWhatIsRestored) {
    struct Case {
        const char* what;
        std::uint16_t code;
        std::string version;
        // Two independent switches: the rows show that restoreDefaults alone leads to a restore
        // without a question, and that autoMode alone suppresses the question and restores
        // nothing.
        bool autoMode, restoreDefaults;
        // The user's answers; "=" types the code shown, "UP" the code in
        // upper case, nothing cancels.
        std::vector<std::optional<std::string>> typed;
        // Counts each time the question is shown, so a refused code adds one.
        int dialogs;
        bool restored;
    };
    // The rows for old firmware and for device code 1 still script "=". If a question did appear
    // there, it would be answered correctly and the restore would run, so both the dialog count
    // and the restore count would expose it.
    const std::vector<Case> cases{
        {"the code typed", 12, "2.09", false, false, {"="}, 1, true},
        {"upper case does not count: asked again, then cancelled",
         61,
         "1.10",
         false,
         false,
         {"UP", std::nullopt},
         2,
         false},
        {"a wrong code, then the code", 42, "3.09", false, false, {"abcd", "="}, 2, true},
        {"cancelled", 25, "2.09", false, false, {std::nullopt}, 1, false},
        {"AUTODEFAULT: no question", 12, "2.09", true, true, {}, 0, true},
        {"defaults asked in a manual session from the command line",
         12,
         "2.09",
         false,
         true,
         {},
         0,
         true},
        {"automatic mode without it: no question, nothing restored",
         12,
         "2.09",
         true,
         false,
         {},
         0,
         false},
        {"firmware older than x.09", 12, "2.08", false, false, {"="}, 0, false},
        {"a device without the defaults command", 1, "2.09", false, false, {"="}, 0, false},
    };
    for (const Case& c : cases) {
        ServiceRig rig(c.code, c.version, sim::DeviceConfig{});
        SessionState& s = rig.ctx.session;
        s.AutoMode = c.autoMode;
        s.RestoreDefaults = c.restoreDefaults;
        std::size_t next = 0;
        // Plays the user. The code is drawn at run time, so the answer has to be worked out from
        // the prompt just shown and cannot be written in the table.
        rig.ui.answerInput = [&](const ScriptedUi::InputAsked& a) -> std::optional<std::string> {
            // A script that has run out cancels just like an explicit nullopt, so an unexpected
            // extra question ends the dialog instead of repeating it without end.
            if (next >= c.typed.size() || !c.typed[next]) return std::nullopt;
            std::string t = *c.typed[next++];
            const std::string code = CodeOf(a.prompt);
            if (t == "=") return code;
            if (t == "UP") {
                // The loop first copies the code into t and then changes t in place, so "qwer"
                // becomes "QWER". The arithmetic relies on the code being lower-case letters only,
                // which the DefaultsCode test checks.
                for (char& ch : t = code) ch = static_cast<char>(ch - 'a' + 'A');
            }
            return t;
        };
        SessionEnv env = rig.Env();
        OfferDefaults(env);
        // Must stop the test on a mismatch, because the comparison of two prompts below indexes
        // the first two entries.
        ASSERT_EQ(static_cast<int>(rig.ui.inputsShown.size()), c.dialogs) << c.what;
        for (const auto& a : rig.ui.inputsShown) {
            EXPECT_EQ(a.caption, "Restoring default settings") << c.what;
            // Cuts off the code and its closing point, the only part that differs between runs,
            // and compares the rest literally.
            EXPECT_EQ(a.prompt.substr(0, a.prompt.size() - 5),
                      "Restore default settings ?  If yes, enter the following text (4 chars): ")
                << c.what;
            EXPECT_EQ(a.initial, "") << c.what;
        }
        if (c.dialogs > 1) {  // one code for the whole question
            EXPECT_EQ(CodeOf(rig.ui.inputsShown[0].prompt), CodeOf(rig.ui.inputsShown[1].prompt));
        }
        // Asks the device itself, so a log line without a real restore would not pass.
        EXPECT_EQ(rig.device.Firmware().Count().restores, c.restored ? 1u : 0u) << c.what;
        EXPECT_EQ(rig.Logged("Restoring default settings"), c.restored) << c.what;
        if (c.restored) {
            EXPECT_EQ(rig.Lines().back().substr(rig.Lines().back().size() - 2), "ok") << c.what;
        }
        // The request is used up by the step in every row, whether or not anything was restored,
        // so it cannot carry over to a later device.
        EXPECT_FALSE(s.RestoreDefaults) << c.what;
    }
}

TEST(OfferDefaults, FailureShowsErrorAndWaitsItsQuarterSecond) {
    sim::DeviceConfig config;
    // The firmware still answers the query but does not take the restore command, so the procedure
    // finds the device and then fails.
    config.faults.defaultsIgnored = true;
    ServiceRig rig(12, "2.09", config);
    // Requests the restore directly, so no code has to be typed.
    rig.ctx.session.RestoreDefaults = true;
    SessionEnv env = rig.Env();
    OfferDefaults(env);
    const std::string line = rig.Lines().back();
    // The heading is 26 characters long. Start and end are compared separately, so whatever stands
    // between them is left open.
    EXPECT_EQ(line.substr(0, 26), "Restoring default settings");
    EXPECT_EQ(line.substr(line.size() - 5), "ERROR");
    EXPECT_EQ(rig.ui.model.LineAt(rig.ui.model.LineCount).attr[line.size()], 9);
    EXPECT_FALSE(rig.ctx.session.StopRequested);
    EXPECT_FALSE(rig.ctx.session.RestoreDefaults);
}

// Times the bare procedure first and then the whole step on the same rig. The difference between
// the two is the pause, whatever the procedure itself takes.
TEST(OfferDefaults, PauseAfterTheRestoreIsAQuarterSecond) {
    ServiceRig rig(12, "2.09", sim::DeviceConfig{});
    SessionEnv env = rig.Env();
    std::uint32_t t0 = rig.Now();
    ASSERT_TRUE(RestoreDefaultsProc(env));
    const std::uint32_t procedure = rig.Now() - t0;
    // Skips the question, so no dialog is part of the measured time.
    rig.ctx.session.RestoreDefaults = true;
    t0 = rig.Now();
    OfferDefaults(env);
    // The tick difference is converted to double, so the comparison with the expected value is
    // signed; 5 ms either way are allowed.
    EXPECT_NEAR(static_cast<double>(rig.Now() - t0), procedure + 250.0, 5.0);
}

// ---- Serial number: records and parameters ----

std::vector<std::uint8_t> Record(std::string_view text) {
    // The iterators cannot convert to bytes, so the braces select the range constructor and copy
    // the characters. No terminating zero is added, which keeps the record's length exact.
    return {text.begin(), text.end()};
}

// Parsing and validity are separate: a record of the right shape parses even when its number must
// not be used, so the caller can still read the guard from it.
TEST(SerialRecord, ShapeAndValidity) {
    struct Case {
        const char* text;
        bool parses;
        bool valid;
        std::uint32_t serial;
    };
    // A record is "#+", six hex digits of serial number, six of its complement, eight of guard and
    // a carriage return, 23 characters in all. For 0x001234 the complement is 0xFFFFFF - 0x001234
    // = 0xFFEDCB. Valid numbers run from 1 to 0xFFFFF, which is 1048575, so 0x100000 parses but is
    // not valid even though its complement matches.
    const std::vector<Case> cases{
        {"#+001234FFEDCB1F2E3D4C\r", true, true, 0x1234},
        {"#+0FFFFFF000001F2E3D4C\r", true, true, 0xFFFFF},
        {"#+100000EFFFFF1F2E3D4C\r", true, false, 0x100000},  // above 1048575
        {"#+000000FFFFFF1F2E3D4C\r", true, false, 0},         // serial number 0
        {"#+001234FFEDCA1F2E3D4C\r", true, false, 0x1234},    // complement off by one
        {"#+001234ffedcb1f2e3d4c\r", true, true, 0x1234},     // lower-case digits
        {"#-001234FFEDCB1F2E3D4C\r", false, false, 0},
        {"#+001234FFEDCB1F2E3D4C\n", false, false, 0},
        {"#+00123GFFEDCB1F2E3D4C\r", false, false, 0},
        {"#+001234FFEDCB1F2E3D4\r", false, false, 0},  // truncated
        {"", false, false, 0},
    };
    for (const Case& c : cases) {
        const auto r = ParseSerialRecord(Record(c.text));
        ASSERT_EQ(r.has_value(), c.parses) << c.text;
        // A record that does not parse has no fields to compare.
        if (!r) continue;
        EXPECT_EQ(r->serial, c.serial) << c.text;
        EXPECT_EQ(r->Valid(), c.valid) << c.text;
        // The same guard is expected from the invalid records as well, since neither the range nor
        // the complement affects it.
        EXPECT_EQ(r->guard, 0x1F2E3D4Cu) << c.text;
    }
}

TEST(SerialRecord, WriteRecord) {
    // The largest number, 1048575, is 0FFFFF and its complement F00000. The guard follows with its
    // leading zero kept, so the record's length does not depend on the values.
    const auto w = SerialWriteRecord(1048575, 0x0A0B0C0D);
    EXPECT_EQ(std::string(w.begin(), w.end()), "#!0FFFFFF000000A0B0C0D\r");
    const auto one = SerialWriteRecord(1, 0xFFFFFFFF);
    EXPECT_EQ(std::string(one.begin(), one.end()), "#!000001FFFFFEFFFFFFFF\r");
}

TEST(SerialRecord, GuardRuleMovesOn) {
    std::set<std::uint32_t> seen;
    for (std::uint32_t g : {0u, 1u, 2u, 0x1F2E3D4Cu, 0xFFFFFFFFu}) {
        // A guard that mapped to itself would leave the value unchanged after a write.
        EXPECT_NE(dc::SerialGuardNext(g), g) << g;
        seen.insert(dc::SerialGuardNext(g));
    }
    // Five different guards must give five different successors; the set would be smaller if two
    // of them met.
    EXPECT_EQ(seen.size(), 5u);
}

TEST(SetSn, LastParameter) {
    struct Case {
        const char* p;
        // Three outcomes are possible: ask is set, write holds a number, or neither, which means
        // the parameter is no request at all.
        bool ask;
        std::optional<std::uint32_t> write;
    };
    // Only the bare word asks; anything after "=" must be a whole decimal number from 1 to
    // 1048575. The value 99999999999 does not fit in 32 bits and must be refused, not cut down to
    // something smaller.
    const std::vector<Case> cases{
        {"SetSN", true, std::nullopt},
        {"SetSN=1", false, 1},
        {"SetSN=1048575", false, 1048575},
        {"SetSN=1048576", false, std::nullopt},
        {"SetSN=0", false, std::nullopt},
        {"SetSN=", false, std::nullopt},
        {"SetSN=12a", false, std::nullopt},
        {"SetSN=-5", false, std::nullopt},
        {"SetSN=99999999999", false, std::nullopt},
        {"setsn=5", false, std::nullopt},  // exact case only
        {"SetSNX", false, std::nullopt},
        {"AUTO", false, std::nullopt},
    };
    for (const Case& c : cases) {
        const SetSnRequest r = ParseSetSn(c.p);
        EXPECT_EQ(r.ask, c.ask) << c.p;
        EXPECT_EQ(r.write, c.write) << c.p;
    }
}

// ---- Serial number: the step ----

struct SerialCase {
    const char* what;
    std::function<void(sim::DeviceConfig&)> setup;
    // The rows show its effect: without it a SetSN parameter is ignored, and an invalid number is
    // displayed but not replaced.
    bool marker;
    std::vector<std::string> args;
    bool autoMode;
    std::vector<std::optional<std::string>> typed;  // the dialog's answers
    bool goesOn;                                    // false: the session ends
    std::string shown;                              // the result line's end ("" = none)
    // 0 leaves the attribute unchecked.
    std::uint8_t attribute;
    // Read from the firmware, so a row can tell what was stored from what was displayed.
    std::uint32_t serialAfter;  // in the device
    int dialogs;
    // Every dialog of the row must show this text; with no dialogs it is not used.
    std::string prompt;
};

TEST(SerialNumberStep, Cases) {
    constexpr const char* kInvalid = "Serial number in device is invalid. Enter new serial number:";
    constexpr const char* kEnter = "Enter new serial number:";
    // Builds a setup function for a given number. The number is captured by value because the
    // function runs later, when the parameter is gone.
    const auto serial = [](std::uint32_t n) {
        return [n](sim::DeviceConfig& c) { c.serialNumber = n; };
    };
    const std::vector<SerialCase> cases{
        {"valid, nothing asked",
         serial(4660),
         false,
         {"1", "AUTO"},
         false,
         {},
         true,
         "SN = 4660",
         12,
         4660,
         0,
         ""},
        {"serial number 0 without the marker",
         serial(0),
         false,
         {},
         false,
         {},
         true,
         "SN = ???",
         9,
         0,
         0,
         ""},
        {"bad complement without the marker",
         [](sim::DeviceConfig& c) { c.faults.serialBadComplement = true; },
         false,
         {},
         false,
         {},
         true,
         "SN = ???",
         9,
         4660,
         0,
         ""},
        {"serial number 0 with the marker: asked, written, read back",
         serial(0),
         true,
         {},
         false,
         {"x", "0", "1048576", "77"},
         true,
         "SN = 77",
         12,
         77,
         4,
         kInvalid},
        {"bad complement with the marker: written, still read back bad",
         [](sim::DeviceConfig& c) { c.faults.serialBadComplement = true; },
         true,
         {},
         false,
         {"5"},
         true,
         "SN = ???",
         9,
         5,
         1,
         kInvalid},
        {"SetSN=1048575 with the marker: written without a dialog",
         serial(4660),
         true,
         {"1", "AUTO", "SetSN=1048575"},
         true,
         {},
         true,
         "SN = 1048575",
         12,
         1048575,
         0,
         ""},
        {"SetSN=1048576 is ignored",
         serial(4660),
         true,
         {"1", "SetSN=1048576"},
         false,
         {},
         true,
         "SN = 4660",
         12,
         4660,
         0,
         ""},
        {"SetSN=5 without the marker is ignored",
         serial(4660),
         false,
         {"1", "SetSN=5"},
         false,
         {},
         true,
         "SN = 4660",
         12,
         4660,
         0,
         ""},
        {"SetSN=5 not last is ignored",
         serial(4660),
         true,
         {"SetSN=5", "AUTO"},
         false,
         {},
         true,
         "SN = 4660",
         12,
         4660,
         0,
         ""},
        {"SetSN asks for a valid number too",
         serial(4660),
         true,
         {"1", "SetSN"},
         false,
         {"88"},
         true,
         "SN = 88",
         12,
         88,
         1,
         kEnter},
        {"SetSN, cancelled: the session ends",
         serial(4660),
         true,
         {"1", "SetSN"},
         false,
         {std::nullopt},
         false,
         "",
         0,
         4660,
         1,
         kEnter},
        {"invalid with the marker in automatic mode: ends without a dialog",
         serial(0),
         true,
         {},
         true,
         {"5"},
         false,
         "",
         0,
         0,
         0,
         ""},
        {"the write is never acknowledged",
         [](sim::DeviceConfig& c) {
             // Starts from 0 so that the row can show that the unacknowledged write of 9 left the
             // device's number unchanged.
             c.serialNumber = 0;
             c.faults.serialWriteUnanswered = true;
         },
         true,
         {"1", "SetSN=9"},
         false,
         {},
         false,
         "?",
         0,
         0,
         0,
         ""},
        {"two differing reads, then good ones",
         [](sim::DeviceConfig& c) { c.faults.serialReadsDiffer = 2; },
         false,
         {},
         false,
         {},
         true,
         "SN = 4660",
         12,
         4660,
         0,
         ""},
        {"every read differs",
         [](sim::DeviceConfig& c) { c.faults.serialReadsDiffer = 100; },
         false,
         {},
         false,
         {},
         false,
         "?",
         0,
         4660,
         0,
         ""},
        {"silent firmware",
         [](sim::DeviceConfig& c) { c.faults.silent = true; },
         true,
         {"1", "SetSN=9"},
         false,
         {},
         false,
         "?",
         0,
         4660,
         0,
         ""},
    };
    for (const SerialCase& c : cases) {
        sim::DeviceConfig config;
        // Set before the row's setup, so rows without a number of their own start from 4660 and
        // the others override it.
        config.serialNumber = 4660;
        c.setup(config);
        ServiceRig rig(118, "2.00", config);
        rig.ctx.loaderInputs.testModeMarker = c.marker;
        // The position matters: a SetSN request counts only as the last argument.
        rig.ctx.loaderInputs.args = c.args;
        rig.ctx.session.AutoMode = c.autoMode;
        rig.ui.inputs.assign(c.typed.begin(), c.typed.end());
        SessionEnv env = rig.Env();
        EXPECT_EQ(SerialNumberStep(env), c.goesOn) << c.what;
        const std::string last = rig.Lines().back();
        if (!c.shown.empty()) {
            // Stops the test before the subtraction below could wrap on a line shorter than the
            // expected ending.
            ASSERT_GE(last.size(), c.shown.size()) << c.what;
            EXPECT_EQ(last.substr(last.size() - c.shown.size()), c.shown) << c.what;
            if (c.attribute != 0) {
                EXPECT_EQ(rig.ui.model.LineAt(rig.ui.model.LineCount).attr[last.size()],
                          c.attribute)
                    << c.what;
            }
        }
        EXPECT_EQ(rig.device.Firmware().Serial(), c.serialAfter) << c.what;
        ASSERT_EQ(static_cast<int>(rig.ui.inputsShown.size()), c.dialogs) << c.what;
        for (const auto& a : rig.ui.inputsShown) {
            EXPECT_EQ(a.caption, "Serial number") << c.what;
            EXPECT_EQ(a.prompt, c.prompt) << c.what;
        }
    }
}

// What did not go as asked is said exactly (the firmware update itself
// stands): the read-back is compared with the number written.
TEST(SerialNumberStep, SaysWhatBecameOfTheNumber) {
    struct Case {
        const char* what;
        std::function<void(sim::DeviceConfig&)> setup;
        std::vector<std::string> args;
        bool autoMode;
        bool goesOn;
        std::string shown;  // the result line's end ("" = none)
        std::uint8_t attribute;
        std::string note;
    };
    const auto none = [](sim::DeviceConfig&) {};
    const std::vector<Case> cases{
        {"written and read back", none, {"1", "SetSN=9"}, false, true, "SN = 9", 12, ""},
        {"acknowledged, but the old number reads back",
         [](sim::DeviceConfig& c) { c.faults.serialWriteLost = true; },
         {"1", "SetSN=9"},
         false,
         true,
         "SN = 4660",
         9,
         "firmware updated and verified; serial number 9 written, but the device reads back "
         "4660"},
        {"written, read back invalid",
         [](sim::DeviceConfig& c) { c.faults.serialBadComplement = true; },
         {"1", "SetSN=9"},
         false,
         true,
         "SN = ???",
         9,
         "firmware updated and verified; serial number 9 written, but the device reads back an "
         "invalid number"},
        {"write not acknowledged",
         [](sim::DeviceConfig& c) { c.faults.serialWriteUnanswered = true; },
         {"1", "SetSN=9"},
         false,
         false,
         "?",
         0,
         "firmware updated and verified; serial number 9 not written (the device did not "
         "acknowledge it)"},
        {"unreadable",
         [](sim::DeviceConfig& c) { c.faults.serialReadsDiffer = 100; },
         {},
         false,
         false,
         "?",
         0,
         "firmware updated and verified; the serial number could not be read"},
        {"invalid, automatic, nothing given",
         [](sim::DeviceConfig& c) { c.serialNumber = 0; },
         {"1", "AUTO"},
         true,
         false,
         "",
         0,
         ""},  // no number to write: said apart, as not given
    };
    for (const Case& c : cases) {
        sim::DeviceConfig config;
        config.serialNumber = 4660;
        c.setup(config);
        ServiceRig rig(118, "2.00", config);
        rig.ctx.loaderInputs.testModeMarker = true;
        rig.ctx.loaderInputs.args = c.args;
        rig.ctx.session.AutoMode = c.autoMode;
        rig.ctx.session.Programmed = true;
        SessionEnv env = rig.Env();
        EXPECT_EQ(SerialNumberStep(env), c.goesOn) << c.what;
        EXPECT_EQ(rig.ctx.session.SerialNumberNote, c.note) << c.what;
        const std::string last = rig.Lines().back();
        if (!c.shown.empty()) {
            ASSERT_GE(last.size(), c.shown.size()) << c.what;
            EXPECT_EQ(last.substr(last.size() - c.shown.size()), c.shown) << c.what;
        }
        if (c.attribute != 0) {
            EXPECT_EQ(rig.ui.model.LineAt(rig.ui.model.LineCount).attr[last.size()], c.attribute)
                << c.what;
        }
    }
}

// The first number must be confirmed by a second, equal read, so every differing read adds one:
// none gives 2 reads, one gives 3, two give 4. A write needs the same pair again for the
// read-back, 2 + 2 = 4.
TEST(SerialNumberStep, ReadsAtLeastTwiceAndReadsBackAfterAWrite) {
    struct Case {
        std::uint32_t differing;
        std::vector<std::string> args;
        std::uint32_t reads;
    };
    for (const Case& c :
         {Case{0, {}, 2}, Case{1, {}, 3}, Case{2, {}, 4}, Case{0, {"1", "SetSN=12"}, 4}}) {
        sim::DeviceConfig config;
        config.faults.serialReadsDiffer = c.differing;
        ServiceRig rig(134, "2.00", config);
        // Set for all rows, but it matters only to the one with SetSN, because the others give no
        // request.
        rig.ctx.loaderInputs.testModeMarker = true;
        rig.ctx.loaderInputs.args = c.args;
        SessionEnv env = rig.Env();
        ASSERT_TRUE(SerialNumberStep(env)) << c.differing;
        EXPECT_EQ(rig.device.Firmware().Count().serialReads, c.reads) << c.differing;
        // The line is left at this speed whether or not a write took place.
        EXPECT_EQ(rig.line.Baud(), 4800u);
    }
}

TEST(SerialNumberStep, WriteCarriesTheGuardTheDeviceExpects) {
    sim::DeviceConfig config;
    config.serialGuard = 0xCAFEF00D;
    ServiceRig rig(151, "2.00", config);
    rig.ctx.loaderInputs.testModeMarker = true;
    rig.ctx.loaderInputs.args = {"1", "SetSN=300"};
    SessionEnv env = rig.Env();
    ASSERT_TRUE(SerialNumberStep(env));
    // A write with the wrong guard would be counted here, so zero shows that the first attempt was
    // accepted.
    EXPECT_EQ(rig.device.Firmware().Count().refusedWrites, 0u);
    // The device's guard has moved on by one step. A second accepted write would have moved it
    // further.
    EXPECT_EQ(rig.device.Firmware().Guard(), dc::SerialGuardNext(0xCAFEF00D));
    EXPECT_EQ(rig.device.Firmware().Serial(), 300u);
    // Exactly one write per session: the read-back only confirms it.
    EXPECT_EQ(rig.device.Firmware().Count().serialWrites, 1u);
    // One write lies between two reading phases, the first before it and the second to confirm it;
    // the log must show just that.
    EXPECT_EQ(rig.Count("Writing serial number"), 1);
    EXPECT_EQ(rig.Count("Reading serial number"), 2);
}

}  // namespace
}  // namespace isp::test
